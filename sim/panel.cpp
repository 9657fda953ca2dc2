// A panel of gauges; see panel.h.
#include "sim/panel.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "emu/emulated_module.h"
#include "ewd/units.h"
#include "host/native_module.h"
#include "render/render.h"

namespace sim {

using image::Image;
using image::blit;
using render::GaugeRenderer;
using render::folder_bitmaps;
using render::gau_bitmaps;

namespace {

constexpr uint8_t kPanelColour[3] = {40, 42, 46};  // dark grey between the gauges
constexpr int kMargin = 4, kGap = 8;                // pixels around and between the gauges

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

}  // namespace

std::unique_ptr<host::ModuleBackend> load_module(const std::string& path) {
    if (!exists(path)) throw PanelError("module " + path + " does not exist");
    try {
        if (base::ends_with(path, ".gau")) return emu::load_emulated_module(path);
        return host::load_native_module(path);
    } catch (const std::exception& e) {
        throw PanelError(std::string("cannot load module: ") + e.what());
    }
}

Panel::Panel() : apu_(EWD_APU_BLOCK_NAME) {
    if (!apu_.is_open())
        throw PanelError(std::string("cannot create the shared APU block \"") + EWD_APU_BLOCK_NAME + "\"");
    apu_.set(0);
}

void Panel::add(const std::string& path, const std::string& art_dir) {
    PanelGauge g;
    g.path = path;
    try {
        g.host = std::make_unique<host::PanelHost>(load_module(path), vars_);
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
    gauges_.push_back(std::move(g));
}

namespace {

// A gauge that fails while it runs (an emulated .gau breaking a rule) is named in the message.
template <typename Step>
void each_gauge(std::vector<PanelGauge>& gauges, const char* doing, Step step) {
    for (PanelGauge& g : gauges) {
        try {
            step(g);
        } catch (const PanelError&) {
            throw;
        } catch (const std::exception& e) {
            std::string what = e.what();
            throw PanelError(what.find(g.path) == std::string::npos ? g.path + ": " + doing + ": " + what : what);
        }
    }
}

}  // namespace

void Panel::start() {
    each_gauge(gauges_, "starting the gauge", [](PanelGauge& g) {
        g.host->load();
        g.host->start();
    });
}

void Panel::step() {
    each_gauge(gauges_, "updating the gauge", [](PanelGauge& g) {
        g.host->step();
        g.host->clear_log();  // the call log is for tests; a long flight would only grow it
    });
}

void Panel::stop() {
    each_gauge(gauges_, "stopping the gauge", [](PanelGauge& g) {
        g.host->stop();
        g.host->unload();
    });
}

Image Panel::frame(std::vector<Slot>* slots) const {
    if (shown_.size() < gauges_.size()) shown_.resize(gauges_.size());
    std::vector<const Image*> pics;
    for (size_t i = 0; i < gauges_.size(); ++i) {
        const PanelGauge& g = gauges_[i];
        Shown& s = shown_[i];
        try {
            if (!s.renderer) s.renderer = std::make_unique<GaugeRenderer>(*g.bitmaps);
            g.host->snapshot_into(s.snapshot);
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
    int w = 2 * kMargin - kGap, h = 0;
    for (const Image* p : pics) {
        w += p->width + kGap;
        h = std::max(h, p->height);
    }
    Image panel(w, h + 2 * kMargin);
    const uint32_t colour = kPanelColour[0] | kPanelColour[1] << 8 | kPanelColour[2] << 16 | 0xFF000000u;
    for (size_t i = 0; i + 4 <= panel.rgba.size(); i += 4) std::memcpy(&panel.rgba[i], &colour, 4);
    int x = kMargin;
    for (const Image* p : pics) {
        blit(panel, *p, x, kMargin + (h - p->height) / 2);
        if (slots) slots->push_back({x, kMargin + (h - p->height) / 2, p->width, p->height});
        x += p->width + kGap;
    }
    return panel;
}

}  // namespace sim
