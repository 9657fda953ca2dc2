#include "sim/build_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace sim {
namespace {

// The folder of the running program.
std::string exe_dir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    std::string p(buf);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// "<build>/tools/../ewd" as "<build>/ewd", for messages and reports.
std::string tidy(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

std::string first_existing(const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates) {
        struct stat st;
        if (stat(c.c_str(), &st) == 0) return tidy(c);
    }
    return "";
}

std::vector<std::string> module_places(const std::string& name) {
    std::string dir = exe_dir();
    return {dir + "/../gauges/" + name + ".so", dir + "/" + name + ".so"};
}

}  // namespace

std::string built_module(const std::string& name) { return first_existing(module_places(name)); }

std::string built_module_place(const std::string& name) { return tidy(module_places(name).front()); }

std::string built_art_place(const std::string& name) { return tidy(exe_dir() + "/../art/out/" + name); }

std::string built_art(const std::string& name) { return first_existing({built_art_place(name)}); }

std::string built_gau(const std::string& name) {
    std::string dir = exe_dir();
    return first_existing({dir + "/../../../dist/" + name + ".gau",
#ifdef GAUGE_DIST_DIR
                           std::string(GAUGE_DIST_DIR) + "/" + name + ".gau",
#endif
                           dir + "/" + name + ".gau"});
}

}  // namespace sim
