// The panel host's lifecycle, services and snapshot; see panel_host.h.
#include "panel_host.h"

#include <cmath>
#include <stdexcept>

namespace host {

namespace {
constexpr uint32_t kHidden = 0x40000000u;
constexpr size_t kMaxListEntries = 64;  // a child list longer than this is a broken record
constexpr int kMaxDepth = 1024;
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
    if (!(result >= 0.0) || picture_count <= 0) return -1;  // negative or NaN: nothing
    if (result >= static_cast<double>(picture_count)) return picture_count - 1;
    return static_cast<int>(result);
}

PanelHost::PanelHost(std::unique_ptr<ModuleBackend> backend, VariableTable& vars)
    : backend_(std::move(backend)), vars_(vars) {
    module_ = backend_->read_module();
    if (module_.header == 0) throw std::runtime_error(backend_->describe() + ": no gauge header");
    auto list = backend_->read_list(module_.elements, kMaxListEntries);
    if (list.empty()) throw std::runtime_error(backend_->describe() + ": empty element list");
    top_ = list.front();
    for (Ref e : walk()) records_[e] = backend_->read_element(e);
}

PanelHost::~PanelHost() = default;

void PanelHost::record(const std::string& op, std::vector<uint64_t> args) {
    log_.push_back({op, std::move(args)});
}

void PanelHost::call(Routine r, uint32_t arg) {
    Ref address = 0;
    switch (r) {
    case Routine::Entry: address = 0; break;
    case Routine::ModuleInit: address = module_.module_init; break;
    case Routine::ModuleDeinit: address = module_.module_deinit; break;
    default: address = module_.routines[static_cast<int>(r) - static_cast<int>(Routine::Query)];
    }
    record(std::string("routine:") + routine_name(r), {arg});
    if (r != Routine::Entry && address == 0) return;  // a null routine is not called
    backend_->call_routine(r, address, arg);
}

void PanelHost::load() {
    call(Routine::Entry, 1);  // reason: process attach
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
    call(Routine::Update);
    call(Routine::Generate, phase);
    call(Routine::Draw);
}

void PanelHost::stop() { call(Routine::Kill); }

void PanelHost::unload() {
    call(Routine::ModuleDeinit);
    loaded_ = false;
}

void PanelHost::walk_from(Ref list, std::vector<Ref>& out, std::map<Ref, bool>& seen,
                          int depth) const {
    if (list == 0 || depth > kMaxDepth) return;
    for (Ref e : backend_->read_list(list, kMaxListEntries)) {
        if (seen[e]) continue;  // a cycle in the tree: visit each element once
        seen[e] = true;
        out.push_back(e);
        ElementRecord rec = backend_->read_element(e);
        walk_from(rec.children, out, seen, depth + 1);
    }
}

std::vector<Ref> PanelHost::walk() const {
    std::vector<Ref> out;
    std::map<Ref, bool> seen;
    walk_from(module_.elements, out, seen, 0);
    return out;
}

void PanelHost::list_query(Ref top) { record("list_query", {top}); }

void PanelHost::list_install(Ref top, uint32_t arg) {
    record("list_install", {top, arg});
    for (auto& [e, rec] : records_) {
        if (rec.type == 0 && images_.find(e) == images_.end()) {
            Ref image = backend_->allocate(kImageRecordBytes);
            // The image record: resource id of the bitmap, then host-owned words.
            int32_t id = rec.resource_id;
            backend_->write_bytes(image, &id, sizeof id);
            images_[e] = image;
        }
        if (rec.type == 0) backend_->set_image(e, images_[e]);
        if (rec.type == 2) {
            if (buffers_.find(e) == buffers_.end()) {
                int chars = rec.max_chars < 0 ? 0 : rec.max_chars > kMaxTextChars ? kMaxTextChars
                                                                               : rec.max_chars;
                buffers_[e] = backend_->allocate(static_cast<size_t>(chars) + 1);
            }
            backend_->set_text_buffer(e, buffers_[e]);
        }
    }
}

void PanelHost::list_initialize(Ref top) { record("list_initialize", {top}); }

void PanelHost::refresh_and_call(Ref e) {
    const ElementRecord& rec = records_.at(e);
    if (rec.type != 1 && rec.type != 2 && rec.type != 4) return;  // static images: nothing
    for (int i = 0; i < rec.var_count; ++i) backend_->set_var_value(rec.vars[i], vars_.get(rec.tokens[i]));
    if (rec.callback == 0) return;
    record("callback", {e});
    double result = rec.type == 2
                        ? backend_->call_text_callback(e, rec.callback, backend_->var_value(rec.vars[0]))
                        : backend_->call_var_callback(e, rec.callback, rec.vars[0]);
    results_[e] = result;
    called_[e] = true;
}

void PanelHost::list_update(Ref top) {
    record("list_update", {top});
    called_.clear();
    // Every element's variables are refreshed and its callback called, in drawing order,
    // also for elements whose tokens are all 0.
    for (Ref e : walk()) {
        if (records_.find(e) == records_.end()) records_[e] = backend_->read_element(e);
        refresh_and_call(e);
    }
    ++updates_;
}

void PanelHost::list_generate(Ref top, uint32_t phase) { record("list_generate", {top, phase}); }
void PanelHost::list_plot(Ref top) { record("list_plot", {top}); }
void PanelHost::list_kill(Ref top) { record("list_kill", {top}); }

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
    if (first == mouse_.first && gauge == mouse_.gauge) mouse_.registered = false;
}

// Binding stores the variable's current value, so a free-standing record holds a real
// value from the start rather than 0.
void PanelHost::var_initialize(Ref var) {
    record("var_initialize", {var});
    if (var) backend_->set_var_value(var, vars_.get(backend_->var_token(var)));
}

void PanelHost::var_lookup(Ref var) {
    record("var_lookup", {var});
    if (var) backend_->set_var_value(var, vars_.get(backend_->var_token(var)));
}

Snapshot PanelHost::snapshot() const {
    Snapshot s;
    s.gauge_name = module_.name;
    s.update_count = updates_;
    int index = 0;
    for (Ref e : walk()) {
        ElementState st;
        st.index = index++;
        auto rit = records_.find(e);
        st.record = rit != records_.end() ? rit->second : backend_->read_element(e);
        st.flags = backend_->flags(e);
        st.hidden = (st.flags & kHidden) != 0;
        auto res = results_.find(e);
        st.result = res != results_.end() ? res->second : 0.0;
        auto cl = called_.find(e);
        st.called = cl != called_.end() && cl->second;
        if (st.record.type == 4) st.picture = st.called ? icon_picture(st.result, st.record.picture_count) : -1;
        if (st.record.type == 2) {
            Ref buf = backend_->text_buffer(e);
            int chars = st.record.max_chars < 0 ? 0 : st.record.max_chars > kMaxTextChars ? kMaxTextChars : st.record.max_chars;
            if (buf) st.text = backend_->read_string(buf, static_cast<size_t>(chars) + 1);
            st.text_color = backend_->text_color(e);
        }
        for (int i = 0; i < st.record.var_count; ++i) st.source_values[i] = backend_->var_value(st.record.vars[i]);
        s.elements.push_back(std::move(st));
    }
    return s;
}

}  // namespace host
