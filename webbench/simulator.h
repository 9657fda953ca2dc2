// The bench's simulator: both gauges on one panel (native modules, or the real .gau files
// under emulation), run on a thread of their own. Inputs from the page are applied between
// updates; updates come at the simulator's 18 a second while inputs change or a timeline
// plays, and not at all otherwise. Every update is drawn and published as a frame the page
// waits for. Everything that touches the panel runs on that thread, one thing at a time.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/image.h"
#include "sim/inputs.h"
#include "sim/inspect.h"
#include "sim/panel.h"
#include "sim/scenario.h"
#include "webbench/live.h"
#include "webbench/timeline.h"

namespace webbench {

enum class Backend { Native, Emulated };
const char* backend_name(Backend b);  // "native", "emulated"

// One gauge of a backend: its module file and its bitmaps ("" for those inside a .gau).
struct GaugeFiles {
    std::string module, art;
};
// Where each backend's modules are, one per registered gauge in the registry's order; an
// empty `missing` means the backend can be used.
struct BackendFiles {
    std::vector<GaugeFiles> gauges;
    std::string missing;  // why the backend cannot be used
};
// The build's modules and bitmaps (native) and the project's .gau files (emulated), but
// where `given` names a file for a gauge's key ("ewd"): a .gau replaces the emulated
// backend's file, anything else the native one's. With `tree`, that build tree's modules and
// bitmaps, and the .gau files its cross tree makes (without one, its source tree's dist/).
void find_backend_files(const std::map<std::string, std::string>& given, BackendFiles& native,
                        BackendFiles& emulated, const sim::BuildTree* tree = nullptr);

// The inputs the page has a control for: each variable and block word once, in the unit a
// pilot reads.
const std::vector<const sim::Input*>& controls();
// The control that sets what `ref` sets, or null for a variable no control sets.
const sim::Input* control_of(const sim::InputRef& ref);
// The shortest decimal text of raw x unit_per_raw that reads back as exactly `raw` through
// sim::input_value (a detent's name where one matches), so a link repeats a state exactly.
std::string value_text(const sim::Input& in, double raw);

// A frame as published: what the page draws and the state it shows.
struct Frame {
    uint64_t seq = 0;
    std::string status;  // JSON
    image::Image image;   // the panel at scale 1
    std::string error;    // why the image is not this state's picture (it could not be drawn,
                          // or a gauge stopped); "" when it is
};

class Simulator {
public:
    Simulator(BackendFiles native, BackendFiles emulated);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The first backend that loads (native first); throws sim::PanelError when none does.
    void start();
    void shutdown();

    // The latest frame, once its number is above `after`, or the latest when `timeout` passes.
    std::shared_ptr<const Frame> wait_frame(uint64_t after, std::chrono::milliseconds timeout);

    // Runs `work` on the simulator's thread and returns its result; Refused passes through.
    // Throws Refused(503) when the thread does not get to it within `timeout`.
    template <class T>
    T run(std::function<T()> work, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // ---- what the page asks for (call through run())
    // Values for inputs, raw; `client` numbers the request so the page can tell when its
    // input reached the pixels.
    void set_inputs(const std::vector<std::pair<sim::InputRef, double>>& values, uint64_t client);
    void release(const std::string& name);  // "" releases every input set over a timeline
    void use_backend(Backend b);
    void use_timeline(std::shared_ptr<const sim::Scenario> scenario, const std::string& label);
    void play(double speed);
    void pause();
    void step_once();
    void seek(double seconds);
    void set_speed(double speed);
    // The element that drew pixel (x, y) of the frame, and what it shows: JSON.
    std::string inspect(int x, int y);
    // The frame of the moment shown once the updates still due after an input change have
    // run (at once, unless it plays): the picture `gaugeview render` draws for this state.
    std::shared_ptr<const Frame> settled_frame();
    // The inputs, the built-in flight's key moments and the backends: JSON. From any thread.
    std::string meta() const;

    // ---- what the live rebuilds tell (from any thread; each runs on the simulator's thread
    // in turn, and the page learns it with the next frame)
    void live_watching(const std::vector<std::string>& folders, bool builds_gau);
    void live_building(const std::vector<std::string>& modules, const std::string& what);
    void live_failed(const LiveFailure& failure);
    // The gauges of `b` were rebuilt in `seconds`: when `b` is shown, its panel is made again
    // from the new files and brought to the moment shown (as a seek brings it), then replaces
    // the running one; a module that cannot be loaded leaves the running one.
    void live_built(Backend b, const std::vector<std::string>& modules, double seconds);
    // The backend shown, and a call made (on the simulator's thread) whenever it changes.
    Backend shown_backend() const { return shown_.load(); }
    void on_backend_change(std::function<void()> listener);

private:
    struct Task {
        std::function<void()> fn;
    };

    void loop();
    void build(Backend b);  // a fresh live panel, started, brought to the moment shown
    // A panel of backend b's gauges, loaded and started; `described` gets each module's
    // description.
    std::unique_ptr<sim::Panel> make_panel(Backend b, std::vector<sim::ModuleDescription>& described) const;
    void teardown();
    void post_live(std::function<void()> fn);
    void apply_inputs(double t);
    sim::FixedInputs manual_inputs() const;
    double shown_raw(const sim::Input& in) const;  // what the gauges are given now, raw
    void update();             // one update of every running gauge at the timeline's moment
    void publish();
    std::string status_json(const std::vector<sim::Panel::Slot>& slots, const std::string& frame_error,
                            uint64_t seq) const;
    void post(std::function<void()> fn);

    const BackendFiles files_[2];

    // Shared with the HTTP threads.
    std::mutex mutex_;
    std::condition_variable wake_;         // the simulator's thread: work or quit
    std::condition_variable frame_ready_;  // the page's requests: a new frame
    std::deque<Task> tasks_;
    bool quit_ = false;
    std::shared_ptr<const Frame> latest_;
    std::thread thread_;

    // The simulator's thread alone.
    Backend backend_ = Backend::Native;
    std::unique_ptr<sim::Panel> panel_;
    std::vector<sim::ModuleDescription> modules_;  // per gauge, as gaugeview inspect describes it
    std::vector<sim::Panel::Slot> last_slots_;     // where each gauge lies in the last frame
    Timeline timeline_{[this] {
        apply_inputs(timeline_.time());
        update();
    }};
    std::map<const sim::Input*, double> manual_;  // the page's values, raw, by control
    uint64_t client_ = 0;                     // the last input request applied
    uint64_t updates_ = 0;
    uint64_t seq_ = 0;
    image::Image last_image_;
    std::atomic<Backend> shown_{Backend::Native};
    std::function<void()> backend_listener_;  // under mutex_

    // What the live rebuilds last did, for the page.
    struct Live {
        bool watching = false;
        bool builds_gau = false;
        std::vector<std::string> folders;
        std::string state;                 // "watching", "building", "reloaded", "failed"
        uint64_t count = 0;                // builds ended, so the page tells a new one
        std::vector<std::string> modules;  // of the build under way or the last one
        std::string what;                  // what the build under way makes
        double build_seconds = 0, reload_seconds = 0;
        double at = 0;                     // when the last build ended: seconds since 1970
        LiveFailure failure;               // the last failure, until a build succeeds
        bool failed = false;
    } live_;
};

template <class T>
T Simulator::run(std::function<T()> work, std::chrono::milliseconds timeout) {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::optional<T> result;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    post([shared, work = std::move(work)] {
        std::optional<T> r;
        std::exception_ptr e;
        try {
            r.emplace(work());
        } catch (...) {
            e = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(shared->m);
        shared->result = std::move(r);
        shared->error = e;
        shared->done = true;
        shared->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(shared->m);
    if (!shared->cv.wait_for(lock, timeout, [&] { return shared->done; }))
        throw Refused(503, "the simulator is busy; try again");
    if (shared->error) std::rethrow_exception(shared->error);
    return std::move(*shared->result);
}

}  // namespace webbench
