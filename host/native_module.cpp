// Native backend: see native_module.h.
#include "host/native_module.h"

#include <dlfcn.h>
#include <string.h>

#include <stdexcept>

#include "contract/gauge.h"
#include "host/panel_host.h"

namespace host {

namespace {

// The host whose module is running: service calls from the module land here. Set for the
// duration of every call into a module (calls nest: routine, list_update, callback).
thread_local PanelHost* g_current = nullptr;

struct CurrentHost {
    PanelHost* saved;
    explicit CurrentHost(PanelHost* h) : saved(g_current) { g_current = h; }
    ~CurrentHost() { g_current = saved; }
};

PanelHost& cur() {
    if (!g_current) throw std::logic_error("host service called outside a host call");
    return *g_current;
}

Ref R(const void* p) { return reinterpret_cast<Ref>(p); }

void svc_list_query(ElementHeader* t) { cur().list_query(R(t)); }
void svc_list_install(ElementHeader* t, uint32_t a) { cur().list_install(R(t), a); }
void svc_list_initialize(ElementHeader* t) { cur().list_initialize(R(t)); }
void svc_list_update(ElementHeader* t) { cur().list_update(R(t)); }
void svc_list_generate(ElementHeader* t, uint32_t p) { cur().list_generate(R(t), p); }
void svc_list_plot(ElementHeader* t) { cur().list_plot(R(t)); }
void svc_list_kill(ElementHeader* t) { cur().list_kill(R(t)); }
void svc_mouse_install(MouseRect* m, GaugeHeader* g, void* i) { cur().mouse_install(R(m), R(g), R(i)); }
void svc_mouse_register(MouseRect* m, GaugeHeader* g) { cur().mouse_register(R(m), R(g)); }
void svc_mouse_unregister(MouseRect* m, GaugeHeader* g) { cur().mouse_unregister(R(m), R(g)); }
void svc_var_initialize(ModuleVar* v) { cur().var_initialize(R(v)); }
void svc_var_lookup(ModuleVar* v) { cur().var_lookup(R(v)); }

template <class T>
T* P(Ref r) {
    return reinterpret_cast<T*>(r);
}

class NativeModule final : public ModuleBackend {
public:
    explicit NativeModule(const std::string& path) : path_(path) {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) throw std::runtime_error("cannot load gauge module " + path + ": " + dlerror());
        linkage_ = static_cast<Linkage*>(dlsym(handle_, "Linkage"));
        imports_ = static_cast<ImportTable*>(dlsym(handle_, "ImportTable"));
        if (!linkage_ || !imports_) {
            dlclose(handle_);
            throw std::runtime_error(path + " is not a gauge module: it must export Linkage and ImportTable");
        }
        services_ = std::make_unique<HostServices>();
        memset(services_.get(), 0, sizeof(HostServices));
        services_->list_query = svc_list_query;
        services_->list_install = svc_list_install;
        services_->list_initialize = svc_list_initialize;
        services_->list_update = svc_list_update;
        services_->list_generate = svc_list_generate;
        services_->list_plot = svc_list_plot;
        services_->list_kill = svc_list_kill;
        services_->mouse_install = svc_mouse_install;
        services_->mouse_register = svc_mouse_register;
        services_->mouse_unregister = svc_mouse_unregister;
        services_->var_initialize = svc_var_initialize;
        services_->var_lookup = svc_var_lookup;
    }
    ~NativeModule() override {
        if (imports_ && imports_->entries[0].services == services_.get()) imports_->entries[0].services = nullptr;
        dlclose(handle_);
    }

    std::string describe() const override { return path_; }

    void attach(PanelHost* host) override {
        host_ = host;
        imports_->entries[0].services = services_.get();
    }

    ModuleRecords read_module() override {
        ModuleRecords m;
        m.module_id = linkage_->module_id;
        m.module_init = R(reinterpret_cast<void*>(linkage_->module_init));
        m.module_deinit = R(reinterpret_cast<void*>(linkage_->module_deinit));
        for (int i = 0; i < 3; ++i) m.linkage_unnamed[i] = linkage_->unnamed[i];
        for (int i = 0; i < 2 && linkage_->gauge_headers[i]; ++i) m.gauge_headers.push_back(R(linkage_->gauge_headers[i]));
        for (int i = 0; i < 2; ++i) {
            m.import_entry_id[i] = imports_->entries[i].entry_id;
            m.import_services[i] = R(imports_->entries[i].services);
        }
        GaugeHeader* h = linkage_->gauge_headers[0];
        if (!h) return m;
        m.header = R(h);
        m.version = h->version;
        m.name = h->name ? std::string(h->name) : std::string();
        m.elements = R(h->elements);
        void* r[7] = {reinterpret_cast<void*>(h->query), reinterpret_cast<void*>(h->install),
                      reinterpret_cast<void*>(h->initialize), reinterpret_cast<void*>(h->update),
                      reinterpret_cast<void*>(h->generate), reinterpret_cast<void*>(h->draw),
                      reinterpret_cast<void*>(h->kill)};
        for (int i = 0; i < 7; ++i) m.routines[i] = R(r[i]);
        m.default_size = h->default_size;
        m.header_zero_words = h->unnamed_40 == 0;
        for (uint32_t w : h->unnamed_48) m.header_zero_words = m.header_zero_words && w == 0;
        return m;
    }

    std::vector<Ref> read_list(Ref list, size_t max_entries) override {
        std::vector<Ref> out;
        if (!list) return out;
        auto** p = P<ElementHeader*>(list);
        for (size_t i = 0; i < max_entries && p[i]; ++i) out.push_back(R(p[i]));
        return out;
    }

    ElementRecord read_element(Ref e) override {
        ElementRecord r;
        const ElementHeader* h = P<ElementHeader>(e);
        r.ref = e;
        r.type = h->type;
        r.resource_id = h->resource_id;
        r.x = h->position.x;
        r.y = h->position.y;
        r.origin_x = h->origin.x;
        r.origin_y = h->origin.y;
        r.gauge = R(h->gauge);
        r.children = R(h->children);
        r.failures = R(h->failures);
        r.flags = h->flags;
        r.special_flags = h->special_flags;
        r.reserved = h->reserved;
        if (h->failures)
            for (const FailureRecord* f = h->failures; r.failure_list.size() < MAX_LIST_ENTRIES; ++f) {
                r.failure_list.push_back({f->key, f->action, f->reserved});
                if (f->key == 0) break;
            }
        switch (h->type) {
        case ELEMENT_NEEDLE: {
            const auto* n = P<NeedleElement>(e);
            r.callback = R(reinterpret_cast<void*>(n->callback));
            r.var_count = 1;
            r.vars[0] = R(&n->source);
            r.tokens[0] = n->source.token;
            r.position_x_copy = n->position_x_copy;
            r.point_count = n->point_count;
            r.max_step = n->max_step;
            r.points_ref = R(n->points);
            for (int i = 0; n->points && i < n->point_count && i < static_cast<int>(MAX_LIST_ENTRIES); ++i)
                r.points.push_back({n->points[i].x, n->points[i].y, n->points[i].value});
            break;
        }
        case ELEMENT_STRING: {
            const auto* s = P<StringElement>(e);
            r.callback = R(reinterpret_cast<void*>(s->callback));
            r.var_count = 3;
            for (int i = 0; i < 3; ++i) {
                r.vars[i] = R(&s->sources[i]);
                r.tokens[i] = s->sources[i].token;
            }
            r.width = s->size.x;
            r.height = s->size.y;
            r.text_color = s->text_color;
            r.background_color = s->background_color;
            r.highlight_color = s->highlight_color;
            r.font_face.assign(s->font_face, strnlen(s->font_face, sizeof s->font_face));
            r.font_weight = s->font_weight;
            r.font_charset = s->font_charset;
            r.text_flags = s->text_flags;
            r.max_chars = s->max_chars;
            break;
        }
        case ELEMENT_ICON: {
            const auto* i = P<IconElement>(e);
            r.callback = R(reinterpret_cast<void*>(i->callback));
            r.var_count = 1;
            r.vars[0] = R(&i->source);
            r.tokens[0] = i->source.token;
            r.picture_count = i->picture_count;
            break;
        }
        default: break;
        }
        return r;
    }

    std::vector<MouseRec> read_mouse_list(Ref first, size_t max_entries) override {
        std::vector<MouseRec> out;
        for (const MouseRect* m = P<MouseRect>(first); m && out.size() < max_entries; ++m) {
            MouseRec r;
            r.rect_type = m->rect_type;
            for (int i = 0; i < 4; ++i) r.box[i] = m->box[i];
            r.cursor = m->cursor;
            r.help_id = m->help_id;
            r.mouse_flags = m->mouse_flags;
            r.event_id = m->event_id;
            r.handler = R(m->handler);
            r.handler_data = R(m->handler_data);
            out.push_back(r);
            if (m->rect_type == MOUSE_END_OF_LIST) break;
        }
        return out;
    }

    uint32_t flags(Ref e) override { return P<ElementHeader>(e)->flags; }
    Ref image(Ref e) override { return R(P<StaticImageElement>(e)->image); }
    void set_image(Ref e, Ref image) override { P<StaticImageElement>(e)->image = P<void>(image); }
    Ref text_buffer(Ref e) override { return R(P<StringElement>(e)->text); }
    void set_text_buffer(Ref e, Ref b) override { P<StringElement>(e)->text = P<char>(b); }
    uint32_t text_color(Ref e) override { return P<StringElement>(e)->text_color; }
    int32_t var_token(Ref v) override { return P<ModuleVar>(v)->token; }
    double var_value(Ref v) override { return P<ModuleVar>(v)->value; }
    void set_var_value(Ref v, double value) override { P<ModuleVar>(v)->value = value; }

    // Each block is its own allocation of exactly the size asked, so that the sanitizers
    // see a write one byte past a text buffer.
    Ref allocate(size_t bytes) override {
        blocks_.push_back(std::make_unique<uint8_t[]>(bytes));
        memset(blocks_.back().get(), 0, bytes);
        return R(blocks_.back().get());
    }
    std::string read_string(Ref a, size_t max_bytes) override {
        const char* p = P<const char>(a);
        return std::string(p, strnlen(p, max_bytes));
    }
    std::vector<uint8_t> read_bytes(Ref a, size_t n) override {
        const uint8_t* p = P<const uint8_t>(a);
        return std::vector<uint8_t>(p, p + n);
    }
    void write_bytes(Ref a, const void* data, size_t n) override { memcpy(P<void>(a), data, n); }

    double call_var_callback(Ref, Ref cb, Ref source) override {
        CurrentHost g(host_);
        return reinterpret_cast<VarCallback>(cb)(P<ModuleVar>(source));
    }
    double call_text_callback(Ref, Ref cb, double value) override {
        CurrentHost g(host_);
        return reinterpret_cast<TextCallback>(cb)(value);
    }
    void call_routine(Routine r, Ref address, uint32_t arg) override {
        CurrentHost g(host_);
        switch (r) {
        case Routine::Entry: return;  // a shared object has no library entry routine
        case Routine::Install:
        case Routine::Generate: reinterpret_cast<GaugeRoutineArg>(address)(arg); return;
        default: reinterpret_cast<GaugeRoutine>(address)(); return;
        }
    }

private:
    std::string path_;
    void* handle_ = nullptr;
    Linkage* linkage_ = nullptr;
    ImportTable* imports_ = nullptr;
    std::unique_ptr<HostServices> services_;
    PanelHost* host_ = nullptr;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

}  // namespace

std::unique_ptr<ModuleBackend> load_native_module(const std::string& path) {
    return std::make_unique<NativeModule>(path);
}

}  // namespace host
