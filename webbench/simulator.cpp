// The bench's simulator; see simulator.h.
#include "webbench/simulator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/json.h"
#include "base/text.h"
#include "contract/gauge.h"
#include "emu/emulated_module.h"
#include "registry/registry.h"
#include "sim/build_files.h"
#include "render/render.h"
#include "sim/flight.h"
#include "sim/inspect.h"

namespace webbench {

namespace {

using Clock = std::chrono::steady_clock;

// Compares the bytes, not the values: a NaN matches the same NaN, and 0.0 does not match -0.0,
// where == would say the opposite of both. value_text needs this to promise an exact round trip.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Two inputs that set the same thing: one variable, or one block's word.
bool same_target(const sim::Input& a, const sim::Input& b) {
    // As soon as one side is a block word both must be, with the same block name, so a word never
    // matches a variable. Tokens are compared only between two variables.
    return a.block_word() || b.block_word() ? a.block && b.block && std::strcmp(a.block, b.block) == 0
                                            : a.token == b.token;
}

}  // namespace

const char* backend_name(Backend b) { return b == Backend::Native ? "native" : "emulated"; }

// Each registered gauge gets an entry in both lists even when its file is absent, so positions
// keep to the registry's order. The reasons for absent files gather in `missing`, which makes that
// whole backend unusable.
void find_backend_files(const std::map<std::string, std::string>& given, BackendFiles& native,
                        BackendFiles& emulated, const sim::BuildTree* tree) {
    auto note = [](std::string& missing, const std::string& what) { missing += (missing.empty() ? "" : "; ") + what; };
    auto exists = [](const std::string& p) {
        struct stat st;
        return !p.empty() && stat(p.c_str(), &st) == 0;
    };
    for (const registry::Gauge* g : registry::gauges()) {
        std::string name = g->module, key = g->key;
        auto it = given.find(key);
        std::string file = it == given.end() ? "" : it->second;
        // One option per gauge serves both backends and the suffix decides which: "ewd" given as
        // x.gau replaces the emulated file and leaves the native module as built, while x.so does
        // the reverse.
        bool given_gau = !file.empty() && base::ends_with(file, ".gau");
        std::string built_so = tree ? tree->dir + "/gauges/" + name + ".so" : sim::built_module(name);
        std::string so = !file.empty() && !given_gau ? file : built_so;
        std::string art = tree ? tree->dir + "/art/out/" + name : sim::built_art(name);
        // Bitmaps are looked for only once the module is found, so a gauge adds at most one native
        // reason.
        if (!exists(so))
            note(native.missing, "no " + name + ".so (build it, or give --" + key + " FILE.so)");
        else if (!exists(art))
            note(native.missing, "no bitmaps of " + name + " (build the artwork)");
        native.gauges.push_back({so, art});
        std::string built_gau = !tree ? sim::built_gau(name)
                                : (tree->cross.empty() ? tree->source + "/dist" : tree->dist) + "/" + name + ".gau";
        std::string gau = given_gau ? file : built_gau;
        if (!exists(gau)) note(emulated.missing, "no " + name + ".gau (run ./run, or give --" + key + " FILE.gau)");
        emulated.gauges.push_back({gau, ""});
    }
}

// Built on the first call; C++ makes that initialization happen once even when several threads
// arrive together, which matters because meta() may run on any thread. The pointers serve as keys
// in manual_, so a control must always be reached through this list.
const std::vector<const sim::Input*>& controls() {
    static const std::vector<const sim::Input*> list = [] {
        std::vector<const sim::Input*> out;
        for (const sim::Input& in : sim::inputs()) {
            bool seen = false;
            // The first input listed for a target becomes its control; later names for the same
            // variable or word are left out, and control_of leads them back to the first.
            for (const sim::Input* c : out) seen = seen || same_target(*c, in);
            if (!seen) out.push_back(&in);
        }
        return out;
    }();
    return list;
}

const sim::Input* control_of(const sim::InputRef& ref) {
    for (const sim::Input* c : controls())
        if (c->block_word() ? ref.block == c->block : !ref.block_word() && ref.token == c->token) return c;
    return nullptr;
}

std::string value_text(const sim::Input& in, double raw) {
    sim::InputRef ref = sim::input_ref(in.name);
    // A detent's name is preferred to a number, and the match is on raw bits, before the unit is
    // applied.
    for (const sim::Detent& d : in.detents)
        if (same_bits(d.raw, raw)) return d.name;
    if (std::isnan(raw)) return "nan";
    double v = raw * in.unit_per_raw;
    // Plain decimals where they are short enough to read, else exponents.
    bool plain = std::fabs(v) < 1e9;
    char text[64];
    // Tries ever longer texts until one reads back to the same bits. With one unit per raw, 0.25
    // gives "0", then "0.2", then "0.25", which is returned. Below 1e9 the count is of decimals
    // and starts at none; otherwise it is of significant digits and starts at one.
    for (int digits = plain ? 0 : 1; digits <= 17; ++digits) {
        snprintf(text, sizeof text, plain ? "%.*f" : "%.*g", digits, v);
        try {
            // A text that sim::input_value rejects counts as one that does not match, and the
            // search goes on with more digits.
            if (same_bits(sim::input_value(ref, text), raw)) return text;
        } catch (const std::invalid_argument&) {
        }
    }
    snprintf(text, sizeof text, "%.17g", v);
    return text;  // the closest a decimal in this unit comes
}

Simulator::Simulator(BackendFiles native, BackendFiles emulated) : files_{std::move(native), std::move(emulated)} {}

// The thread must be joined before the members it uses go, and destroying a joinable std::thread
// ends the process. After an earlier shutdown() this finds no thread to join and no panel to stop.
Simulator::~Simulator() { shutdown(); }

// The first panel is built on the caller's thread. That breaks no rule of ownership, because the
// simulator's thread starts only at the end, and from then on the panel is its alone.
void Simulator::start() {
    std::string why;
    for (Backend b : {Backend::Native, Backend::Emulated}) {
        const BackendFiles& f = files_[static_cast<int>(b)];
        if (!f.missing.empty()) {
            why += std::string(why.empty() ? "" : "; ") + backend_name(b) + ": " + f.missing;
            continue;
        }
        try {
            build(b);
            break;
        } catch (const std::exception& e) {
            // build() may fail after it has set panel_, while catching up or publishing. Without
            // this the half-ready panel would remain, and the test of panel_ below would take it
            // for a success.
            teardown();
            why += std::string(why.empty() ? "" : "; ") + backend_name(b) + ": " + e.what();
        }
    }
    if (!panel_) throw sim::PanelError("no backend could be loaded (" + why + ")");
    thread_ = std::thread([this] { loop(); });
}

// Sets quit_ under the lock so that a thread between its check and its wait cannot miss it, then
// wakes both the simulator and the requests waiting for a frame. It must not be called from the
// simulator's own thread, which cannot join itself.
void Simulator::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    frame_ready_.notify_all();
    if (thread_.joinable()) thread_.join();
    // The loop has normally taken the panel down already and this does nothing; it matters when no
    // thread was running.
    teardown();
}

void Simulator::post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Nothing is queued once quit_ is set, but tasks queued earlier still run, since the loop
        // empties the queue before it looks at quit_. A caller waiting in run() is therefore not
        // left without its answer.
        if (quit_) throw Refused(503, "the server is stopping");
        tasks_.push_back({std::move(fn)});
    }
    wake_.notify_all();
}

std::shared_ptr<const Frame> Simulator::wait_frame(uint64_t after, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Also ends on quit or timeout, so the result may be a frame no newer than `after`, or null if
    // none was published yet; the caller has to compare seq.
    frame_ready_.wait_for(lock, timeout, [&] { return quit_ || (latest_ && latest_->seq > after); });
    return latest_;
}

// ---- the simulator's thread ---------------------------------------------------------------

void Simulator::loop() {
    // The lock is held from each check of the queue, quit_ and the due time until the wait begins,
    // so a post() cannot slip in unnoticed between them. Tasks come first, then quitting, then an
    // update that is due.
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!tasks_.empty()) {
            Task t = std::move(tasks_.front());
            tasks_.pop_front();
            // The lock is released while a task runs: tasks call publish(), which takes the same
            // non-recursive mutex and would otherwise deadlock, and other threads must be able to
            // post meanwhile.
            lock.unlock();
            t.fn();  // reports its own exceptions
            lock.lock();
            continue;
        }
        if (quit_) break;
        std::optional<Clock::time_point> due = timeline_.due();
        if (due && Clock::now() >= *due) {
            lock.unlock();
            try {
                if (timeline_.tick(Clock::now())) publish();
            } catch (const std::exception& e) {
                // An exception that left this thread would end the process. The timeline is halted
                // and the error printed instead, and the loop goes on serving tasks.
                timeline_.halt();
                fprintf(stderr, "gaugeview serve: %s\n", e.what());
            }
            lock.lock();
            continue;
        }
        // Neither wait has a predicate: a wake-up without cause only takes the loop round again,
        // where each condition is checked afresh.
        if (due)
            wake_.wait_until(lock, *due);
        else
            wake_.wait(lock);
    }
    lock.unlock();
    teardown();
}

// Changes no member of the simulator, so a new panel can be prepared beside the running one;
// live_built relies on this. If a step throws, the unfinished panel is freed by its unique_ptr.
std::unique_ptr<sim::Panel> Simulator::make_panel(Backend b, std::vector<sim::ModuleDescription>& described) const {
    const BackendFiles& f = files_[static_cast<int>(b)];
    if (!f.missing.empty()) throw Refused(409, std::string("the ") + backend_name(b) + " backend is not available: " + f.missing);
    auto panel = std::make_unique<sim::Panel>();
    for (const GaugeFiles& g : f.gauges) panel->add(g.module, g.art);
    panel->keep_going(true);
    panel->record_calls(true);
    // Descriptions are added in the order of the panel's gauges, starting from empty, because
    // inspect() uses one index for both.
    described.clear();
    for (const sim::PanelGauge& g : panel->gauges()) {
        g.host->set_logging(false);
        described.push_back(sim::describe_module(*g.host, g.path));
    }
    panel->start();
    return panel;
}

// panel_ must be in place before the timeline catches up, since the timeline's updates go through
// apply_inputs() and update(), which work on panel_. Publishing last makes the first frame show
// the moment caught up to.
void Simulator::build(Backend b) {
    panel_ = make_panel(b, modules_);
    backend_ = b;
    // exchange() returns the previous value, so the listener hears only of real changes: a start
    // on the native backend makes no call, a fallback to the emulated one does.
    if (shown_.exchange(b) != b) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Called with mutex_ held, so the listener must not call back into post(), wait_frame() or
        // on_backend_change(), which take the same mutex.
        if (backend_listener_) backend_listener_();
    }
    timeline_.catch_up(Clock::now());
    publish();
}

// Does nothing without a panel, so it can be called repeatedly. The descriptions go with the panel
// they describe, while last_image_ and last_slots_ stay for publish() to fall back on.
void Simulator::teardown() {
    if (!panel_) return;
    panel_->stop();  // a gauge that broke a rule may break it again on the way out: it stops
    panel_.reset();
    modules_.clear();
}

// The scenario is null when no timeline is loaded; then the page's own values are the only ones
// handed over.
void Simulator::apply_inputs(double t) { panel_->inputs().apply(timeline_.scenario(), t, manual_inputs()); }

sim::FixedInputs Simulator::manual_inputs() const {
    sim::FixedInputs out;
    for (const auto& [in, raw] : manual_) out.emplace_back(sim::input_ref(in->name), raw);
    return out;
}

// Reads what the panel holds rather than manual_, so values that come from a timeline are
// included. A panel must be loaded.
double Simulator::shown_raw(const sim::Input& in) const {
    const sim::PanelInputs& now = panel_->inputs();
    return in.block_word() ? static_cast<double>(now.block_word(in.block)) : now.variables().get(in.token);
}

void Simulator::update() {
    panel_->step();
    // Runs on across panels and backends, and updates replayed to catch up count too.
    ++updates_;
}

void Simulator::publish() {
    std::vector<sim::Panel::Slot> slots;
    std::string frame_error;
    try {
        // The slots go to a local first and the kept copies change only when drawing succeeds. On
        // failure the frame carries the previous picture and positions together with the error, so
        // the page still gets its new status.
        last_image_ = panel_->frame(&slots);
        last_slots_ = slots;
    } catch (const std::exception& e) {
        frame_error = e.what();
        slots = last_slots_;
    }
    auto f = std::make_shared<Frame>();
    f->image = last_image_;
    f->error = frame_error;
    // An error in drawing takes precedence; otherwise the first stopped gauge gives the frame its
    // error.
    for (const sim::PanelGauge& g : panel_->gauges())
        if (f->error.empty() && g.stopped) f->error = g.error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        f->seq = ++seq_;
    }
    // The status is composed outside the lock so that requests are not held up, and after the
    // number is taken because it contains it. Only the finished frame is put in latest_, and
    // through a pointer to const, so readers can keep it without a lock.
    f->status = status_json(slots, frame_error, f->seq);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latest_ = std::move(f);
    }
    frame_ready_.notify_all();
}

std::string Simulator::status_json(const std::vector<sim::Panel::Slot>& slots, const std::string& frame_error,
                                   uint64_t seq) const {
    base::Json j;
    j.begin_object();
    j.member("seq", seq).member("applied", client_).member("backend", backend_name(backend_));
    j.member("updates", updates_).member("width", last_image_.width).member("height", last_image_.height);
    j.key("timeline").begin_object();
    const sim::Scenario* scenario = timeline_.scenario();
    j.member("source", scenario ? (timeline_.label() == "flight" ? "flight" : "upload") : "none");
    j.member("label", timeline_.label());
    if (scenario) {
        j.member("k", timeline_.k()).member("count", scenario->update_count()).member("t", timeline_.time());
        j.member("start", scenario->start_time()).member("end", scenario->end_time());
    }
    j.member("playing", timeline_.playing()).member("speed", timeline_.speed());
    j.end_object();
    j.key("values").begin_object();
    for (const sim::Input* in : controls()) j.member(in->name, value_text(*in, shown_raw(*in)));
    j.end_object();
    j.key("set").begin_array();
    // Marks the controls whose value the page set itself; "values" above gives what the gauges
    // receive, whatever its source.
    for (const sim::Input* in : controls())
        if (manual_.count(in)) j.value(in->name);
    j.end_array();
    j.member("frame_error", frame_error);
    if (live_.watching) {
        j.key("live").begin_object();
        j.member("state", live_.state).member("count", live_.count).member("builds_gau", live_.builds_gau);
        j.key("folders").begin_array();
        for (const std::string& f : live_.folders) j.value(f);
        j.end_array();
        j.key("modules").begin_array();
        for (const std::string& m : live_.modules) j.value(m);
        j.end_array();
        j.member("what", live_.what).member("build_seconds", live_.build_seconds);
        j.member("reload_seconds", live_.reload_seconds).member("at", live_.at);
        j.key("failure");
        if (!live_.failed) {
            j.null();
        } else {
            const LiveFailure& f = live_.failure;
            j.begin_object().member("summary", f.summary).member("log", f.log);
            j.key("modules").begin_array();
            for (const std::string& m : f.modules) j.value(m);
            j.end_array();
            j.key("errors").begin_array();
            for (const rebuild::BuildError& e : f.errors)
                j.begin_object().member("file", e.file).member("line", e.line).member("column", e.column)
                    .member("message", e.message).end_object();
            j.end_array().end_object();
        }
        j.end_object();
    }
    j.key("gauges").begin_array();
    for (size_t i = 0; i < panel_->gauges().size(); ++i) {
        const sim::PanelGauge& g = panel_->gauges()[i];
        j.begin_object();
        j.member("name", g.host->module().name).member("file", g.path);
        // The slots can be fewer than the gauges, as when no frame has been drawn yet; such a
        // gauge is reported without a position.
        if (i < slots.size())
            j.member("x", slots[i].x).member("y", slots[i].y).member("w", slots[i].width).member("h", slots[i].height);
        j.member("stopped", g.stopped).member("error", g.error);
        if (emu::Emulator* emu = emu::emulator_of(g.host->backend())) {
            uint64_t total = 0;
            j.key("calls").begin_array();
            for (const emu::Emulator::CallStat& c : emu->calls) {
                // Nested calls are listed but not added: a call of 100 instructions at depth 0 and
                // one of 40 at depth 1 give a total of 100.
                if (c.depth == 0) total += c.instructions;
                j.begin_array().value(c.depth).value(c.instructions).value(c.what).end_array();
            }
            j.end_array();
            j.member("instructions", total);
        }
        j.end_object();
    }
    j.end_array();
    j.end_object();
    return j.str();
}

// ---- what the page asks for ------------------------------------------------------------------

void Simulator::set_inputs(const std::vector<std::pair<sim::InputRef, double>>& values, uint64_t client) {
    // Values are stored under their control, so two names for one target share an entry and the
    // later value wins. An input without a control is passed over.
    for (const auto& [ref, raw] : values)
        if (const sim::Input* c = control_of(ref)) manual_[c] = raw;
    // Never goes backwards: if request 7 is applied before request 5, the page still reads 7.
    client_ = std::max(client_, client);
    timeline_.inputs_changed();
}

void Simulator::release(const std::string& name) {
    if (name.empty()) {
        manual_.clear();
    } else {
        const sim::Input* in = sim::find_input(name);
        if (!in) throw Refused(400, "unknown input \"" + name.substr(0, 40) + "\"");
        // Going through control_of lets any name of a target release it, not just the one listed
        // in controls(). Releasing an input that was not set changes nothing.
        manual_.erase(control_of(sim::input_ref(in->name)));
    }
    timeline_.inputs_changed();
}

void Simulator::use_backend(Backend b) {
    if (b == backend_ && panel_) return;
    const BackendFiles& f = files_[static_cast<int>(b)];
    // Checked before anything is taken down, so a refusal here leaves the running panel and the
    // timeline as they were.
    if (!f.missing.empty())
        throw Refused(409, std::string("the ") + backend_name(b) + " backend is not available: " + f.missing);
    Backend old = backend_;
    timeline_.pause();
    teardown();
    try {
        build(b);
    } catch (const std::exception& e) {
        // The old panel is already gone, so the previous backend is built again before the request
        // is refused; the page keeps a picture along with the reason.
        std::string why = e.what();
        teardown();
        build(old);
        throw Refused(409, std::string("cannot load the ") + backend_name(b) + " backend: " + why);
    }
}

void Simulator::use_timeline(std::shared_ptr<const sim::Scenario> scenario, const std::string& label) {
    if (!scenario) {
        // The values shown stay: they become the page's own.
        if (timeline_.scenario())
            for (const sim::Input* in : controls())
                if (!manual_.count(in)) manual_[in] = shown_raw(*in);
    } else {
        // A new timeline starts with no input overridden; the page's earlier values would
        // otherwise hide what the scenario sets.
        manual_.clear();
    }
    timeline_.load(std::move(scenario), label, Clock::now());
    publish();
}

void Simulator::play(double speed) {
    timeline_.play(speed, Clock::now());
    publish();
}

void Simulator::pause() {
    timeline_.pause();
    publish();
}

void Simulator::step_once() {
    timeline_.step(Clock::now());
    publish();
}

void Simulator::seek(double seconds) {
    timeline_.seek(seconds, Clock::now());
    publish();
}

// Publishes nothing itself; the page reads the new speed in the next frame's status.
void Simulator::set_speed(double speed) { timeline_.set_speed(speed, Clock::now()); }

std::shared_ptr<const Frame> Simulator::settled_frame() {
    // publish() takes mutex_, so the lock for reading latest_ is taken only afterwards.
    if (timeline_.settle_now(Clock::now())) publish();
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

std::string Simulator::inspect(int x, int y) {
    base::Json j;
    j.begin_object();
    int gauge = -1;
    for (size_t i = 0; i < last_slots_.size(); ++i) {
        const sim::Panel::Slot& s = last_slots_[i];
        // The right and bottom edges are outside: a slot at x 100 with width 50 covers 100 to 149.
        if (x >= s.x && x < s.x + s.width && y >= s.y && y < s.y + s.height) gauge = static_cast<int>(i);
    }
    j.member("x", x).member("y", y);
    // The slots come from the last frame that could be drawn, so the index is also checked against
    // the panel of now.
    if (gauge < 0 || static_cast<size_t>(gauge) >= panel_->gauges().size()) {
        j.member("gauge", "").end_object();
        return j.str();
    }
    const sim::PanelGauge& g = panel_->gauges()[static_cast<size_t>(gauge)];
    int lx = x - last_slots_[static_cast<size_t>(gauge)].x, ly = y - last_slots_[static_cast<size_t>(gauge)].y;
    host::Snapshot snap = g.host->snapshot();
    // The elements are drawn in order, each over the ones before: the one that drew the pixel
    // is the last whose drawing changed it. Drawing the first k elements alone for each k
    // finds every element that did, from the background up.
    host::Snapshot prefix = snap;
    // Element 0 stays as it is and serves as the background, which is why `drew` starts with it.
    for (size_t i = 1; i < prefix.elements.size(); ++i) prefix.elements[i].hidden = true;
    auto pixel = [&](const image::Image& img) {
        const uint8_t* p = img.at(lx, ly);
        // Packs the pixel as 0xRRGGBB: 255, 128, 0 becomes 0xFF8000, the form the "#%06X" below
        // prints.
        return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    };
    image::Image img = render::render_gauge(prefix, *g.bitmaps);
    uint32_t colour = pixel(img);
    std::vector<int> drew = {0};
    // Each visible element costs one rendering. If the pixel is black after element 0, black after
    // 1, white after 2 and white after 3, `drew` is {0, 2} and the answer lists 2, then 0. Hidden
    // elements stay hidden in `prefix`, so indexes keep matching the snapshot.
    for (size_t i = 1; i < snap.elements.size(); ++i) {
        if (snap.elements[i].hidden) continue;
        prefix.elements[i].hidden = false;
        uint32_t c = pixel(render::render_gauge(prefix, *g.bitmaps));
        if (c != colour) drew.push_back(static_cast<int>(i));
        colour = c;
    }
    char rgb[8];
    snprintf(rgb, sizeof rgb, "#%06X", colour);
    j.member("gauge", snap.gauge_name).member("gx", lx).member("gy", ly).member("colour", rgb);
    const sim::ModuleDescription& d = modules_[static_cast<size_t>(gauge)];
    j.key("elements").begin_array();  // the one that drew the pixel first, then those beneath
    for (auto it = drew.rbegin(); it != drew.rend(); ++it) {
        const host::ElementState& e = snap.elements[static_cast<size_t>(*it)];
        j.begin_object();
        j.member("index", e.index).member("kind", element_kind_name(e.record.type)).member("hidden", e.hidden);
        if (e.record.type == ELEMENT_NEEDLE) j.member("needle", e.result);
        if (e.record.type == ELEMENT_ICON) j.member("picture", e.picture);
        if (e.record.type == ELEMENT_STRING)
            j.member("text", e.text).member("colour", sim::rgb_text(e.text_color));
        j.key("variables").begin_array();
        // At most three sources are read, whatever count the record gives.
        for (int v = 0; v < e.record.var_count && v < 3; ++v)
            j.begin_array().value(e.record.tokens[v]).number(e.source_values[v]).end_array();
        j.end_array();
        if (static_cast<size_t>(*it) < d.elements.size()) {
            // A copy of the module's description cut down to this one element makes
            // describe_text() describe it alone. The first line is then dropped; without a
            // newline, npos + 1 wraps to 0 and the whole text stays.
            sim::ModuleDescription one = d;
            one.elements = {d.elements[static_cast<size_t>(*it)]};
            std::string text = sim::describe_text(one);
            j.member("description", text.substr(text.find('\n') + 1));
        }
        j.end_object();
    }
    j.end_array();
    j.end_object();
    return j.str();
}

// ---- live rebuilds --------------------------------------------------------------------------

void Simulator::on_backend_change(std::function<void()> listener) {
    // build() reads the listener under the same mutex. Registering makes no call for the backend
    // already shown; shown_backend() tells that.
    std::lock_guard<std::mutex> lock(mutex_);
    backend_listener_ = std::move(listener);
}

// Posted without waiting: the watcher never waits for the simulator, and none of this is
// done once the server stops.
void Simulator::post_live(std::function<void()> fn) {
    try {
        post([this, fn = std::move(fn)] {
            // The loop runs tasks without a catch, so an exception has to end here. The outer try
            // is for another case: post() refusing on the caller's thread once the server stops.
            try {
                fn();
            } catch (const std::exception& e) {
                fprintf(stderr, "gaugeview serve: %s\n", e.what());
            }
        });
    } catch (const Refused&) {
    }
}

namespace {

// Wall-clock time, because steady_clock has no fixed starting point a page could turn into a date.
double unix_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void Simulator::live_watching(const std::vector<std::string>& folders, bool builds_gau) {
    // The arguments are captured by value, since the task may run after the caller's own are gone.
    post_live([this, folders, builds_gau] {
        live_.watching = true;
        live_.builds_gau = builds_gau;
        live_.folders = folders;
        live_.state = "watching";
        if (panel_) publish();
    });
}

void Simulator::live_building(const std::vector<std::string>& modules, const std::string& what) {
    post_live([this, modules, what] {
        // `failed` and `failure` are left alone, so the page can go on showing the last failure
        // until this build ends.
        live_.state = "building";
        live_.modules = modules;
        live_.what = what;
        if (panel_) publish();
    });
}

void Simulator::live_failed(const LiveFailure& failure) {
    post_live([this, failure] {
        live_.state = "failed";
        live_.modules = failure.modules;
        live_.failure = failure;
        live_.failed = true;
        live_.build_seconds = failure.seconds;
        live_.at = unix_seconds();
        // Failed builds count as well as good ones, so the page notices a second failure even when
        // its text is the same.
        ++live_.count;
        if (panel_) publish();
    });
}

void Simulator::live_built(Backend b, const std::vector<std::string>& modules, double seconds) {
    post_live([this, b, modules, seconds] {
        live_.modules = modules;
        live_.build_seconds = seconds;
        live_.at = unix_seconds();
        ++live_.count;
        if (b != backend_ || !panel_) {  // the other backend is shown: it loaded the new files itself
            live_.state = "watching";
            live_.failed = false;
            if (panel_) publish();
            return;
        }
        auto started = Clock::now();
        std::vector<sim::ModuleDescription> described;
        std::unique_ptr<sim::Panel> fresh;
        try {
            // Loaded while the old panel is still in place: if this throws, only the live state
            // changes and the gauges shown carry on.
            fresh = make_panel(b, described);
        } catch (const std::exception& e) {
            live_.state = "failed";
            live_.failed = true;
            live_.failure = LiveFailure{modules, seconds, std::string("the rebuilt gauges cannot be loaded: ") + e.what(), {}, ""};
            publish();
            return;
        }
        // teardown() clears modules_, so the new descriptions may be moved in only after it, and
        // the catching up needs the new panel in panel_. The reload time covers both loading and
        // catching up.
        teardown();
        panel_ = std::move(fresh);
        modules_ = std::move(described);
        timeline_.catch_up(Clock::now());
        live_.state = "reloaded";
        live_.failed = false;
        live_.reload_seconds = std::chrono::duration<double>(Clock::now() - started).count();
        publish();
    });
}

// Takes no lock: of the simulator's members it reads only files_, which is const.
std::string Simulator::meta() const {
    base::Json j;
    j.begin_object();
    j.key("controls").begin_array();
    for (const sim::Input* in : controls()) {
        j.begin_object();
        j.member("name", in->name).member("token", in->token).member("unit", in->unit).member("meaning", in->meaning);
        j.member("gauge", in->gauge).member("low", in->low).member("high", in->high).member("step", in->step);
        j.key("detents").begin_array();
        // Given in the control's unit, as raw times unit_per_raw, while the simulator itself keeps
        // raw values.
        for (const sim::Detent& d : in->detents) j.begin_array().value(d.name).number(d.raw * in->unit_per_raw).end_array();
        j.end_array();
        j.end_object();
    }
    j.end_array();
    sim::Scenario flight = sim::builtin_flight();
    j.key("presets").begin_array();
    for (const sim::KeyMoment& m : flight.key_moments()) {
        sim::ScenarioSample s = flight.sample(m.time);
        j.begin_object().member("time", m.time).member("caption", m.caption);
        j.key("values").begin_object();
        for (const sim::Input* in : controls()) {
            // A control the flight does not set at this moment is reported as raw 0.
            double raw = 0;
            if (in->block_word()) {
                for (const auto& [block, word] : s.words)
                    if (block == in->block) raw = word;
            } else {
                for (const auto& [token, v] : s.variables)
                    if (token == in->token) raw = v;
            }
            j.member(in->name, value_text(*in, raw));
        }
        j.end_object().end_object();
    }
    j.end_array();
    j.key("gauges").begin_array();
    for (const registry::Gauge* g : registry::gauges()) j.value(g->module);
    j.end_array();
    j.key("backends").begin_array();
    for (Backend b : {Backend::Native, Backend::Emulated}) {
        const BackendFiles& f = files_[static_cast<int>(b)];
        j.begin_object().member("name", backend_name(b)).member("ok", f.missing.empty()).member("why", f.missing);
        j.key("files").begin_array();
        for (const GaugeFiles& g : f.gauges) j.value(g.module);
        j.end_array().end_object();
    }
    j.end_array();
    j.end_object();
    return j.str();
}

}  // namespace webbench
