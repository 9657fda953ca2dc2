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
    Emulator::Call c;
    callback_call({element, cb, false, source, 0.0}, c);
    double r = emu_->call(c).st0;
    check_guards(c.what);
    return r;
}

double EmulatedModule::call_text_callback(Ref element, Ref cb, double value) {
    Emulator::Call c;
    callback_call({element, cb, true, 0, value}, c);
    double r = emu_->call(c).st0;
    check_guards(c.what);
    return r;
}

// A callback: its stack words (the source's address, or the value's two words), one result
// on the x87 stack, the element's write policy.
void EmulatedModule::callback_call(const host::CallbackCall& cc, Emulator::Call& c) {
    const ElementCalls& calls = element_calls(cc.element, cc.callback);
    c.what = calls.name;
    c.address = U(cc.callback);
    if (cc.text) {
        uint32_t w[2];
        memcpy(w, &cc.value, 8);
        c.args = {w[0], w[1]};
    } else {
        c.args = {U(cc.source)};
    }
    c.fpu_results = 1;
    c.policy = &calls.policy;
}

// Asked by the host's list_update, served for module code that called it: the callbacks
// run as module code when list_update returns, each checked as call_var_callback checks it.
void EmulatedModule::run_callbacks(std::unique_ptr<host::CallbackRun> run) {
    if (!emu_->serving_stub()) {
        ModuleBackend::run_callbacks(std::move(run));
        return;
    }
    struct Running {
        std::unique_ptr<host::CallbackRun> run;
        host::CallbackCall call;  // the callback running
    };
    auto r = std::make_shared<Running>();
    r->run = std::move(run);
    emu_->chain_calls(
        [this, r](Emulator::Call& c) {
            if (!r->run->next(r->call)) return false;
            callback_call(r->call, c);
            return true;
        },
        [this, r](const Emulator::Result& result) {
            if (emu_->damaged_guard()) check_guards(element_calls(r->call.element, r->call.callback).name);
            r->run->result(result.st0);
        });
}

// A routine: its argument words, no result on the x87 stack, the routine policy. False for
// a library entry routine the file does not have.
bool EmulatedModule::routine_call(Routine r, Ref address, uint32_t arg, Emulator::Call& c) {
    c.policy = &routine_policy();
    c.fpu_results = 0;
    switch (r) {
    case Routine::Entry:
        if (pe_.entry_rva() == 0) return false;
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
        c.args.clear();
        break;
    }
    return true;
}

void EmulatedModule::routine_done(Routine r, const Emulator::Result& res, const std::string& what) {
    if (r == Routine::Entry && res.eax != 1)
        throw EmuError("library entry routine returned " + std::to_string(res.eax) + ", not 1");
    check_guards(what);
}

// Windows runs the routines of the TLS directory before the entry routine, with its
// arguments (the module, the reason, 0) and no result; each is checked as the entry is.
void EmulatedModule::run_tls_callbacks(uint32_t reason) {
    const std::vector<uint32_t>& tls = pe_.tls_callbacks();
    for (size_t i = 0; i < tls.size(); ++i) {
        Emulator::Call c;
        c.address = base_ + tls[i];
        c.what = "TLS callback " + std::to_string(i) + " at " + hex(c.address);
        auto it = names_.find(c.address);
        if (it != names_.end()) c.what += " (" + it->second + ")";
        c.args = {base_, reason, 0};
        c.fpu_results = 0;
        c.policy = &routine_policy();
        emu_->call(c);
        check_guards(c.what);
    }
}

void EmulatedModule::call_routine(Routine r, Ref address, uint32_t arg) {
    if (r == Routine::Entry) run_tls_callbacks(arg);
    Emulator::Call c;
    if (!routine_call(r, address, arg, c)) return;
    routine_done(r, emu_->call(c), c.what);
}

// A step's routines as one emulation, each checked as call_routine checks it.
void EmulatedModule::run_routines(host::RoutineRun& run) {
    Routine running = Routine::Update;
    std::string what;
    emu_->call_in_turn(
        [&](Emulator::Call& c) {
            host::RoutineCall rc;
            while (run.next(rc))
                if (routine_call(rc.routine, rc.address, rc.arg, c)) {
                    running = rc.routine;
                    what = c.what;
                    return true;
                }
            return false;
        },
        [&](const Emulator::Result& res) { routine_done(running, res, what); });
}


int EmulatedModule::element_index(Ref element) {
    if (index_.empty() && host_)
        for (Ref e : host_->walk()) index_[e] = static_cast<int>(index_.size());
    auto it = index_.find(element);
    return it == index_.end() ? -1 : it->second;
}

}  // namespace emu
