// The panel host's lifecycle, services and snapshot; see panel_host.h.
#include "host/panel_host.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/text.h"

#include "contract/gauge.h"

namespace host {

namespace {
// Drives one gauge module through its routines and keeps, per element, what its callback last
// returned. The constructor reads the module's records and flattens the element tree into parallel
// vectors; a position in that order is the index shared by the records, results and called flags.
// Lifecycle methods call into the module through the backend, and the module's service calls come
// back as the list, mouse and variable methods. An update walks the order, refreshes variables and
// stores callback results, which a snapshot then combines with fields read live from module
// memory. The limit below bounds both the text buffer's allocation and its later reading.
constexpr int kMaxTextChars = 1023;
}  // namespace

const char* routine_name(Routine r) {
    switch (r) {
    case Routine::Entry: return "entry";
    case Routine::ModuleInit: return "module_init";
    case Routine::ModuleDeinit: return "module_deinit";
    case Routine::Query: return "query";
    case Routine::Install: return "install";
    case Routine::Initialize: return "initialize";
    case Routine::Update: return "update";
    case Routine::Generate: return "generate";
    case Routine::Draw: return "draw";
    case Routine::Kill: return "kill";
    }
    return "?";
}

int icon_picture(double result, int32_t picture_count) {
    // Written as a negated comparison because NaN fails every ordering test; a plain result < 0.0
    // would let NaN through to the cast.
    if (!(result >= 0.0) || picture_count <= 0) return -1;  // negative or NaN: nothing
    // Clamping before the cast also keeps huge results out of the int conversion, which would be
    // undefined. With 4 pictures, 2.9 gives 2, and 4.0 or 1e300 gives 3.
    if (result >= static_cast<double>(picture_count)) return picture_count - 1;
    return static_cast<int>(result);
}

// The variable table is held by reference and must outlive the host. Construction throws
// std::runtime_error when the module has no header, an empty element list or a tree that
// walk_tree() refuses.
PanelHost::PanelHost(std::unique_ptr<ModuleBackend> backend, VariableTable& vars)
    : backend_(std::move(backend)), vars_(vars) {
    module_ = backend_->read_module();
    if (module_.header == 0) throw std::runtime_error(backend_->describe() + ": no gauge header");
    auto list = backend_->read_list(module_.elements, MAX_LIST_ENTRIES);
    if (list.empty()) throw std::runtime_error(backend_->describe() + ": empty element list");
    top_ = list.front();
    walk_tree();
    // Sized only after the walk, since both vectors are indexed by drawing position.
    results_.assign(order_.size(), 0.0);
    called_.assign(order_.size(), 0);
}

// Runs neither Kill nor ModuleDeinit itself; a caller that wants them calls stop() and unload()
// first.
PanelHost::~PanelHost() = default;

void PanelHost::record(const char* op, std::initializer_list<uint64_t> args) {
    if (logging_) log_.push_back({op, std::vector<uint64_t>(args)});
}

// Each routine returns before next() is asked again, so the log entries of service calls made
// inside a routine come before the entry of the following routine.
void ModuleBackend::run_routines(RoutineRun& run) {
    RoutineCall c;
    while (run.next(c)) call_routine(c.routine, c.address, c.arg);
}

// The routine's address, after logging the call; 0 for a null routine, which is not called.
Ref PanelHost::routine_to_call(Routine r, uint32_t arg) {
    Ref address = 0;
    switch (r) {
    // The entry routine has no address in the module's records, so 0 here does not mean absent;
    // call() exempts it from its null test for that reason.
    case Routine::Entry: address = 0; break;
    case Routine::ModuleInit: address = module_.module_init; break;
    case Routine::ModuleDeinit: address = module_.module_deinit; break;
    // Query maps to index 0, so the enumerators from Query to Kill must stay consecutive and in
    // the order of the routine addresses in the gauge header.
    default: address = module_.routines[static_cast<int>(r) - static_cast<int>(Routine::Query)];
    }
    if (logging_) log_.push_back({std::string("routine:") + routine_name(r), {arg}});
    return address;
}

void PanelHost::call(Routine r, uint32_t arg) {
    Ref address = routine_to_call(r, arg);
    if (r != Routine::Entry && address == 0) return;  // a null routine is not called
    backend_->call_routine(r, address, arg);
}

// The routines of a step, each logged and, when null, left out as call() does it.
struct PanelHost::StepRun final : RoutineRun {
    PanelHost& host;
    uint32_t phase;
    int index = 0;
    StepRun(PanelHost& h, uint32_t p) : host(h), phase(p) {}

    // The index advances before the null test, so a null routine is passed over within the same
    // call. With no Generate routine, the first call yields Update, the second Draw, and the third
    // returns false.
    bool next(RoutineCall& c) override {
        static const Routine kStep[] = {Routine::Update, Routine::Generate, Routine::Draw};
        while (index < 3) {
            Routine r = kStep[index++];
            uint32_t arg = r == Routine::Generate ? phase : 0;
            Ref address = host.routine_to_call(r, arg);
            if (address == 0) continue;
            c = {r, address, arg};
            return true;
        }
        return false;
    }
};

void PanelHost::load() {
    call(Routine::Entry, 1);  // reason: process attach
    // Attached before module_init runs, so that services the module calls from there on have a
    // host to reach.
    backend_->attach(this);
    call(Routine::ModuleInit);
    loaded_ = true;
}

void PanelHost::start(uint32_t install_arg) {
    call(Routine::Query);
    call(Routine::Install, install_arg);
    call(Routine::Initialize);
}

void PanelHost::step(uint32_t phase) {
    // Lives on the stack and is lent by reference, so the backend must be done with it when
    // run_routines() returns.
    StepRun run(*this, phase);
    backend_->run_routines(run);
}

void PanelHost::stop() { call(Routine::Kill); }

void PanelHost::unload() {
    call(Routine::ModuleDeinit);
    loaded_ = false;
}

// The element tree in drawing order: each element, then the elements of its child list. The
// host walks it once; a tree it could not walk as the panel system does is refused: an element
// listed twice (a cycle, when it lists one of the elements above it), or a tree deeper or
// larger than the limits.
void PanelHost::walk_tree() {
    // One list being walked and the position of its next entry. An explicit stack of these
    // replaces recursion, so a deep tree costs heap rather than call stack.
    struct Level {
        std::vector<Ref> list;
        size_t next = 0;
    };
    std::vector<Level> levels;
    // While a list is being walked, this holds one entry fewer than the stack of levels, because
    // the top list has no parent element.
    std::vector<size_t> above;  // positions of the elements whose child lists are being walked
    std::map<Ref, size_t> position;
    auto name = [&](size_t i) {
        return "element " + std::to_string(i) + " (" + element_kind_name(records_[i].type) + ") at " +
               base::hex(order_[i]);
    };
    auto refuse = [&](const std::string& why) { throw std::runtime_error(backend_->describe() + ": " + why); };
    levels.push_back({backend_->read_list(module_.elements, MAX_LIST_ENTRIES)});
    while (!levels.empty()) {
        if (levels.back().next == levels.back().list.size()) {
            levels.pop_back();
            // The parent leaves together with its child list; the top list has none, hence the
            // test.
            if (!above.empty()) above.pop_back();
            continue;
        }
        Ref e = levels.back().list[levels.back().next++];
        // The list that names `e`, for a refusal.
        auto lister = [&] { return above.empty() ? std::string("the gauge's element list") : name(above.back()) + "'s child list"; };
        // Looked up before the element is read or its children followed, which is what makes a
        // cyclic tree end. If the earlier occurrence is still among the ancestors it is a cycle,
        // otherwise two lists share the element.
        if (auto seen = position.find(e); seen != position.end()) {
            bool cycle = std::find(above.begin(), above.end(), seen->second) != above.end();
            refuse(lister() + " names " + name(seen->second) + (cycle ? ", which holds it: a cycle in the element tree"
                                                                    : " again, which another list holds already"));
        }
        // The 4096th element is still accepted; the next one is refused before its record is read.
        if (order_.size() == kMaxElements)
            refuse(lister() + " names an element past the limit of " + std::to_string(kMaxElements) + " elements a gauge may have");
        // Taken before the push, so the size equals the index the element is about to get.
        position[e] = order_.size();
        order_.push_back(e);
        records_.push_back(backend_->read_element(e));
        if (records_.back().children == 0) continue;
        // The size of the ancestor stack is the element's depth below the top. At depth 1022
        // children are still allowed and fill level 1024; an element at depth 1023 with a non-null
        // child list is refused, even if that list is empty.
        if (above.size() + 1 >= kMaxTreeDepth)
            refuse(name(order_.size() - 1) + " has children " + std::to_string(kMaxTreeDepth) +
                   " levels below the top, past the limit of the element tree's depth");
        above.push_back(order_.size() - 1);
        // The child list goes on top of the stack and is finished before the parent's siblings. If
        // A lists B and C, and B lists D, the order becomes A, B, D, C.
        levels.push_back({backend_->read_list(records_.back().children, MAX_LIST_ENTRIES)});
    }
}

void PanelHost::list_query(Ref top) { record("list_query", {top}); }

// Covers the whole walked tree whatever top is passed; top and arg are only logged. Images and
// buffers are allocated once per element, so a repeated install reuses them and just stores their
// addresses in the elements again.
void PanelHost::list_install(Ref top, uint32_t arg) {
    record("list_install", {top, arg});
    for (size_t i = 0; i < order_.size(); ++i) {
        Ref e = order_[i];
        const ElementRecord& rec = records_[i];
        if (rec.type == ELEMENT_STATIC_IMAGE && images_.find(e) == images_.end()) {
            Ref image = backend_->allocate(HOST_IMAGE_RECORD_BYTES);
            // The image record: resource id of the bitmap, then host-owned words.
            int32_t id = rec.resource_id;
            backend_->write_bytes(image, &id, sizeof id);
            images_[e] = image;
        }
        if (rec.type == ELEMENT_STATIC_IMAGE) backend_->set_image(e, images_[e]);
        if (rec.type == ELEMENT_STRING) {
            if (buffers_.find(e) == buffers_.end()) {
                // A max_chars of -1 gives a one-byte buffer, 20 gives 21 bytes, and 5000 is cut to
                // 1023 characters plus the ending zero, 1024 bytes.
                int chars = rec.max_chars < 0 ? 0 : rec.max_chars > kMaxTextChars ? kMaxTextChars
                                                                               : rec.max_chars;
                buffers_[e] = backend_->allocate(static_cast<size_t>(chars) + 1);
            }
            backend_->set_text_buffer(e, buffers_[e]);
        }
    }
}

void PanelHost::list_initialize(Ref top) { record("list_initialize", {top}); }

// Each result is handed back before the next call is fetched; UpdateRun depends on this, as it
// remembers just one pending element.
void ModuleBackend::run_callbacks(std::unique_ptr<CallbackRun> run) {
    CallbackCall c;
    while (run->next(c))
        run->result(c.text ? call_text_callback(c.element, c.callback, c.value)
                           : call_var_callback(c.element, c.callback, c.source));
}

// Every element's variables are refreshed and its callback called, in drawing order, also
// for elements whose tokens are all 0.
struct PanelHost::UpdateRun final : CallbackRun {
    PanelHost& host;
    size_t index = 0;    // the next element
    size_t calling = 0;  // the element whose callback runs
    explicit UpdateRun(PanelHost& h) : host(h) {}

    bool next(CallbackCall& c) override {
        while (index < host.order_.size()) {
            size_t i = index++;
            const ElementRecord& rec = host.records_[i];
            if (rec.type != ELEMENT_NEEDLE && rec.type != ELEMENT_STRING && rec.type != ELEMENT_ICON)
                continue;  // static images: nothing
            // Done before the callback test, so an element without a callback still gets fresh
            // values. Values are fetched as each element's turn comes, not all at the start of the
            // update.
            for (int v = 0; v < rec.var_count; ++v)
                host.backend_->set_var_value(rec.vars[v], host.vars_.get(rec.tokens[v]));
            if (rec.callback == 0) continue;
            if (host.logging_) host.record("callback", {rec.ref});
            c.element = rec.ref;
            c.callback = rec.callback;
            c.text = rec.type == ELEMENT_STRING;
            c.source = rec.vars[0];
            // Text callbacks take the first variable's value, read back from the module's record;
            // the other kinds get the record's address in source instead.
            c.value = c.text ? host.backend_->var_value(rec.vars[0]) : 0.0;
            calling = i;
            return true;
        }
        // Reached when the elements run out, so only a pass carried to its end is counted. Asking
        // again after false would count it twice.
        ++host.updates_;
        return false;
    }

    void result(double value) override {
        host.results_[calling] = value;
        host.called_[calling] = 1;
    }
};

// The called flags are cleared but the results are kept, so an element whose callback does not run
// still shows its earlier result with called false.
void PanelHost::list_update(Ref top) {
    record("list_update", {top});
    called_.assign(order_.size(), 0);
    // The run is on the heap and owned by the backend, so it does not depend on this stack frame;
    // it does refer to the host, which must outlive it.
    backend_->run_callbacks(std::make_unique<UpdateRun>(*this));
}

void PanelHost::list_generate(Ref top, uint32_t phase) { record("list_generate", {top, phase}); }
void PanelHost::list_plot(Ref top) { record("list_plot", {top}); }
void PanelHost::list_kill(Ref top) { record("list_kill", {top}); }

// Leaves the registered flag as it was; only mouse_register() sets it.
void PanelHost::mouse_install(Ref first, Ref gauge, Ref image_plus_4) {
    record("mouse_install", {first, gauge, image_plus_4});
    mouse_.first = first;
    mouse_.gauge = gauge;
    mouse_.image_arg = image_plus_4;
}

void PanelHost::mouse_register(Ref first, Ref gauge) {
    record("mouse_register", {first, gauge});
    mouse_.first = first;
    mouse_.gauge = gauge;
    mouse_.registered = true;
}

void PanelHost::mouse_unregister(Ref first, Ref gauge) {
    record("mouse_unregister", {first, gauge});
    // A pair that differs from the remembered one is logged but changes nothing.
    if (first == mouse_.first && gauge == mouse_.gauge) mouse_.registered = false;
}

// Binding stores the variable's current value, so a free-standing record holds a real
// value from the start rather than 0.
void PanelHost::var_initialize(Ref var) {
    record("var_initialize", {var});
    if (var) backend_->set_var_value(var, vars_.get(backend_->var_token(var)));
}

// Refreshes the value on request, between updates too. A null reference is logged and otherwise
// ignored.
void PanelHost::var_lookup(Ref var) {
    record("var_lookup", {var});
    if (var) backend_->set_var_value(var, vars_.get(backend_->var_token(var)));
}

// Needs st.record filled in already, as snapshot_into() does, because the element's type and
// variable references come from there.
void PanelHost::fill_state(size_t index, ElementState& st) const {
    Ref e = order_[index];
    st.flags = backend_->flags(e);
    st.hidden = (st.flags & ELEMENT_HIDDEN) != 0;
    st.result = results_[index];
    st.called = called_[index] != 0;
    if (st.record.type == ELEMENT_ICON) st.picture = st.called ? icon_picture(st.result, st.record.picture_count) : -1;
    if (st.record.type == ELEMENT_STRING) {
        Ref buf = backend_->text_buffer(e);
        // The same clamp as in list_install(), so the read stays within the size allocated there.
        int chars = st.record.max_chars < 0 ? 0 : st.record.max_chars > kMaxTextChars ? kMaxTextChars : st.record.max_chars;
        if (buf) st.text = backend_->read_string(buf, static_cast<size_t>(chars) + 1);
        else st.text.clear();
        st.text_color = backend_->text_color(e);
    }
    for (int i = 0; i < st.record.var_count; ++i) st.source_values[i] = backend_->var_value(st.record.vars[i]);
}

void PanelHost::snapshot_into(Snapshot& s) const {
    bool same = s.elements.size() == order_.size();
    // Matches element references in order; one difference or another count rebuilds the indexes
    // and records from the host's copies.
    for (size_t i = 0; same && i < order_.size(); ++i) same = s.elements[i].record.ref == order_[i];
    if (!same) {
        s.elements.assign(order_.size(), ElementState{});
        for (size_t i = 0; i < order_.size(); ++i) {
            s.elements[i].index = static_cast<int>(i);
            s.elements[i].record = records_[i];
        }
    }
    s.gauge_name = module_.name;
    s.update_count = updates_;
    for (size_t i = 0; i < order_.size(); ++i) fill_state(i, s.elements[i]);
}

// Starts from an empty snapshot, which never matches because the constructor refuses an empty
// element list, so the records are always copied.
Snapshot PanelHost::snapshot() const {
    Snapshot s;
    snapshot_into(s);
    return s;
}

}  // namespace host
