// A panel of gauges on one simulator: each gauge module (a native .so, or a real .gau under
// x86 emulation) with its own panel host and pictures, all reading one set of inputs (the
// simulator's variables and the named blocks other gauges of the panel publish). Its frame
// shows the gauges side by side as the renderer draws them.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/panel_host.h"
#include "image/image.h"
#include "platform/shared_word.h"
#include "render/bitmaps.h"
#include "render/render.h"
#include "sim/inputs.h"
#include "sim/scenario.h"

namespace sim {

// A module or its pictures that cannot be loaded or drawn; the message names the file.
struct PanelError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A gauge module by file: a .gau runs under emulation, anything else is loaded natively.
std::unique_ptr<host::ModuleBackend> load_module(const std::string& path);

// What the gauges of a panel read: the simulator's variables, and the first word of each
// named block that another gauge of the panel publishes. Every block a registered gauge
// reads is there from the start, its word 0, as the other gauge would have made it.
class PanelInputs {
public:
    PanelInputs();
    PanelInputs(const PanelInputs&) = delete;
    PanelInputs& operator=(const PanelInputs&) = delete;

    host::VariableTable& variables() { return vars_; }
    const host::VariableTable& variables() const { return vars_; }
    // Publishes `word` in the block, making it first when no registered gauge reads it.
    // Throws PanelError when the block cannot be made.
    void set_block_word(const std::string& block, uint32_t word);
    uint32_t block_word(const std::string& block) const;  // 0 for a block never published

    // The inputs of one update: what `scenario` gives at time t (nothing without one), `over`
    // on top of it, and every other variable and block word 0.
    void apply(const Scenario* scenario, double t, const FixedInputs& over);

private:
    host::VariableTable vars_;
    std::map<std::string, std::unique_ptr<SharedWord>> blocks_;
};

struct PanelGauge {
    std::string path;
    std::unique_ptr<host::PanelHost> host;
    std::unique_ptr<render::BitmapSource> bitmaps;
    bool stopped = false;  // broke a rule while the panel kept going (see keep_going)
    std::string error;     // why, naming the file
};

class Panel {
public:
    Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // Adds the module at `path` with the pictures of `art_dir` (a folder of <id>.bmp), or,
    // with no folder, the bitmaps inside the module file.
    void add(const std::string& path, const std::string& art_dir);

    PanelInputs& inputs() { return inputs_; }
    const PanelInputs& inputs() const { return inputs_; }
    host::VariableTable& variables() { return inputs_.variables(); }
    const std::vector<PanelGauge>& gauges() const { return gauges_; }

    void start();  // load, query, install, initialize every gauge
    void step();   // one update, generate and draw of every gauge
    void stop();   // kill and unload every gauge

    // A gauge that fails (an emulated .gau breaking a rule of the calling convention) throws
    // a PanelError naming it; with keep_going on, it stops instead, its error kept in its
    // PanelGauge, and the other gauges go on (a stopped gauge is drawn as it last was).
    void keep_going(bool on) { keep_going_ = on; }
    // The instructions of each emulated gauge's last update, per call, in its emulator's
    // `calls` (emu::Emulator::calls).
    void record_calls(bool on) { record_calls_ = on; }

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
    template <typename Step>
    void each_gauge(const char* doing, bool stopping, Step step);

    PanelInputs inputs_;  // one simulator for every gauge
    bool keep_going_ = false, record_calls_ = false;
    std::vector<PanelGauge> gauges_;
    mutable std::vector<Shown> shown_;  // per gauge: what it showed, its kept frame
};

}  // namespace sim
