// A saved picture of the bench at scale 16, made as it was and as it is now, side by side.
// Before: a panel of both gauges loaded afresh from their files, run through a second of
// updates at the inputs, its frame enlarged 16 times and written by libpng with its default
// filters and compression. Now: the frame the live panel has drawn already, written enlarged
// by image::encode_png_scaled, which never makes the enlarged picture. Time per picture, and
// the peak memory one picture takes (counter peak_MiB, measured in a child process).
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "image/image.h"
#include "sim/panel.h"
#include "sim/still.h"

namespace {

const std::string kArt = ART_DIR;

// The PNG writer the bench used before: libpng, default filters and compression.
std::string libpng_png(const image::Image& image) {
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &bytes, [](png_structp p, png_bytep data, size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
    }, nullptr);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) png_write_row(png, const_cast<png_bytep>(image.at(0, y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

void add_gauges(sim::Panel& panel) {
    panel.add(EWD_MODULE, kArt + "/Tolmar_EWD");
    panel.add(VSI_MODULE, kArt + "/Brenik_VSI");
}

sim::FixedInputs inputs() {
    return {{sim::input_ref("n1_1_pct"), sim::input_value(sim::input_ref("n1_1_pct"), "95")},
            {sim::input_ref("flap_lever"), sim::input_value(sim::input_ref("flap_lever"), "2")},
            {sim::input_ref("vs_fpm"), sim::input_value(sim::input_ref("vs_fpm"), "-1500")}};
}

std::string before() {
    sim::Panel panel;
    add_gauges(panel);
    sim::StillState state;
    state.inputs = inputs();
    state.scale = 16;
    return libpng_png(sim::render_still(panel, state).image);
}

// The live panel's frame, drawn once.
const image::Image& live_frame() {
    static const image::Image frame = [] {
        sim::Panel panel;
        add_gauges(panel);
        panel.start();
        panel.inputs().apply(nullptr, 0, inputs());
        panel.step();
        panel.step();
        image::Image f = panel.frame();
        panel.stop();
        return f;
    }();
    return frame;
}

std::string now() { return image::encode_png_scaled(live_frame(), 16); }

long high_water_kb() {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmHWM:", 6) == 0) kb = atol(line + 6);
    if (f) fclose(f);
    return kb;
}

// The peak resident memory one picture adds, MiB, in a child process of its own.
double peak_mib(const std::function<std::string()>& make) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        long start = high_water_kb();
        benchmark::DoNotOptimize(make());
        long growth = high_water_kb() - start;
        ssize_t n = write(fds[1], &growth, sizeof growth);
        _exit(n == sizeof growth ? 0 : 1);
    }
    long growth = -1024;
    ssize_t n = read(fds[0], &growth, sizeof growth);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
    return n == sizeof growth ? static_cast<double>(growth) / 1024.0 : -1;
}

void run(benchmark::State& state, const std::function<std::string()>& make) {
    size_t bytes = 0;
    for (auto _ : state) bytes = make().size();
    state.counters["png_KB"] = static_cast<double>(bytes) / 1000.0;
    state.counters["peak_MiB"] = peak_mib(make);
}

void BM_StillBefore(benchmark::State& state) { run(state, before); }
void BM_StillNow(benchmark::State& state) {
    live_frame();
    run(state, now);
}

// With --benchmark_repetitions, the fastest repetition too: the figure least disturbed by
// other work on the machine.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_StillBefore)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_StillNow)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
