// The bench's benchmark, measured in headless Chromium: frames a second reaching the page
// while a slider is dragged (60 input events a second for 5 seconds), and the time from an
// input event to the frame that shows it drawn on the page, for both backends, both gauges
// at scale 3. A benchmark, not a test: it prints figures and fails only when it cannot run.
// The programs given (the build's gaugeview by default) are measured in turn, side by side.
//   webbench_browser_bench [repetitions] [gaugeview ...]
#include <algorithm>

#include "webbench/tests/webdriver.h"

using namespace benchtest;

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

struct Figures {
    double fps = 0, drag_median = 0, drag_p95 = 0, single_median = 0, single_max = 0;
};

Figures measure(Browser& b) {
    Figures f;
    // Drag: the slider's value swept from 20 to 100 % N1 and back, an input event every
    // 16.7 ms, as a pointer dragging it gives.
    b.script(R"(
        const s = document.getElementById('slider-n1_1_pct');
        window.dragFrom = benchStats.frames.length;
        window.dragLatencies = benchStats.latencies.length;
        window.dragStart = performance.now();
        let i = 0;
        window.dragTimer = setInterval(() => {
          const phase = (i++ % 120) / 60;
          s.value = 20 + 80 * (phase < 1 ? phase : 2 - phase);
          s.dispatchEvent(new Event('input', {bubbles: true}));
        }, 1000 / 60);)");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    JsonValue drag = b.eval(R"((() => {
        clearInterval(window.dragTimer);
        const end = performance.now();
        const frames = benchStats.frames.slice(window.dragFrom).filter((t) => t <= end).length;
        return {fps: frames * 1000 / (end - window.dragStart), latencies: benchStats.latencies.slice(window.dragLatencies)};
      })())");
    f.fps = drag["fps"].n;
    std::vector<double> lat;
    for (const JsonValue& v : drag["latencies"].items) lat.push_back(v.n);
    f.drag_median = percentile(lat, 0.5);
    f.drag_p95 = percentile(lat, 0.95);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // Single inputs on an idle simulator.
    std::vector<double> single;
    for (int i = 0; i < 20; ++i) {
        size_t before = static_cast<size_t>(b.eval("benchStats.latencies.length").n);
        b.script("const s = document.getElementById('slider-n1_1_pct'); s.value = " + std::to_string(30 + 3 * i) +
                 "; s.dispatchEvent(new Event('input', {bubbles: true}));");
        if (!b.wait_for("benchStats.latencies.length > " + std::to_string(before), 5)) continue;
        single.push_back(b.eval("benchStats.latencies[benchStats.latencies.length - 1]").n);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    f.single_median = percentile(single, 0.5);
    f.single_max = percentile(single, 1.0);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = argc > 1 ? atoi(argv[1]) : 3;
    std::vector<std::string> programs;
    for (int i = 2; i < argc; ++i) programs.push_back(argv[i]);
    if (programs.empty()) programs.push_back(GAUGEVIEW);
    try {
        run({"rm", "-rf", std::string(OUT_DIR) + "/bench-profile"});
        Browser b(std::string(OUT_DIR) + "/bench-profile");
        printf("%-9s %4s  %14s  %28s  %26s\n", "backend", "run", "fps (drag)", "input to pixels, drag (ms)",
               "single input (ms)");
        for (const char* backend : {"native", "emulated"}) {
            for (const std::string& program : programs) {
                Server server({}, {}, program);
                if (programs.size() > 1) printf("%s\n", program.c_str());
                b.go("about:blank");  // a new load, so the page reads the state in its address
                b.go(server.url + "#backend=" + std::string(backend) + "&scale=3");
                if (!b.wait_for("meta && status && status.backend === '" + std::string(backend) + "'")) {
                    fprintf(stderr, "the page did not show the %s backend\n", backend);
                    return 1;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                for (int r = 1; r <= repetitions; ++r) {
                    Figures f = measure(b);
                    printf("%-9s %4d  %14.1f  %12.1f median %6.1f p95  %10.1f median %6.1f max\n", backend, r, f.fps,
                           f.drag_median, f.drag_p95, f.single_median, f.single_max);
                    fflush(stdout);
                }
            }
        }
    } catch (const std::exception& e) {
        fprintf(stderr, "webbench_browser_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
