// Calls of the emulated module's routines and element callbacks, each named for messages,
// checked by the machine and followed by a look at the host's guard bytes.
#include "emu/emulated_module_impl.h"

#include <string.h>

#include "contract/layout32.h"
#include "host/panel_host.h"

namespace emu {

using host::Ref;
using host::Routine;
namespace L = layout32;
using base::hex;

double EmulatedModule::call_var_callback(Ref element, Ref cb, Ref source) {
    return call_callback(element, cb, {U(source)});
}

double EmulatedModule::call_text_callback(Ref element, Ref cb, double value) {
    uint32_t w[2];
    memcpy(w, &value, 8);
    return call_callback(element, cb, {w[0], w[1]});
}

// A callback: its stack words, one result on the x87 stack, the element's write policy.
double EmulatedModule::call_callback(Ref element, Ref cb, std::vector<uint32_t> args) {
    Emulator::Call c;
    c.what = callback_name(element, cb);
    c.address = U(cb);
    c.args = std::move(args);
    c.fpu_results = 1;
    c.policy = &callback_policy(element);
    double r = emu_->call(c).st0;
    check_guards(c.what);
    return r;
}

void EmulatedModule::call_routine(Routine r, Ref address, uint32_t arg) {
    Emulator::Call c;
    c.policy = &routine_policy();
    switch (r) {
    case Routine::Entry:
        if (pe_.entry_rva() == 0) return;
        c.what = "library entry routine";
        c.address = base_ + pe_.entry_rva();
        c.args = {base_, arg, 0};
        break;
    case Routine::Install:
    case Routine::Generate:
        c.what = std::string("routine ") + routine_name(r);
        c.address = U(address);
        c.args = {arg};
        break;
    default:
        c.what = std::string("routine ") + routine_name(r);
        c.address = U(address);
        break;
    }
    Emulator::Result res = emu_->call(c);
    if (r == Routine::Entry && res.eax != 1)
        throw EmuError("library entry routine returned " + std::to_string(res.eax) + ", not 1");
    check_guards(c.what);
}

std::string EmulatedModule::callback_name(Ref element, Ref cb) {
    int index = element_index(element);
    int32_t type = records_.type(element);
    std::string name = "callback " + hex(cb);
    auto it = names_.find(U(cb));
    if (it != names_.end()) name = "callback " + it->second;
    return name + " of element " + std::to_string(index) + " (" + element_kind_name(type) + ")";
}

int EmulatedModule::element_index(Ref element) {
    if (index_.empty() && host_)
        for (Ref e : host_->walk()) index_[e] = static_cast<int>(index_.size());
    auto it = index_.find(element);
    return it == index_.end() ? -1 : it->second;
}

}  // namespace emu
