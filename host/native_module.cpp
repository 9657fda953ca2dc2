// Native backend: see native_module.h.
#include "host/native_module.h"

#include <dlfcn.h>
#include <string.h>

#include <stdexcept>

#include "contract/gauge.h"
#include "host/panel_host.h"
#include "host/record_decoder.h"

namespace host {

namespace {

// The host whose module is running: service calls from the module land here. Set for the
// duration of every call into a module (calls nest: routine, list_update, callback).
thread_local PanelHost* g_current = nullptr;

// Scoped setter for g_current that remembers the previous host rather than resetting to null,
// because calls nest. If a routine calls list_update and that runs another routine, the inner
// guard puts back the outer routine's host when it ends, so later service calls still find it.
// Being a destructor, the restore also happens when an exception unwinds the call.
struct CurrentHost {
    PanelHost* saved;
    explicit CurrentHost(PanelHost* h) : saved(g_current) { g_current = h; }
    ~CurrentHost() { g_current = saved; }
};

// Gives the host set by the innermost CurrentHost on this thread. Since g_current is thread_local,
// a service call from a thread the module started itself finds null and throws, even while a
// routine is running elsewhere.
PanelHost& cur() {
    if (!g_current) throw std::logic_error("host service called outside a host call");
    return *g_current;
}

// R and P are inverse casts: in this backend a Ref is simply the address in this process. Neither
// checks for null.
Ref R(const void* p) { return reinterpret_cast<Ref>(p); }

// The service table holds plain function pointers with no room for a host object, so each
// forwarder finds its host through cur() and passes its pointers on as Refs.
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

// The module's records are this process's own memory.
struct NativeBytes {
    void read(Ref a, void* out, size_t n) const { memcpy(out, P<const void>(a), n); }
    void write(Ref a, const void* data, size_t n) const { memcpy(P<void>(a), data, n); }
    // Reads at most max_bytes, so an unterminated buffer is cut rather than overrun: "ABCDEF" with
    // a limit of 4 gives "ABCD". The address must not be null.
    std::string read_string(Ref a, size_t max_bytes) const {
        const char* p = P<const char>(a);
        return std::string(p, strnlen(p, max_bytes));
    }
};

// Backend for a module loaded as a shared object. Records are read and written in place through
// records_, while module code is entered only under a CurrentHost guard. attach must come before
// any routine or callback, since host_ is null until then and a service call would throw.
class NativeModule final : public ModuleBackend {
public:
    explicit NativeModule(const std::string& path) : path_(path) {
        // RTLD_NOW makes an unresolved function fail here instead of in the middle of a later
        // call. RTLD_LOCAL keeps this module's symbols from satisfying lookups by others, which
        // matters because every module exports the same two names.
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) throw std::runtime_error("cannot load gauge module " + path + ": " + dlerror());
        linkage_ = static_cast<Linkage*>(dlsym(handle_, "Linkage"));
        imports_ = static_cast<ImportTable*>(dlsym(handle_, "ImportTable"));
        if (!linkage_ || !imports_) {
            // The destructor doesn't run for an object whose constructor throws, so the handle has
            // to be closed here.
            dlclose(handle_);
            throw std::runtime_error(path + " is not a gauge module: it must export Linkage and ImportTable");
        }
        services_ = std::make_unique<HostServices>();
        // Slots not assigned below stay null.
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
        // Loading the same file twice yields the same image, so another NativeModule may have put
        // its own table in this entry. The pointer is cleared only if it is still ours; otherwise
        // the other instance would lose its services.
        if (imports_ && imports_->entries[0].services == services_.get()) imports_->entries[0].services = nullptr;
        // Members are destroyed after this body, so the service table and the allocated blocks
        // still exist while the module's own finalizers run.
        dlclose(handle_);
    }

    std::string describe() const override { return path_; }

    void attach(PanelHost* host) override {
        host_ = host;
        // imports_ points at the module's exported object, not a copy, so the module sees this
        // write directly.
        imports_->entries[0].services = services_.get();
    }

    ModuleRecords read_module() override { return records_.module(R(linkage_), R(imports_)); }
    std::vector<Ref> read_list(Ref list, size_t max_entries) override { return records_.list(list, max_entries); }
    ElementRecord read_element(Ref e) override { return records_.element(e); }
    std::vector<MouseRec> read_mouse_list(Ref first, size_t max_entries) override {
        return records_.mouse_list(first, max_entries);
    }

    uint32_t flags(Ref e) override { return records_.flags(e); }
    Ref image(Ref e) override { return records_.image(e); }
    void set_image(Ref e, Ref image) override { records_.set_image(e, image); }
    Ref text_buffer(Ref e) override { return records_.text_buffer(e); }
    void set_text_buffer(Ref e, Ref b) override { records_.set_text_buffer(e, b); }
    uint32_t text_color(Ref e) override { return records_.text_color(e); }
    int32_t var_token(Ref v) override { return records_.var_token(v); }
    double var_value(Ref v) override { return records_.var_value(v); }
    void set_var_value(Ref v, double value) override { records_.set_var_value(v, value); }

    // Each block is its own allocation of exactly the size asked, so that the sanitizers
    // see a write one byte past a text buffer.
    Ref allocate(size_t bytes) override {
        // Blocks live until this object is destroyed; there is no single release. When the vector
        // grows it moves the owning pointers, not the memory, so Refs handed out earlier stay
        // valid.
        blocks_.push_back(std::make_unique<uint8_t[]>(bytes));
        memset(blocks_.back().get(), 0, bytes);
        return R(blocks_.back().get());
    }
    std::string read_string(Ref a, size_t max_bytes) override { return NativeBytes{}.read_string(a, max_bytes); }
    std::vector<uint8_t> read_bytes(Ref a, size_t n) override {
        const uint8_t* p = P<const uint8_t>(a);
        return std::vector<uint8_t>(p, p + n);
    }
    void write_bytes(Ref a, const void* data, size_t n) override { memcpy(P<void>(a), data, n); }

    // The first Ref is ignored: the native callback receives only the source variable. The guard
    // lets it use host services while it computes its value.
    double call_var_callback(Ref, Ref cb, Ref source) override {
        CurrentHost g(host_);
        return reinterpret_cast<VarCallback>(cb)(P<ModuleVar>(source));
    }
    double call_text_callback(Ref, Ref cb, double value) override {
        CurrentHost g(host_);
        return reinterpret_cast<TextCallback>(cb)(value);
    }
    // The routine kind decides the signature used for the call, so it must match the function
    // really found at address. Install and Generate receive arg; for the others it is dropped.
    // Entry returns before address is used.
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
    RecordDecoder<NativeBytes> records_{native_layout(), NativeBytes{}};
};

}  // namespace

// Throws std::runtime_error if the file can't be loaded or lacks either export. The result still
// needs attach before its routines run.
std::unique_ptr<ModuleBackend> load_native_module(const std::string& path) {
    return std::make_unique<NativeModule>(path);
}

}  // namespace host
