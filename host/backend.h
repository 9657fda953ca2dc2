// The element-access interface between the panel host and a loaded gauge module. The host's
// services, lifecycle and snapshot are written once against it; a backend knows how the
// module's records are laid out (native C++ records, or 32-bit records in emulated memory)
// and how to call into the module.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "contract/gauge.h"

namespace host {

// Address of a record as the module sees it: a native pointer or a 32-bit emulated address.
using Ref = uint64_t;

class PanelHost;

enum class Routine { Entry, ModuleInit, ModuleDeinit, Query, Install, Initialize, Update,
                     Generate, Draw, Kill };
const char* routine_name(Routine r);

struct PointRec {
    int32_t x = 0, y = 0;
    double value = 0;
};

struct FailureRec {
    int32_t key = 0, action = 0, reserved = 0;
};

// Every module-set field of one element, read from its record.
struct ElementRecord {
    Ref ref = 0;
    int32_t type = -1;                 // ElementKind
    int32_t resource_id = 0;
    int32_t x = 0, y = 0;              // position
    int32_t origin_x = 0, origin_y = 0;
    Ref gauge = 0, children = 0, failures = 0;
    uint32_t flags = 0, special_flags = 0, reserved = 0;
    Ref callback = 0;
    int var_count = 0;                 // 1 for needles and icons, 3 for strings
    Ref vars[3] = {0, 0, 0};           // addresses of the ModuleVar records
    int32_t tokens[3] = {0, 0, 0};
    // needle
    int32_t position_x_copy = 0, point_count = 0, max_step = 0;
    Ref points_ref = 0;
    std::vector<PointRec> points;
    // string
    int32_t width = 0, height = 0;
    uint32_t text_color = 0, background_color = 0, highlight_color = 0;
    std::string font_face;
    int32_t font_weight = 0, font_charset = 0, max_chars = 0;
    uint32_t text_flags = 0;
    // icon
    int32_t picture_count = 0;
    std::vector<FailureRec> failure_list;
};

struct MouseRec {
    int32_t rect_type = 0, box[4] = {0, 0, 0, 0}, cursor = 0, help_id = 0;
    uint32_t mouse_flags = 0, event_id = 0;
    Ref handler = 0, handler_data = 0;
};

struct ModuleRecords {
    uint32_t module_id = 0;
    Ref module_init = 0, module_deinit = 0;
    uint32_t linkage_unnamed[3] = {0, 0, 0};
    std::vector<Ref> gauge_headers;
    uint32_t import_entry_id[2] = {0, 0};
    Ref import_services[2] = {0, 0};
    // the first gauge header
    Ref header = 0;
    uint32_t version = 0;
    std::string name;
    Ref elements = 0;
    Ref routines[7] = {};  // query, install, initialize, update, generate, draw, kill
    int32_t default_size = 0;
    bool header_zero_words = true;  // the unnamed words of the header are all 0
};

// How the host calls one routine of the module.
struct RoutineCall {
    Routine routine = Routine::Update;
    Ref address = 0;
    uint32_t arg = 0;
};

// Routines the host calls one after another (a step: update, generate, draw): next() says
// which comes next, false when none is left.
class RoutineRun {
public:
    virtual ~RoutineRun() = default;
    virtual bool next(RoutineCall& call) = 0;
};

// How the host calls one element's callback.
struct CallbackCall {
    Ref element = 0, callback = 0;
    bool text = false;  // a string's callback, given `value`; else a needle's or icon's, given `source`
    Ref source = 0;
    double value = 0;
};

// The element callbacks of one update, in drawing order, as the host runs them: next()
// refreshes the variables of the next element that has a callback and says how to call it
// (false when none is left, and the update is done); result() takes what it returned.
class CallbackRun {
public:
    virtual ~CallbackRun() = default;
    virtual bool next(CallbackCall& call) = 0;
    virtual void result(double value) = 0;
};

class ModuleBackend {
public:
    virtual ~ModuleBackend() = default;
    virtual std::string describe() const = 0;

    // Called once by the host: make the service table that routes to `host`, and store its
    // address in the module's ImportTable.
    virtual void attach(PanelHost* host) = 0;

    virtual ModuleRecords read_module() = 0;
    virtual std::vector<Ref> read_list(Ref list, size_t max_entries) = 0;  // until a null entry
    virtual ElementRecord read_element(Ref e) = 0;
    virtual std::vector<MouseRec> read_mouse_list(Ref first, size_t max_entries) = 0;

    virtual uint32_t flags(Ref e) = 0;
    virtual Ref image(Ref e) = 0;
    virtual void set_image(Ref e, Ref image) = 0;
    virtual Ref text_buffer(Ref e) = 0;
    virtual void set_text_buffer(Ref e, Ref buffer) = 0;
    virtual uint32_t text_color(Ref e) = 0;
    virtual int32_t var_token(Ref var) = 0;
    virtual double var_value(Ref var) = 0;
    virtual void set_var_value(Ref var, double value) = 0;

    // Host memory the module can address (text buffers, image records), zero-filled.
    virtual Ref allocate(size_t bytes) = 0;
    virtual std::string read_string(Ref address, size_t max_bytes) = 0;
    virtual std::vector<uint8_t> read_bytes(Ref address, size_t n) = 0;
    virtual void write_bytes(Ref address, const void* data, size_t n) = 0;

    virtual double call_var_callback(Ref element, Ref callback, Ref source) = 0;
    virtual double call_text_callback(Ref element, Ref callback, double value) = 0;
    virtual void call_routine(Routine r, Ref address, uint32_t arg) = 0;

    // Calls the routines of `run` one after another, as call_routine calls each; the
    // emulated backend runs them as one emulation.
    virtual void run_routines(RoutineRun& run);

    // Runs the callbacks of `run`, each after the one before has returned. This one calls
    // them here, one by one; the emulated backend, asked from inside the module's call of
    // the host, runs them as module code once that call of the host returns: the host does
    // nothing after asking but what next() and result() do.
    virtual void run_callbacks(std::unique_ptr<CallbackRun> run);
};

}  // namespace host
