// The live rebuilds' benchmark: from a file's save to the changed pixels of the frame the page
// gets, for a one-line change in a callback file (the strip's readouts: the lowest rate of the
// green readout) and in an artwork file (the strip's scale colour), on the native and the
// emulated backend. Beside it, in the same run, the loop it replaces: the same save, then
// `cmake --build` of the gauge and `gaugeview render` of one picture. On a copy of the sources,
// gauges only, with its cross tree, configured as this tree is (build type, sanitizers), or
// with --release as ./run configures what users run (Release, no sanitizers).
// A benchmark, not a test: it prints figures and fails only when it cannot run.
//   webbench_live_bench [repetitions] [--release]
#include <algorithm>

#include "webbench/tests/live_support.h"

using namespace benchtest;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// A file and two versions of one of its lines; each save swaps them, so each is a change.
struct Edit {
    const char* what;
    const char* file;
    const char* a;
    const char* b;
};

const Edit kEdits[] = {
    {"callback", "vsi/readouts.cpp", "if (h >= kGreenFrom && h < kAmberFrom) show(e, h);",
     "if (h >= kGreenFrom - 1 && h < kAmberFrom) show(e, h);"},
    {"artwork", "vsi/art/strip.cpp", "constexpr Rgb kScale = rgb_of(VS_SCALE_GREY);", "constexpr Rgb kScale{99, 99, 99};"},
};

// The loop the bench replaces, on a tree of its own (two builds in one tree at once would
// race): build the gauge (and its .gau for the emulated backend), render one picture.
struct Manual {
    LiveTrees t;
    std::vector<std::string> render(const std::string& backend) const {
        std::vector<std::string> args = {GAUGEVIEW, "render", "vs_fpm=3000", "n1_1_pct=50"};
        for (const char* key : {"ewd", "vsi"}) {
            std::string module = std::string(key) == "ewd" ? "Tolmar_EWD" : "Brenik_VSI";
            if (backend == "native")
                args.insert(args.end(), {std::string("--") + key, (t.native / "gauges" / (module + ".so")).string(),
                                         std::string("--") + key + "-art", (t.native / "art/out" / module).string()});
            else
                args.insert(args.end(), {std::string("--") + key, (t.source / "dist" / (module + ".gau")).string()});
        }
        args.insert(args.end(), {"-o", (t.root / "manual.png").string()});
        return args;
    }
    void run(const std::string& backend) const {
        run_ok({CMAKE_PROGRAM, "--build", t.native.string(), "--target", "Brenik_VSI", "Brenik_VSI_artwork"});
        if (backend == "emulated") run_ok({CMAKE_PROGRAM, "--build", t.cross.string(), "--target", "Brenik_VSI"});
        run_ok(render(backend));
    }
};

}  // namespace

int main(int argc, char** argv) {
    int repetitions = 5;
    std::string build_type = LIVE_BENCH_BUILD_TYPE, sanitize = LIVE_BENCH_SANITIZE;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--release") {
            build_type = "Release";
            sanitize = "OFF";
        } else if (atoi(a.c_str()) > 0) {
            repetitions = atoi(a.c_str());
        } else {
            fprintf(stderr, "usage: webbench_live_bench [repetitions] [--release]\n");
            return 2;
        }
    }
    try {
        const std::vector<std::string> options = {"-DCMAKE_BUILD_TYPE=" + build_type, "-DGAUGE_SANITIZE=" + sanitize};
        LiveTrees t(fs::path(OUT_DIR) / "live-bench");
        Manual manual{LiveTrees(fs::path(OUT_DIR) / "live-bench-manual")};
        auto setup = Clock::now();
        for (const LiveTrees* tree : {&t, &manual.t}) {
            copy_sources(*tree);
            build_trees(*tree, options);
        }
        printf("two copies of the sources built (%s, sanitizers %s) in %.1f s\n", build_type.c_str(), sanitize.c_str(),
               seconds_since(setup));
        Server server({"--watch", "--build-tree", t.native.string()});
        Bench bench(server);
        // A 3000 ft/min climb: the callback edit shows or hides the readout "30".
        if (bench.post("/api/inputs?vs_fpm=3000&n1_1_pct=50") != 200) throw std::runtime_error("inputs refused");
        printf("%-9s %-9s %4s  %18s  %10s  %18s\n", "backend", "change", "run", "save to pixels (s)", "build (s)",
               "build + render (s)");
        for (const char* backend : {"native", "emulated"}) {
            Shot s = bench.settled();
            if (bench.post(std::string("/api/backend?to=") + backend) != 200) throw std::runtime_error("backend refused");
            if (std::string(backend) == "emulated" && s.st["live"]["state"].s != "watching")
                bench.build_ended(s.live_count());  // the .gau the native runs left behind
            for (const Edit& e : kEdits) {
                const fs::path file = t.source / e.file, manual_file = manual.t.source / e.file;
                const std::string first = slurp(file), second = replaced(first, e.a, e.b);
                std::vector<double> live, built, by_hand;
                for (int r = 0; r < repetitions; ++r) {
                    const std::string& text = r % 2 == 0 ? second : first;
                    Shot before = bench.settled();
                    auto saved = Clock::now();
                    save(file, text);
                    Shot now = before;
                    while (now.img.px == before.img.px && seconds_since(saved) < kBuildSeconds) now = bench.frame(now.seq());
                    live.push_back(seconds_since(saved));
                    Shot ended = bench.build_ended(before.live_count());
                    if (ended.st["live"]["state"].s != "reloaded")
                        throw std::runtime_error("the build failed: " + ended.st["live"]["failure"]["summary"].s);
                    built.push_back(ended.st["live"]["build_seconds"].n);
                    // The same change by hand, right after.
                    saved = Clock::now();
                    save(manual_file, text);
                    manual.run(backend);
                    by_hand.push_back(seconds_since(saved));
                    printf("%-9s %-9s %4d  %18.2f  %10.2f  %18.2f\n", backend, e.what, r + 1, live.back(), built.back(),
                           by_hand.back());
                    fflush(stdout);
                }
                printf("%-9s %-9s save to pixels min %.2f s, median %.2f s (build min %.2f s); by hand min %.2f s, "
                       "median %.2f s; bench / by hand %.2f (medians)\n\n",
                       backend, e.what, percentile(live, 0), percentile(live, 0.5), percentile(built, 0),
                       percentile(by_hand, 0), percentile(by_hand, 0.5), percentile(live, 0.5) / percentile(by_hand, 0.5));
                fflush(stdout);
                // Both trees back to the first text (an even count of runs leaves the second).
                if (repetitions % 2 == 1) {
                    Shot before = bench.settled();
                    save(file, first);
                    bench.build_ended(before.live_count());
                    save(manual_file, first);
                    manual.run(backend);
                }
            }
        }
    } catch (const std::exception& e) {
        fprintf(stderr, "webbench_live_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
