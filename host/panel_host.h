// The panel host: a stand-in for the simulator's panel system. It drives one gauge module
// through its lifecycle, serves the module's calls to the host service table, refreshes
// variables, runs the element callbacks and records what every element shows.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <initializer_list>
#include <vector>

#include "host/backend.h"
#include "host/variables.h"

namespace host {

// One host service call, or one call of the host into the module.
struct LogEntry {
    std::string op;               // service name, "callback", or "routine:<name>"
    std::vector<uint64_t> args;   // the call's arguments as the module passed them
};

// What one element shows after an update.
struct ElementState {
    int index = 0;               // position in the drawing order, root 0
    ElementRecord record;        // the element's declared fields
    uint32_t flags = 0;          // as the last callback left them
    bool hidden = false;         // ELEMENT_HIDDEN set
    bool called = false;         // its callback ran in the last update
    double result = 0;           // the callback's last result
    int picture = -1;            // icons: picture shown, -1 for none
    std::string text;            // strings: buffer contents
    uint32_t text_color = 0;     // strings
    double source_values[3] = {0, 0, 0};  // ModuleVar values after the callback
};

struct Snapshot {
    std::string gauge_name;
    uint64_t update_count = 0;
    std::vector<ElementState> elements;  // drawing order

    const ElementState& at(int index) const { return elements.at(static_cast<size_t>(index)); }
};

// The picture an icon result selects: negative (or NaN) none, at or beyond the picture count
// the last picture.
int icon_picture(double result, int32_t picture_count);

class PanelHost {
public:
    // The element tree a gauge may have, far above any gauge's (ours hold 45 and 13 elements,
    // each list holding one): elements in all, and levels from the top element down.
    static constexpr size_t kMaxElements = 4096;
    static constexpr size_t kMaxTreeDepth = 1024;

    PanelHost(std::unique_ptr<ModuleBackend> backend, VariableTable& vars);
    ~PanelHost();
    PanelHost(const PanelHost&) = delete;
    PanelHost& operator=(const PanelHost&) = delete;

    // Lifecycle in the host's order.
    void load();                         // entry routine, service table, module_init
    void start(uint32_t install_arg = 0);  // query, install, initialize
    void step(uint32_t phase = 0);       // update, generate, draw
    void stop();                         // kill
    void unload();                       // module_deinit
    // One routine alone, for tests that drive the order themselves.
    void call(Routine r, uint32_t arg = 0);

    ModuleBackend& backend() { return *backend_; }
    VariableTable& variables() { return vars_; }
    const ModuleRecords& module() const { return module_; }
    Ref top() const { return top_; }

    // The elements from the top one in drawing order (root first, children after). The
    // tree is the module's static data, so it is walked once, when the host is made.
    const std::vector<Ref>& walk() const { return order_; }
    Snapshot snapshot() const;
    // The same, into a snapshot kept from an earlier call: only what callbacks change is
    // read again, so a host that draws every update does not copy the records each time.
    void snapshot_into(Snapshot& s) const;

    const std::vector<LogEntry>& log() const { return log_; }
    void clear_log() { log_.clear(); }
    // The call log is for tests; a long run (a flight, a soak) turns it off.
    void set_logging(bool on) { logging_ = on; }

    struct MouseRegistration {
        Ref first = 0, gauge = 0, image_arg = 0;
        bool registered = false;
    };
    const MouseRegistration& mouse() const { return mouse_; }

    // Service operations, called by the backend's service table.
    void list_query(Ref top);
    void list_install(Ref top, uint32_t arg);
    void list_initialize(Ref top);
    void list_update(Ref top);
    void list_generate(Ref top, uint32_t phase);
    void list_plot(Ref top);
    void list_kill(Ref top);
    void mouse_install(Ref first, Ref gauge, Ref image_plus_4);
    void mouse_register(Ref first, Ref gauge);
    void mouse_unregister(Ref first, Ref gauge);
    void var_initialize(Ref var);
    void var_lookup(Ref var);

private:
    // Nothing is built while the log is off: a long run or a fuzzer allocates nothing per call.
    void record(const char* op, std::initializer_list<uint64_t> args);
    void walk_tree();
    struct UpdateRun;
    struct StepRun;
    Ref routine_to_call(Routine r, uint32_t arg);
    void fill_state(size_t index, ElementState& st) const;

    std::unique_ptr<ModuleBackend> backend_;
    VariableTable& vars_;
    ModuleRecords module_;
    Ref top_ = 0;
    std::vector<LogEntry> log_;
    MouseRegistration mouse_;
    std::vector<Ref> order_;                 // drawing order
    std::vector<ElementRecord> records_;     // declared fields, read once, in drawing order
    std::vector<double> results_;            // last callback result, in drawing order
    std::vector<char> called_;               // callback ran in the last update
    bool logging_ = true;
    std::map<Ref, Ref> images_;              // static image -> host image record
    std::map<Ref, Ref> buffers_;             // string -> host text buffer
    uint64_t updates_ = 0;
    bool loaded_ = false;
};

}  // namespace host
