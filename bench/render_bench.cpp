// One panel frame: update both gauges through the panel host and render them at scale 1,
// against the floor of only copying the two backgrounds into output frames. The goal is a
// frame under three times the copy. BM_Frame draws as the live bench and `gaugeview play`
// do, each gauge's frame kept from update to update (render::GaugeRenderer);
// BM_FrameFromBackground draws every frame from a fresh copy of the background
// (render::render_gauge, as one picture is drawn).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "host/native_module.h"
#include "host/panel_host.h"
#include "render/render.h"

namespace {

struct Gauge {
    host::VariableTable vars;
    std::unique_ptr<render::BitmapSource> bitmaps;
    std::unique_ptr<host::PanelHost> panel;
    Gauge(const char* module, const std::string& art) {
        bitmaps = render::folder_bitmaps(art);
        panel = std::make_unique<host::PanelHost>(host::load_native_module(module), vars);
        panel->load();
        panel->start();
        panel->set_logging(false);  // the call log is for tests
    }
    ~Gauge() {
        panel->stop();
        panel->unload();
    }
    void step() { panel->step(); }
    // What the gauge shows now, refreshed in a snapshot kept from frame to frame, as a
    // viewer that draws every update does.
    const host::Snapshot& shown() {
        panel->snapshot_into(kept);
        return kept;
    }
    host::Snapshot kept;
    const image::Image& background() const {
        return *bitmaps->find(panel->snapshot().at(0).record.resource_id);
    }
};

// Climb with both engines near take-off thrust; each frame moves the values a little so that
// needles, texts and pictures really change.
void set_inputs(Gauge& ewd, Gauge& vsi, int frame) {
    double t = (frame % 360) * (std::numbers::pi / 180.0);
    for (int engine = 0; engine < 2; ++engine) {
        int k = 35 * engine;
        ewd.vars.set(136 + k, 14000 + 2000 * std::sin(t));  // N1
        ewd.vars.set(135 + k, 15000 + 1000 * std::cos(t));  // N2
        ewd.vars.set(144 + k, 10000 + 3000 * std::sin(t));  // EGT
        ewd.vars.set(138 + k, 3000 + 500 * std::cos(t));    // fuel flow
        ewd.vars.set(128 + k, 13000 + 3000 * std::sin(t));  // thrust lever
    }
    ewd.vars.set(303, 40000), ewd.vars.set(304, 20000), ewd.vars.set(305, 20000);
    ewd.vars.set(328, 4096 * (frame % 5));
    ewd.vars.set(329, 8000 + 8000 * std::sin(t));
    vsi.vars.set(65, 6000 * std::sin(t));  // about +-4600 ft/min
}

struct Panel {
    Gauge ewd{EWD_MODULE, ART_DIR "/Tolmar_EWD"};
    Gauge vsi{VSI_MODULE, ART_DIR "/Brenik_VSI"};
};

Panel& panel() {
    static Panel p;
    return p;
}

void BM_CopyBackgrounds(benchmark::State& state) {
    Panel& p = panel();
    const image::Image& a = p.ewd.background();
    const image::Image& b = p.vsi.background();
    for (auto _ : state) {
        image::Image fa = a, fb = b;
        benchmark::DoNotOptimize(fa.rgba.data());
        benchmark::DoNotOptimize(fb.rgba.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyBackgrounds);

void BM_UpdateOnly(benchmark::State& state) {
    Panel& p = panel();
    int frame = 0;
    for (auto _ : state) {
        set_inputs(p.ewd, p.vsi, frame++);
        p.ewd.step();
        p.vsi.step();
        benchmark::DoNotOptimize(p.ewd.shown().elements.data());
        benchmark::DoNotOptimize(p.vsi.shown().elements.data());
    }
}
BENCHMARK(BM_UpdateOnly);

void BM_RenderOnly(benchmark::State& state) {
    Panel& p = panel();
    set_inputs(p.ewd, p.vsi, 40);
    p.ewd.step();
    p.vsi.step();
    host::Snapshot a = p.ewd.panel->snapshot(), b = p.vsi.panel->snapshot();
    for (auto _ : state) {
        image::Image fa = render::render_gauge(a, *p.ewd.bitmaps);
        image::Image fb = render::render_gauge(b, *p.vsi.bitmaps);
        benchmark::DoNotOptimize(fa.rgba.data());
        benchmark::DoNotOptimize(fb.rgba.data());
    }
}
BENCHMARK(BM_RenderOnly);

void BM_Frame(benchmark::State& state) {
    Panel& p = panel();
    render::GaugeRenderer ra(*p.ewd.bitmaps), rb(*p.vsi.bitmaps);
    int frame = 0;
    for (auto _ : state) {
        set_inputs(p.ewd, p.vsi, frame++);
        p.ewd.step();
        p.vsi.step();
        const image::Image& fa = ra.render(p.ewd.shown());
        const image::Image& fb = rb.render(p.vsi.shown());
        benchmark::DoNotOptimize(fa.rgba.data());
        benchmark::DoNotOptimize(fb.rgba.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Frame);

void BM_FrameFromBackground(benchmark::State& state) {
    Panel& p = panel();
    int frame = 0;
    for (auto _ : state) {
        set_inputs(p.ewd, p.vsi, frame++);
        p.ewd.step();
        p.vsi.step();
        image::Image fa = render::render_gauge(p.ewd.shown(), *p.ewd.bitmaps);
        image::Image fb = render::render_gauge(p.vsi.shown(), *p.vsi.bitmaps);
        benchmark::DoNotOptimize(fa.rgba.data());
        benchmark::DoNotOptimize(fb.rgba.data());
    }
}
BENCHMARK(BM_FrameFromBackground);

}  // namespace

BENCHMARK_MAIN();
