// A panel of gauges; see panel.h.
#include "sim/panel.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "emu/emulated_module.h"
#include "host/native_module.h"
#include "registry/registry.h"
#include "render/render.h"

namespace sim {

using image::Image;
using image::blit;
using render::GaugeRenderer;
using render::folder_bitmaps;
using render::gau_bitmaps;

namespace {

// Runs several gauge modules on one set of inputs and draws them side by side. Panel::add gives
// each module's host the same variable table; start, step and stop then go over the gauges through
// each_gauge, which decides whether a failure goes up to the caller or stops just that gauge.
// Inputs are set before each step, directly or with PanelInputs::apply, and frame afterwards draws
// from a snapshot of each host.
constexpr uint8_t kPanelColour[3] = {40, 42, 46};  // dark grey between the gauges
constexpr int kMargin = 4, kGap = 8;                // pixels around and between the gauges

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

}  // namespace

// A missing file is reported before any loader runs, and whatever a loader throws as a standard
// exception becomes a PanelError.
std::unique_ptr<host::ModuleBackend> load_module(const std::string& path) {
    if (!exists(path)) throw PanelError("module " + path + " does not exist");
    try {
        if (base::ends_with(path, ".gau")) return emu::load_emulated_module(path);
        return host::load_native_module(path);
    } catch (const std::exception& e) {
        throw PanelError(std::string("cannot load module: ") + e.what());
    }
}

PanelInputs::PanelInputs() {
    for (const registry::Block* b : registry::blocks()) set_block_word(b->name, 0);
}

void PanelInputs::set_block_word(const std::string& block, uint32_t word) {
    auto it = blocks_.find(block);
    if (it == blocks_.end()) {
        // The block is opened on first use and held until the PanelInputs goes; later calls only
        // write its word. One that did not open is not kept in the map.
        auto shared = std::make_unique<SharedWord>(block);
        if (!shared->is_open()) throw PanelError("cannot create or open the named block \"" + block + "\"");
        it = blocks_.emplace(block, std::move(shared)).first;
    }
    it->second->set(word);
}

uint32_t PanelInputs::block_word(const std::string& block) const {
    auto it = blocks_.find(block);
    return it == blocks_.end() ? 0 : it->second->get();
}

void PanelInputs::apply(const Scenario* scenario, double t, const FixedInputs& over) {
    vars_.clear();
    // The words are worked out here first and published once at the end, so a block that keeps its
    // value does not drop to 0 in between.
    std::map<std::string, uint32_t> words;
    for (const auto& [name, shared] : blocks_) words[name] = 0;
    if (scenario) {
        ScenarioSample s = scenario->sample(t);
        for (const auto& [token, raw] : s.variables) vars_.set(token, raw);
        for (const auto& [block, word] : s.words) words[block] = word;
    }
    for (const auto& [input, raw] : over) {
        // Going through a signed 64-bit integer makes -1 the word 0xFFFFFFFF; converting a
        // negative double straight to unsigned is undefined.
        if (input.block_word())
            words[input.block] = static_cast<uint32_t>(static_cast<int64_t>(raw));
        else
            vars_.set(input.token, raw);
    }
    for (const auto& [block, word] : words) set_block_word(block, word);
}

Panel::Panel() = default;

void Panel::add(const std::string& path, const std::string& art_dir) {
    PanelGauge g;
    g.path = path;
    try {
        g.host = std::make_unique<host::PanelHost>(load_module(path), inputs_.variables());
    } catch (const PanelError&) {
        throw;
    } catch (const std::exception& e) {
        throw PanelError(path + ": " + e.what());
    }
    try {
        if (!art_dir.empty()) {
            if (!exists(art_dir)) throw PanelError("bitmap folder " + art_dir + " does not exist");
            g.bitmaps = folder_bitmaps(art_dir);
        } else {
            g.bitmaps = gau_bitmaps(path);
        }
    } catch (const PanelError&) {
        throw;
    } catch (const std::exception& e) {
        throw PanelError(std::string("cannot read the bitmaps: ") + e.what());
    }
    // The gauge joins the panel last, so a module or bitmap folder that fails to load leaves the
    // panel's gauges as they were.
    gauges_.push_back(std::move(g));
}

// A gauge that fails while it runs (an emulated .gau breaking a rule) is named in the
// message. With keep_going, it stops and the others go on; otherwise the error goes up.
template <typename Step>
void Panel::each_gauge(const char* doing, bool stopping, Step step) {
    for (size_t i = 0; i < gauges_.size(); ++i) {
        PanelGauge& g = gauges_[i];
        // Starting and updating pass over a stopped gauge, but stop() still visits it so that it
        // is unloaded too.
        if (g.stopped && !stopping) continue;
        try {
            step(g);
        } catch (const std::exception& e) {
            std::string what = e.what();
            bool named = what.find(g.path) != std::string::npos;
            if (keep_going_) {  // the message as gaurun gives it
                // The first error is kept: a further failure while stopping does not replace the
                // reason the gauge stopped.
                if (!g.stopped) g.error = named ? what : g.path + ": " + what;
                g.stopped = true;
                continue;
            }
            // A PanelError goes up unchanged; other exceptions are wrapped with the file, unless
            // their text already has it, and what was being done.
            if (dynamic_cast<const PanelError*>(&e)) throw;
            throw PanelError(named ? what : g.path + ": " + doing + ": " + what);
        }
    }
}

void Panel::start() {
    each_gauge("starting the gauge", false, [](PanelGauge& g) {
        g.host->load();
        g.host->start();
    });
}

void Panel::step() {
    each_gauge("updating the gauge", false, [this](PanelGauge& g) {
        if (emu::Emulator* emu = emu::emulator_of(g.host->backend())) {
            emu->record_calls = record_calls_;
            // Cleared before each update even when recording is off, so `calls` never mixes two
            // updates.
            emu->calls.clear();
        }
        g.host->step();
        g.host->clear_log();  // the call log is for tests; a long flight would only grow it
    });
}

void Panel::stop() {
    // Two passes, so that the gauges have been told to stop before the first module is unloaded.
    each_gauge("stopping the gauge", true, [](PanelGauge& g) { g.host->stop(); });
    each_gauge("unloading the gauge", true, [](PanelGauge& g) { g.host->unload(); });
}

Image Panel::frame(std::vector<Slot>* slots) const {
    // Kept frames match gauges by index, and gauges added since the last frame get empty entries
    // here.
    if (shown_.size() < gauges_.size()) shown_.resize(gauges_.size());
    std::vector<const Image*> pics;
    for (size_t i = 0; i < gauges_.size(); ++i) {
        const PanelGauge& g = gauges_[i];
        Shown& s = shown_[i];
        try {
            if (!s.renderer) s.renderer = std::make_unique<GaugeRenderer>(*g.bitmaps);
            g.host->snapshot_into(s.snapshot);
            // These pointers lead to images the renderers keep, so they are good only until the
            // next drawing.
            pics.push_back(&s.renderer->render(s.snapshot));
        } catch (const std::exception& e) {
            throw PanelError(g.path + ": cannot draw the gauge: " + e.what());
        }
    }
    if (slots) slots->clear();
    if (pics.size() == 1) {
        if (slots) slots->push_back({0, 0, pics[0]->width, pics[0]->height});
        return *pics[0];
    }
    // Starting at 8 - 8 = 0 cancels the gap after the last gauge: widths 100 and 200 give 108 +
    // 208 = 316, which is 4 + 100 + 8 + 200 + 4.
    int w = 2 * kMargin - kGap, h = 0;
    for (const Image* p : pics) {
        w += p->width + kGap;
        h = std::max(h, p->height);
    }
    Image panel(w, h + 2 * kMargin);
    // Red goes in the low byte and full opacity in the top one, giving 0xFF2E2A28; copied on a
    // little-endian machine it lands as R, G, B, A.
    const uint32_t colour = kPanelColour[0] | kPanelColour[1] << 8 | kPanelColour[2] << 16 | 0xFF000000u;
    for (size_t i = 0; i + 4 <= panel.rgba.size(); i += 4) std::memcpy(&panel.rgba[i], &colour, 4);
    int x = kMargin;
    for (const Image* p : pics) {
        // In a row 300 high, a gauge 200 high starts at 4 + 50 = 54.
        blit(panel, *p, x, kMargin + (h - p->height) / 2);
        if (slots) slots->push_back({x, kMargin + (h - p->height) / 2, p->width, p->height});
        x += p->width + kGap;
    }
    return panel;
}

}  // namespace sim
