// What the live rebuild test and benchmark share: a copy of the sources with a gauges-only
// native tree and its cross tree, saving a file as an editor does, and the frames of a
// `gaugeview serve --watch` on that copy.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <fstream>

#include "webbench/tests/support.h"

namespace benchtest {

namespace fs = std::filesystem;

struct LiveTrees {
    fs::path root, source, native, cross;
    explicit LiveTrees(const fs::path& r) : root(r), source(r / "src"), native(r / "native"), cross(r / "win32") {}
};

// Every build takes at most this long; a change shows within one build of it.
constexpr int kBuildSeconds = 300;

inline httplib::Result must(httplib::Result r) {
    if (!r) throw std::runtime_error("no answer: " + httplib::to_string(r.error()));
    return r;
}

inline void run_ok(const std::vector<std::string>& args) {
    std::string log;
    if (run(args, &log) != 0) throw std::runtime_error(args[0] + " " + args[1] + " failed:\n" + log);
}

// The sources as a checkout holds them, without its build trees and outputs.
inline void copy_sources(const LiveTrees& t) {
    fs::remove_all(t.root);
    fs::create_directories(t.source);
    for (const fs::directory_entry& e : fs::directory_iterator(SOURCE_DIR)) {
        std::string name = e.path().filename().string();
        if (name == "build" || name == "dist" || name == ".git" || name == "docs") continue;
        fs::copy(e.path(), t.source / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
}

// The gauges alone, configured with `native_options` (build type, sanitizers), and the .gau
// files of its cross tree: every gauge registry/gauges.def lists (each tree builds them and
// nothing else: no tools, no test gauges).
inline void build_trees(const LiveTrees& t, const std::vector<std::string>& native_options) {
    std::vector<std::string> configure = {CMAKE_PROGRAM, "-S", t.source.string(), "-B", t.native.string(), "-G", "Ninja",
                                          "-DGAUGE_GAUGES_ONLY=ON", "-DGAUGE_WIN32_BUILD_DIR=" + t.cross.string()};
    configure.insert(configure.end(), native_options.begin(), native_options.end());
    run_ok(configure);
    run_ok({CMAKE_PROGRAM, "--build", t.native.string()});
    run_ok({CMAKE_PROGRAM, "-S", t.source.string(), "-B", t.cross.string(), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
            "-DCMAKE_TOOLCHAIN_FILE=" + (t.source / "cmake/mingw-i686.cmake").string(),
            "-DGAUGE_ART_DIR=" + (t.native / "art/out").string(), "-DGAUGE_TESTS=OFF"});
    run_ok({CMAKE_PROGRAM, "--build", t.cross.string()});
}

// Saved as an editor saves: a new file renamed over the old one.
inline void save(const fs::path& path, const std::string& text) {
    fs::path tmp = path.string() + ".saving";
    std::ofstream(tmp, std::ios::binary) << text;
    fs::rename(tmp, path);
}

inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no \"" + from + "\" in the source");
    return text.replace(at, from.size(), to);
}

struct Shot {
    JsonValue st;
    Rgba img;
    uint64_t seq() const { return static_cast<uint64_t>(st["seq"].n); }
    double live_count() const { return st["live"]["count"].n; }
    // Pixels of gauge i (0 Tolmar_EWD, 1 Brenik_VSI) equal to `rgb`.
    int count(size_t gauge, uint32_t rgb) const {
        const JsonValue& g = st["gauges"][gauge];
        int n = 0;
        for (int y = 0; y < g["h"].n; ++y)
            for (int x = 0; x < g["w"].n; ++x) {
                const uint8_t* p = img.at(static_cast<int>(g["x"].n) + x, static_cast<int>(g["y"].n) + y);
                n += (static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]) == rgb;
            }
        return n;
    }
    // Gauge i's pixels, row by row.
    std::vector<uint8_t> gauge(size_t i) const {
        const JsonValue& g = st["gauges"][i];
        std::vector<uint8_t> out;
        for (int y = 0; y < g["h"].n; ++y) {
            const uint8_t* row = img.at(static_cast<int>(g["x"].n), static_cast<int>(g["y"].n) + y);
            out.insert(out.end(), row, row + 4 * static_cast<int>(g["w"].n));
        }
        return out;
    }
};

class Bench {
public:
    explicit Bench(Server& s) : c_("127.0.0.1", s.port) { c_.set_read_timeout(30, 0); }

    Shot frame(uint64_t after) {
        std::string body = must(c_.Get(("/api/frame?after=" + std::to_string(after)).c_str()))->body;
        Shot s;
        s.st = frame_state(body);
        uint32_t n = static_cast<uint8_t>(body[0]) | static_cast<uint8_t>(body[1]) << 8 |
                     static_cast<uint8_t>(body[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(body[3])) << 24;
        s.img.width = static_cast<int>(s.st["width"].n);
        s.img.height = static_cast<int>(s.st["height"].n);
        s.img.px.assign(body.begin() + 4 + n, body.end());
        return s;
    }
    // The latest frame once no update has come for a second.
    Shot settled() {
        Shot s = frame(0);
        for (;;) {
            auto asked = std::chrono::steady_clock::now();
            Shot next = frame(s.seq());
            if (next.seq() == s.seq() && std::chrono::steady_clock::now() - asked > std::chrono::milliseconds(900)) return s;
            s = next;
        }
    }
    // The first frame after a build that ended after `seen` builds: reloaded or failed.
    Shot build_ended(double seen) {
        Shot s = frame(0);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kBuildSeconds);
        while (s.live_count() <= seen && std::chrono::steady_clock::now() < until) s = frame(s.seq());
        if (s.live_count() <= seen) throw std::runtime_error("no build ended within " + std::to_string(kBuildSeconds) + " s");
        return s;
    }
    int post(const std::string& target) { return must(c_.Post(target.c_str()))->status; }

private:
    httplib::Client c_;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace benchtest
