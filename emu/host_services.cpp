// The host service table of the emulated module: one host stub per slot, each routed to the
// panel host the module is attached to.
#include "emu/emulated_module_impl.h"

#include <functional>

#include "contract/layout32.h"
#include "host/panel_host.h"

namespace emu {

using host::PanelHost;
namespace L = layout32;

void EmulatedModule::attach(PanelHost* host) {
    host_ = host;
    w32(imports_ + L::import_table::services, services_);
}

PanelHost& EmulatedModule::host() {
    if (!host_) throw EmuError(path_ + ": a host service was called before the host attached the module");
    return *host_;
}

void EmulatedModule::make_services() {
    services_ = emu_->allocate(L::services::bytes);
    Emulator* e = emu_.get();
    struct Slot {
        uint32_t offset;
        const char* name;
        uint16_t words;
        std::function<void()> serve;
    };
    const Slot slots[] = {
        {L::services::list_query, "list_query", 1, [this, e] { host().list_query(e->stub_arg(0)); }},
        {L::services::list_install, "list_install", 2, [this, e] { host().list_install(e->stub_arg(0), e->stub_arg(1)); }},
        {L::services::list_initialize, "list_initialize", 1, [this, e] { host().list_initialize(e->stub_arg(0)); }},
        {L::services::list_update, "list_update", 1, [this, e] { host().list_update(e->stub_arg(0)); }},
        {L::services::list_generate, "list_generate", 2, [this, e] { host().list_generate(e->stub_arg(0), e->stub_arg(1)); }},
        {L::services::list_plot, "list_plot", 1, [this, e] { host().list_plot(e->stub_arg(0)); }},
        {L::services::list_kill, "list_kill", 1, [this, e] { host().list_kill(e->stub_arg(0)); }},
        {L::services::mouse_install, "mouse_install", 3,
         [this, e] { host().mouse_install(e->stub_arg(0), e->stub_arg(1), e->stub_arg(2)); }},
        {L::services::mouse_register, "mouse_register", 2, [this, e] { host().mouse_register(e->stub_arg(0), e->stub_arg(1)); }},
        {L::services::mouse_unregister, "mouse_unregister", 2, [this, e] { host().mouse_unregister(e->stub_arg(0), e->stub_arg(1)); }},
        {L::services::var_initialize, "var_initialize", 1, [this, e] { host().var_initialize(e->stub_arg(0)); }},
        {L::services::var_lookup, "var_lookup", 1, [this, e] { host().var_lookup(e->stub_arg(0)); }},
    };
    for (const Slot& s : slots) {
        auto serve = s.serve;
        uint32_t stub = emu_->add_stub(s.name, static_cast<uint16_t>(4 * s.words), [serve] {
            serve();
            return 0u;
        });
        w32(services_ + s.offset, stub);
    }
}

}  // namespace emu
