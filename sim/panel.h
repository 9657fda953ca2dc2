// A panel of gauges on one simulator: each gauge module (a native .so, or a real .gau under
// x86 emulation) with its own panel host and pictures, all reading one variable table, and
// the other gauge of the panel that publishes the APU state word. Its frame shows the
// gauges side by side as the renderer draws them.
#pragma once

#include <stdint.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/panel_host.h"
#include "image/image.h"
#include "platform/shared_word.h"
#include "render/bitmaps.h"
#include "render/render.h"

namespace sim {

// A module or its pictures that cannot be loaded or drawn; the message names the file.
struct PanelError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A gauge module by file: a .gau runs under emulation, anything else is loaded natively.
std::unique_ptr<host::ModuleBackend> load_module(const std::string& path);

struct PanelGauge {
    std::string path;
    std::unique_ptr<host::PanelHost> host;
    std::unique_ptr<render::BitmapSource> bitmaps;
};

class Panel {
public:
    Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // Adds the module at `path` with the pictures of `art_dir` (a folder of <id>.bmp), or,
    // with no folder, the bitmaps inside the module file.
    void add(const std::string& path, const std::string& art_dir);

    host::VariableTable& variables() { return vars_; }
    void set_apu_word(uint32_t word) { apu_.set(word); }
    const std::vector<PanelGauge>& gauges() const { return gauges_; }

    void start();  // load, query, install, initialize every gauge
    void step();   // one update, generate and draw of every gauge
    void stop();   // kill and unload every gauge

    // The gauges side by side on a dark panel, each centred vertically; one gauge alone
    // is drawn without the panel. `slots`, when given, receives where each gauge lies.
    // Each gauge's last frame is kept, so that a panel drawn after every update draws only
    // what that needs (see GaugeRenderer); a panel is drawn from one thread at a time.
    struct Slot {
        int x = 0, y = 0, width = 0, height = 0;
    };
    image::Image frame(std::vector<Slot>* slots = nullptr) const;

private:
    struct Shown {
        host::Snapshot snapshot;
        std::unique_ptr<render::GaugeRenderer> renderer;
    };
    host::VariableTable vars_;  // one simulator for every gauge
    SharedWord apu_;            // the other gauge's side of the APU block
    std::vector<PanelGauge> gauges_;
    mutable std::vector<Shown> shown_;  // per gauge: what it showed, its kept frame
};

}  // namespace sim
