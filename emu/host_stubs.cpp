// Host routines at stub addresses: module code calls them through its import slots and the
// host service table, and the block hook serves them; see emu_machine.h.
#include "emu/emu_machine.h"

#include <unicorn/unicorn.h>

#include "base/text.h"
#include "emu/machine_layout.h"

namespace emu {

using base::hex;

uint32_t Emulator::add_stub(const std::string& name, uint16_t pop_bytes, StubFn serve) {
    if ((stubs_.size() + 1) * kStubSpacing > kStubSize) throw EmuError("too many host stubs");
    uint32_t address = kStubBase + static_cast<uint32_t>(stubs_.size()) * kStubSpacing;
    // The stub holds "ret pop_bytes": the hook serves the routine, the stub returns.
    uint8_t code[3] = {0xC2, static_cast<uint8_t>(pop_bytes), static_cast<uint8_t>(pop_bytes >> 8)};
    write(address, code, sizeof code);  // through the emulator once it has translated stubs
    stubs_.push_back({name, pop_bytes, std::move(serve)});
    return address;
}

uint32_t Emulator::stub_args_address() const { return serving_esp_ + 4; }
uint32_t Emulator::stub_arg(int i) const { return read32(serving_esp_ + 4 + 4 * static_cast<uint32_t>(i)); }

void Emulator::charge(uint64_t instructions, const std::string& by) {
    all_instructions_ += instructions;
    if (all_instructions_ > instruction_budget)
        throw EmuError(who() + ": " + by + ": the run has executed its whole budget of " +
                       std::to_string(instruction_budget) + " instructions, the host's work for it counted (--budget raises it)");
    if (frame_count_ && all_instructions_ - top_frame().start_all > instruction_limit)
        throw EmuError(top_frame().what + ": " + by + ": ran more than " + std::to_string(instruction_limit) +
                       " instructions without returning, the host's work for it counted (runaway code)");
}

const WritePolicy* Emulator::running_policy() const { return frame_count_ ? top_frame().policy : nullptr; }

void Emulator::retire_stubs(size_t first, size_t count) {
    for (size_t i = first; i < first + count && i < stubs_.size(); ++i) {
        std::string name = stubs_[i].name;
        stubs_[i].serve = [name]() -> uint32_t {
            throw EmuError("called " + name + " of a module that has been unloaded");
        };
    }
}

void Emulator::chain_calls(NextCall next, CallDone done) {
    if (!serving_stub()) throw EmuError("calls chained outside a host routine");
    if (asked_) throw EmuError("calls chained twice by one host routine");
    asked_ = std::make_unique<Chain>();
    asked_->next = std::move(next);
    asked_->done = std::move(done);
}

// Module code reached a stub: one instruction of the run, as the call instruction that got
// there; the host routine runs with the stack as the call left it, its result goes to EAX
// and the stub's `ret pop_bytes` returns to the caller (or the calls the routine asked for
// run first; see chain_calls).
void Emulator::on_stub(uint32_t address) {
    if (++all_instructions_ > instruction_budget) {
        fail(who() + ": the run has executed its whole budget of " + std::to_string(instruction_budget) +
             " instructions (--budget raises it), eip " + hex(address));
        return;
    }
    if (!frame_count_) return;
    const Frame& f = top_frame();
    if (all_instructions_ - f.start_all > instruction_limit) {
        fail(f.what + ": ran more than " + std::to_string(instruction_limit) +
             " instructions without returning (runaway code), eip " + hex(address));
        return;
    }
    uint32_t index = (address - kStubBase) / kStubSpacing;
    if ((address - kStubBase) % kStubSpacing || index >= stubs_.size()) {
        fail(f.what + ": jumped into the host at " + hex(address) + ", which is no host routine");
        return;
    }
    if (segments_watched_ || exact) try {  // the host's code runs with the segments the call was given
            check_segments_kept(f, f.what, &stubs_[index].name);
        } catch (...) {
            fail(std::current_exception());
            return;
        }
    uint32_t esp = 0;
    uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
    uint32_t saved = serving_esp_;
    std::unique_ptr<Chain> outer = std::move(asked_);
    serving_esp_ = esp;
    try {
        read32(esp);  // the return address, which the stub's `ret` takes
        uint32_t eax = stubs_[index].serve();
        serving_esp_ = saved;
        std::unique_ptr<Chain> chain = std::move(asked_);
        asked_ = std::move(outer);
        if (chain) {
            chain->stub_result = eax;
            chain->stub_esp = esp;
            chain->pop_bytes = stubs_[index].pop_bytes;
            keep_caller(*chain);
            chains_.push_back(std::move(chain));
            next_in_chain(stubs_[index].pop_bytes, false);  // through the stub's own `ret`
            return;
        }
        uc_reg_write(uc_, UC_X86_REG_EAX, &eax);
    } catch (...) {
        serving_esp_ = saved;
        asked_ = std::move(outer);
        fail(std::current_exception());
    }
}

}  // namespace emu
