// The host service table of the emulated module: one host stub per slot, each routed to the
// panel host the module is attached to.
#include "emu/emulated_module_impl.h"

#include <functional>

#include "contract/layout32.h"
#include "host/panel_host.h"

namespace emu {

using base::hex;
using host::PanelHost;
using host::Ref;
namespace L = layout32;

void EmulatedModule::attach(PanelHost* host) {
    host_ = host;
    w32(imports_ + L::import_table::services, services_);
}

PanelHost& EmulatedModule::host() {
    if (!host_) throw EmuError(path_ + ": a host service was called before the host attached the module");
    return *host_;
}

// The arguments of a service call, judged before the host acts on them. Element-list
// services act on an element of this gauge's own tree; inside an element callback only
// var_lookup may be called (the memo of a module-level variable), as the panel system is
// then walking the list itself.
void EmulatedModule::check_service(const char* service, Ref element, ServiceKind kind) {
    host();  // attached: the entry routine calls no service
    const WritePolicy* running = emu_->running_policy();
    bool in_callback = running && running != &routine_policy_;
    if (in_callback && kind != kLookup)
        throw EmuError(emu_->who() + ": called " + service + " (" + hex(element) +
                       ") from inside an element callback, where the panel system allows only var_lookup");
    if (kind == kElementList && element_index(element) < 0)
        throw EmuError(emu_->who() + ": called " + service + " with " + hex(element) +
                       ", which is no element of this gauge's tree");
}

void EmulatedModule::make_services() {
    services_ = emu_->allocate(L::services::bytes);
    Emulator* e = emu_.get();
    struct Slot {
        uint32_t offset;
        const char* name;
        uint16_t words;
        std::function<void(const char*)> serve;  // given its name
    };
    auto list = [this, e](void (PanelHost::*op)(Ref)) {
        return [this, e, op](const char* name) {
            check_service(name, e->stub_arg(0), kElementList);
            (host().*op)(e->stub_arg(0));
        };
    };
    auto list2 = [this, e](void (PanelHost::*op)(Ref, uint32_t)) {
        return [this, e, op](const char* name) {
            check_service(name, e->stub_arg(0), kElementList);
            (host().*op)(e->stub_arg(0), e->stub_arg(1));
        };
    };
    // A mouse list of this gauge: its own header, and a list the host can read whole.
    auto mouse = [this, e](const char* name) {
        check_service(name, e->stub_arg(0), kMouse);
        if (e->stub_arg(1) != host().module().header)
            throw EmuError(e->who() + ": called " + name + " with the gauge header " + hex(e->stub_arg(1)) +
                           ", which is not this gauge's (" + hex(host().module().header) + ")");
        read_mouse_list(e->stub_arg(0), MAX_LIST_ENTRIES);
    };
    // A variable record the host reads the token of and writes the value into, where the
    // module itself could write it.
    auto var = [this, e](void (PanelHost::*op)(Ref), ServiceKind kind) {
        return [this, e, op, kind](const char* name) {
            uint32_t v = e->stub_arg(0);
            check_service(name, v, kind);
            if (!v) throw EmuError(e->who() + ": called " + name + " with a null variable record");
            e->check_write(v + L::module_var::value, 8, name);
            (host().*op)(v);
        };
    };
    const Slot slots[] = {
        {L::services::list_query, "list_query", 1, list(&PanelHost::list_query)},
        {L::services::list_install, "list_install", 2, list2(&PanelHost::list_install)},
        {L::services::list_initialize, "list_initialize", 1, list(&PanelHost::list_initialize)},
        {L::services::list_update, "list_update", 1, list(&PanelHost::list_update)},
        {L::services::list_generate, "list_generate", 2, list2(&PanelHost::list_generate)},
        {L::services::list_plot, "list_plot", 1, list(&PanelHost::list_plot)},
        {L::services::list_kill, "list_kill", 1, list(&PanelHost::list_kill)},
        {L::services::mouse_install, "mouse_install", 3,
         [this, e, mouse](const char* name) {
             mouse(name);
             host().mouse_install(e->stub_arg(0), e->stub_arg(1), e->stub_arg(2));
         }},
        {L::services::mouse_register, "mouse_register", 2,
         [this, e, mouse](const char* name) {
             mouse(name);
             host().mouse_register(e->stub_arg(0), e->stub_arg(1));
         }},
        {L::services::mouse_unregister, "mouse_unregister", 2,
         [this, e, mouse](const char* name) {
             mouse(name);
             host().mouse_unregister(e->stub_arg(0), e->stub_arg(1));
         }},
        {L::services::var_initialize, "var_initialize", 1, var(&PanelHost::var_initialize, kVariable)},
        {L::services::var_lookup, "var_lookup", 1, var(&PanelHost::var_lookup, kLookup)},
    };
    for (const Slot& s : slots) {
        auto serve = s.serve;
        const char* name = s.name;
        uint32_t stub = emu_->add_stub(s.name, static_cast<uint16_t>(4 * s.words), [e, serve, name, words = s.words] {
            try {
                serve(name);
            } catch (const EmuError& x) {
                // A record the host cannot read, named with the call that gave it.
                std::string m = x.what();
                if (m.rfind(e->who(), 0) == 0) throw;
                std::string args;
                for (uint16_t i = 0; i < words; ++i) args += (i ? ", " : "") + hex(e->stub_arg(i));
                throw EmuError(e->who() + ": " + name + "(" + args + "): " + m);
            }
            return 0u;
        });
        w32(services_ + s.offset, stub);
    }
}

}  // namespace emu
