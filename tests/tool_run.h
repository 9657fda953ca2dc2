// Running a tool the way a user does: its exit code and what it printed on each stream,
// with every run's files in one scratch folder per test process.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tooltest {

namespace fs = std::filesystem;

struct ToolRun {
    int code = -1;
    std::string out, err;
};

inline fs::path scratch() {
    fs::path d = fs::temp_directory_path() / ("gauge_tool_test_" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
}

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Width and height from a PNG's IHDR chunk (big-endian words at bytes 16 and 20); (-1, -1)
// for a file that is not a PNG.
inline std::pair<int, int> png_size(const fs::path& p) {
    std::string b = slurp(p);
    if (b.size() < 24 || b.compare(1, 3, "PNG") != 0) return {-1, -1};
    auto be = [&](size_t o) {
        return int(uint8_t(b[o])) << 24 | int(uint8_t(b[o + 1])) << 16 | int(uint8_t(b[o + 2])) << 8 | int(uint8_t(b[o + 3]));
    };
    return {be(16), be(20)};
}

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs `tool` with `args` in the folder `cwd` (the scratch folder when empty).
inline ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args, const fs::path& cwd = {}) {
    static int n = 0;
    fs::path d = scratch();
    fs::path out = d / ("out" + std::to_string(n)), err = d / ("err" + std::to_string(n++));
    std::string cmd = "cd " + shell_quote((cwd.empty() ? d : cwd).string()) + " && ASAN_OPTIONS=detect_leaks=0 " +
                      shell_quote(tool);
    for (const auto& a : args) cmd += " " + shell_quote(a);
    cmd += " </dev/null >" + shell_quote(out.string()) + " 2>" + shell_quote(err.string());
    int status = system(cmd.c_str());
    ToolRun r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

}  // namespace tooltest
