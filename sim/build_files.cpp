/*
 * Finds the files a build leaves behind, starting from the folder of the running program rather
 * than the working directory, and reads facts about a build tree from its CMake cache. The built_*
 * lookups try fixed places in order and return an empty string when nothing is there, while the
 * *_place functions name the expected path without checking the disk. read_build_tree instead
 * throws BuildTreeError when the native tree is unusable, but treats the cross tree as optional.
 */
#include "sim/build_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace sim {
namespace {

// The folder of the running program.
std::string exe_dir() {
    // readlink adds no terminating null, so one byte is held back for it.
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

// Order is priority: the first path that stat can reach wins, be it a file or a folder.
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

// A .gau in the dist folder three levels above the program is preferred to one in the configured
// folder, and one beside the program comes last.
std::string built_gau(const std::string& name) {
    std::string dir = exe_dir();
    return first_existing({dir + "/../../../dist/" + name + ".gau",
#ifdef GAUGE_DIST_DIR
                           std::string(GAUGE_DIST_DIR) + "/" + name + ".gau",
#endif
                           dir + "/" + name + ".gau"});
}

namespace {

constexpr std::uintmax_t kMaxCacheBytes = 4 << 20;  // a cache is some tens of KiB

std::string read_cache(const std::string& dir) {
    std::string path = (std::filesystem::path(dir) / "CMakeCache.txt").string();
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) throw BuildTreeError(dir + " is no build tree: " + path + ": " + ec.message());
    // Checked before reading, so a huge file is never loaded into memory.
    if (size > kMaxCacheBytes) throw BuildTreeError(path + ": larger than 4 MiB, no CMake cache");
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) throw BuildTreeError(path + ": cannot read it");
    return text.str();
}

// Compares the folders on disk, so different spellings or symlinks still match; a path that cannot
// be resolved counts as different.
bool same_folder(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

}  // namespace

std::string cache_value(const std::string& cache_text, const std::string& key) {
    std::istringstream lines(cache_text);
    for (std::string line; std::getline(lines, line);) {
        // Cache lines read KEY:TYPE=value. The colon must follow the key at once, so CMAKE_COMMAND
        // does not match a longer name that begins with it; the size test keeps that index within
        // the line.
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ':') continue;
        size_t eq = line.find('=', key.size());
        if (eq == std::string::npos) continue;
        // Cuts at the first '=' after the key, so X:STRING=a=b gives "a=b".
        std::string v = line.substr(eq + 1);
        if (!v.empty() && v.back() == '\r') v.pop_back();
        return v;
    }
    return "";
}

BuildTree read_build_tree(const std::string& dir) {
    BuildTree t;
    // An empty dir means the parent of the program's folder.
    t.dir = tidy(std::filesystem::absolute(dir.empty() ? exe_dir() + "/.." : dir).string());
    std::string cache = read_cache(t.dir);
    t.source = cache_value(cache, "CMAKE_HOME_DIRECTORY");
    t.cmake = cache_value(cache, "CMAKE_COMMAND");
    if (t.source.empty() || t.cmake.empty())
        throw BuildTreeError(t.dir + "/CMakeCache.txt names no source tree or no cmake program");
    if (!cache_value(cache, "CMAKE_TOOLCHAIN_FILE").empty())
        throw BuildTreeError(t.dir + " is a cross build tree; give the native tree that makes its bitmaps");
    std::string cross = cache_value(cache, "GAUGE_WIN32_BUILD_DIR");
    // From here on, each early return leaves cross and dist unset, and the native tree is still
    // usable.
    if (cross.empty()) return t;
    std::string cross_cache;
    try {
        cross_cache = read_cache(cross);
    } catch (const BuildTreeError&) {
        return t;  // not configured yet: the .gau files are whatever there is
    }
    // Only a cross tree of these sources that links this tree's bitmaps makes this tree's .gau.
    if (!same_folder(cache_value(cross_cache, "CMAKE_HOME_DIRECTORY"), t.source) ||
        !same_folder(cache_value(cross_cache, "GAUGE_ART_DIR"), t.dir + "/art/out"))
        return t;
    t.cross = tidy(cross);
    t.dist = cache_value(cross_cache, "GAUGE_DIST_DIR");
    return t;
}

}  // namespace sim
