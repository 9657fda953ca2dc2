// The guards of the x86 machine: the hooks that count and check every instruction, catch
// writes outside the call's write policy, unmapped accesses, processor exceptions, port I/O
// and system calls, serve host stubs, and word the message that stops a run.
#include "emu/emu_machine.h"

#include <unicorn/unicorn.h>

#include <capstone/capstone.h>

#include <cstdio>

#include "base/text.h"
#include "emu/machine_layout.h"

namespace emu {

using base::hex;

namespace {

void hook_code(uc_engine*, uint64_t address, uint32_t, void* self) {
    static_cast<Emulator*>(self)->on_code(address);
}
bool hook_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self) {
    return static_cast<Emulator*>(self)->on_write(address, size);
}
bool hook_bad(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
    static_cast<Emulator*>(self)->on_bad_access(static_cast<int>(type), address, size);
    return false;
}
void hook_interrupt(uc_engine*, uint32_t number, void* self) { static_cast<Emulator*>(self)->on_interrupt(number); }
uint32_t hook_in(uc_engine*, uint32_t port, int, void* self) {
    static_cast<Emulator*>(self)->on_port(false, port);
    return 0;
}
void hook_out(uc_engine*, uint32_t port, int, uint32_t, void* self) { static_cast<Emulator*>(self)->on_port(true, port); }
void hook_syscall(uc_engine*, void* self) { static_cast<Emulator*>(self)->on_system_call("a system call"); }

// What a processor exception means, by vector.
const char* exception_name(uint32_t vector) {
    switch (vector) {
    case 0: return "a divide error (division by zero, or a quotient too large)";
    case 1: return "a debug trap";
    case 3: return "a breakpoint";
    case 4: return "an overflow trap";
    case 5: return "a bound range fault";
    case 6: return "an invalid instruction";
    case 7: return "a fault of the x87 unit";
    case 8: return "a double fault";
    case 10: case 11: case 12: return "a segment fault";
    case 13: return "a protection fault (a privileged instruction, or a segment or descriptor that user mode may not use)";
    case 14: return "a page fault";
    case 16: return "an x87 floating-point error";
    case 17: return "an alignment check fault";
    case 19: return "a SIMD floating-point error";
    default: return nullptr;
    }
}

}  // namespace

void Emulator::install_hooks() {
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(hook_code), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hook_write), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(hook_bad), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(hook_interrupt), this, 1, 0);
    // Port I/O and system calls reach these hooks instead of faulting in the emulator.
    uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_in), this, 1, 0, UC_X86_INS_IN);
    uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_out), this, 1, 0, UC_X86_INS_OUT);
    uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_syscall), this, 1, 0, UC_X86_INS_SYSCALL);
    uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_syscall), this, 1, 0, UC_X86_INS_SYSENTER);
}

void Emulator::fail(const std::string& message) {
    if (!pending_) pending_ = std::make_exception_ptr(EmuError(message));
    uc_emu_stop(uc_);
}

void Emulator::fail(std::exception_ptr e) {
    if (!pending_) pending_ = e;
    uc_emu_stop(uc_);
}

std::string Emulator::where() const {
    uint32_t eip = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    return "eip " + hex(eip);
}

std::string Emulator::describe(uint32_t a) const {
    for (const Block& b : blocks_) {
        if (a >= b.address && a < b.address + b.size) return "host memory block " + hex(b.address);
        if (a >= b.address + b.size && a < b.address + b.size + kGuardBytes)
            return "the guard bytes after host memory block " + hex(b.address);
    }
    for (const Region& r : regions_)
        if (a >= r.base && a - r.base < r.size) return r.name;
    return "unmapped memory";
}

void Emulator::on_code(uint64_t address) {
    if (pending_) {
        uc_emu_stop(uc_);
        return;
    }
    last_code_ = static_cast<uint32_t>(address);
    if (++all_instructions_ > instruction_budget) {
        fail(who() + ": the run has executed its whole budget of " + std::to_string(instruction_budget) +
             " instructions (--budget raises it), " + where());
        return;
    }
    for (const EmuRange& m : modules_)
        if (address >= m.begin && address < m.end) {
            ++module_instructions_;
            if (profile) ++profile_counts[static_cast<uint32_t>(address)];
            check_x87(address);
            break;
        }
    if (frames_.empty()) return;
    Frame& f = *frames_.back();
    if (all_instructions_ - f.start_all > instruction_limit) {
        fail(f.what + ": ran more than " + std::to_string(instruction_limit) +
             " instructions without returning (runaway code), " + where());
        return;
    }
    if (address >= kExitBase && address < kExitBase + kExitSize && address != f.exit) {
        fail(f.what + ": returned to " + hex(address) + ", not to its caller");
        return;
    }
    if (address < kStubBase || address >= kStubBase + kStubSize) return;
    uint32_t index = static_cast<uint32_t>(address - kStubBase) / kStubSpacing;
    if ((address - kStubBase) % kStubSpacing || index >= stubs_.size()) {
        fail(f.what + ": jumped into the host at " + hex(address) + ", which is no host routine");
        return;
    }
    uint32_t esp = 0;
    uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
    uint32_t saved = serving_esp_;
    serving_esp_ = esp;
    try {
        uint32_t ret = read32(esp);
        uint32_t eax = stubs_[index].serve();
        uint32_t new_esp = esp + 4 + stubs_[index].pop_bytes;
        uc_reg_write(uc_, UC_X86_REG_EAX, &eax);
        uc_reg_write(uc_, UC_X86_REG_ESP, &new_esp);
        uc_reg_write(uc_, UC_X86_REG_EIP, &ret);
    } catch (...) {
        fail(std::current_exception());
    }
    serving_esp_ = saved;
}

bool Emulator::write_allowed(const Frame& f, uint32_t a, uint32_t n, std::string* why) const {
    if (!f.policy) return true;
    for (const EmuRange& r : f.policy->own)
        if (r.contains(a, n)) return true;
    for (const EmuRange& r : f.policy->own)
        if (r.overlaps(a, n)) {
            *why = r.name + " and past its end";
            return false;
        }
    for (const EmuRange& r : f.policy->forbidden)
        if (r.overlaps(a, n)) {
            *why = r.name + (a >= r.begin ? " at offset " + hex(a - r.begin) : std::string());
            return false;
        }
    if (a >= kStackBase && n <= f.esp0 - a && a < f.esp0) return true;  // its own stack
    for (const EmuRange& r : f.policy->allowed)
        if (r.contains(a, n)) return true;
    if (a >= f.esp0 && a < kStackBase + kStackSize) *why = "the stack of its caller";
    else *why = describe(a);
    return false;
}

bool Emulator::on_write(uint64_t address, int size) {
    if (frames_.empty() || pending_) return true;
    const Frame& f = *frames_.back();
    std::string why;
    if (!write_allowed(f, static_cast<uint32_t>(address), static_cast<uint32_t>(size), &why))
        fail(f.what + ": wrote " + std::to_string(size) + " bytes at " + hex(address) + ", in " + why +
             ", " + where());
    return true;
}

void Emulator::check_write(uint32_t address, uint32_t n, const std::string& by) const {
    if (frames_.empty()) return;
    const Frame& f = *frames_.back();
    std::string why;
    if (!write_allowed(f, address, n, &why))
        throw EmuError(f.what + ": " + by + " wrote " + std::to_string(n) + " bytes at " + hex(address) +
                       ", reaching into " + why);
}

std::string Emulator::who() const { return frames_.empty() ? std::string("module code") : frames_.back()->what; }

std::string Emulator::instruction_at(uint32_t address) const {
    uint8_t code[15];
    size_t n = 0;
    while (n < sizeof code && uc_mem_read(uc_, address + n, code + n, 1) == UC_ERR_OK) ++n;
    std::string text;
    csh cs;
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &cs) == CS_ERR_OK) {
        cs_insn* insn = nullptr;
        size_t count = cs_disasm(cs, code, n, address, 1, &insn);
        if (count > 0) {
            text = insn[0].mnemonic;
            if (insn[0].op_str[0]) text += std::string(" ") + insn[0].op_str;
            cs_free(insn, count);
        }
        cs_close(&cs);
    }
    if (text.empty()) {  // not an instruction the disassembler knows: its bytes
        char b[4];
        for (size_t i = 0; i < n && i < 4; ++i) {
            snprintf(b, sizeof b, "%02x", code[i]);
            text += (i ? " " : "") + std::string(b);
        }
        text = "bytes " + text;
    }
    return text;
}

void Emulator::on_interrupt(uint32_t number) {
    const char* name = exception_name(number);
    std::string why = name ? name : "software interrupt " + hex(number) + ", a call into the system that no gauge makes";
    fail(who() + ": executed '" + instruction_at(last_code_) + "' at " + hex(last_code_) + ": " + why +
         ", which stops a gauge on Windows (it runs in user mode)");
}

void Emulator::on_port(bool out, uint32_t port) {
    fail(who() + ": executed '" + instruction_at(last_code_) + "' at " + hex(last_code_) + ": an I/O instruction (" +
         (out ? "output to" : "input from") + " port " + hex(port) +
         "), a protection fault in user mode, which stops a gauge on Windows");
}

void Emulator::on_system_call(const char* kind) {
    fail(who() + ": executed '" + instruction_at(last_code_) + "' at " + hex(last_code_) + ": " + kind +
         ", which no gauge makes and which stops a gauge on Windows");
}

void Emulator::on_bad_access(int type, uint64_t address, int size) {
    const char* what = "accessed";
    switch (type) {
    case UC_MEM_READ_UNMAPPED: what = "read unmapped memory"; break;
    case UC_MEM_WRITE_UNMAPPED: what = "wrote unmapped memory"; break;
    case UC_MEM_FETCH_UNMAPPED: what = "jumped to unmapped memory"; break;
    case UC_MEM_WRITE_PROT: what = "wrote read-only memory"; break;
    case UC_MEM_READ_PROT: what = "read protected memory"; break;
    case UC_MEM_FETCH_PROT: what = "jumped to memory that is not code"; break;
    default: break;
    }
    std::string who = frames_.empty() ? std::string("module code") : frames_.back()->what;
    fail(who + ": " + what + " (" + std::to_string(size) + " bytes at " + hex(address) + ", " +
         describe(static_cast<uint32_t>(address)) + "), " + where());
}

}  // namespace emu
