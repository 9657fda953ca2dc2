// Calls into module code, each checked against the 32-bit Windows callee-pops convention;
// see Emulator::call.
#include "emu/emu_machine.h"

#include <string.h>

#include <unicorn/unicorn.h>

#include <iterator>

#include "base/text.h"
#include "emu/machine_layout.h"
#include "emu/x87_rules.h"

namespace emu {

using base::hex;

namespace {

const int kSavedRegs[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                          UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP,
                          UC_X86_REG_EIP, UC_X86_REG_EFLAGS};

}  // namespace

Emulator::Result Emulator::call(const Call& c) {
    const int d = depth();
    if (d >= kMaxDepth) throw EmuError(c.what + ": calls nested too deeply");

    // The caller's machine state, put back after a nested call.
    uint32_t saved[std::size(kSavedRegs)] = {};
    uint16_t saved_fpu[3] = {};
    uint8_t saved_fp[8][10] = {};
    if (d > 0) {
        for (size_t i = 0; i < std::size(kSavedRegs); ++i) uc_reg_read(uc_, kSavedRegs[i], &saved[i]);
        uc_reg_read(uc_, UC_X86_REG_FPSW, &saved_fpu[0]);
        uc_reg_read(uc_, UC_X86_REG_FPCW, &saved_fpu[1]);
        uc_reg_read(uc_, UC_X86_REG_FPTAG, &saved_fpu[2]);
        for (int i = 0; i < 8; ++i) uc_reg_read(uc_, UC_X86_REG_FP0 + i, saved_fp[i]);
    }
    struct Restore {
        Emulator* e;
        int d;
        uint32_t* regs;
        uint16_t* fpu;
        uint8_t (*fp)[10];
        ~Restore() {
            if (d == 0) return;
            for (size_t i = 0; i < std::size(kSavedRegs); ++i) uc_reg_write(e->uc_, kSavedRegs[i], &regs[i]);
            uc_reg_write(e->uc_, UC_X86_REG_FPCW, &fpu[1]);
            uc_reg_write(e->uc_, UC_X86_REG_FPTAG, &fpu[2]);
            uc_reg_write(e->uc_, UC_X86_REG_FPSW, &fpu[0]);
            for (int i = 0; i < 8; ++i) uc_reg_write(e->uc_, UC_X86_REG_FP0 + i, fp[i]);
        }
    } restore{this, d, saved, saved_fpu, saved_fp};

    // A call from the host starts from user mode as set up: segments, privilege level and
    // the processor's exception state, whatever an earlier call left.
    if (d == 0 && uc_context_restore(uc_, static_cast<uc_context*>(user_mode_)) != UC_ERR_OK)
        throw EmuError(c.what + ": cannot reset the x86 emulator");
    uint32_t esp0 = d == 0 ? kStackTop : ((saved[7] - 256) & ~15u);
    uint32_t arg_bytes = static_cast<uint32_t>(c.args.size()) * 4;
    if (esp0 < kStackBase + 0x10000 + arg_bytes) throw EmuError(c.what + ": emulated stack exhausted");
    uint32_t sp = esp0 - arg_bytes;
    if (!c.args.empty()) write(sp, c.args.data(), arg_bytes);
    sp -= 4;
    uint32_t exit = kExitBase + static_cast<uint32_t>(d) * 16;
    write(sp, &exit, 4);

    const int callee_saved[] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
    const char* callee_saved_names[] = {"EBX", "ESI", "EDI", "EBP"};
    for (int i = 0; i < 4; ++i) {
        uint32_t v = sentinel(i, d);
        uc_reg_write(uc_, callee_saved[i], &v);
    }
    uint32_t scratch = 0xCCCCCCCCu, eflags = 0x202;
    uc_reg_write(uc_, UC_X86_REG_EAX, &scratch);
    uc_reg_write(uc_, UC_X86_REG_ECX, &scratch);
    uc_reg_write(uc_, UC_X86_REG_EDX, &scratch);
    uc_reg_write(uc_, UC_X86_REG_ESP, &sp);
    uc_reg_write(uc_, UC_X86_REG_EFLAGS, &eflags);
    uint16_t fpsw = 0, fptag = 0xFFFF, fpcw = fpu_control;
    uc_reg_write(uc_, UC_X86_REG_FPCW, &fpcw);
    uc_reg_write(uc_, UC_X86_REG_FPSW, &fpsw);
    uc_reg_write(uc_, UC_X86_REG_FPTAG, &fptag);

    if (d == 0) pending_ = nullptr;
    auto frame = std::make_unique<Frame>();
    frame->what = c.what;
    frame->exit = exit;
    frame->esp0 = esp0;
    frame->policy = c.policy;
    frame->start_all = all_instructions_;
    frame->start_module = module_instructions_;
    frames_.push_back(std::move(frame));
    struct Pop {
        Emulator* e;
        ~Pop() { e->frames_.pop_back(); }
    } pop{this};
    uint64_t start_module = module_instructions_;

    uc_err err = uc_emu_start(uc_, c.address, exit, 0, 0);
    if (pending_) {
        std::exception_ptr p = pending_;
        pending_ = nullptr;
        std::rethrow_exception(p);
    }
    if (err == UC_ERR_INSN_INVALID)
        throw EmuError(c.what + ": executed '" + instruction_at(last_code_) + "' at " + hex(last_code_) +
                       ": an invalid instruction, which stops a gauge on Windows");
    if (err != UC_ERR_OK) throw EmuError(c.what + ": " + uc_strerror(err) + ", " + where());
    uint32_t eip = 0, esp = 0, eax = 0, fl = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    if (eip != exit) throw EmuError(c.what + ": stopped at " + hex(eip) + " before returning");

    uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
    if (esp != esp0) {
        int64_t popped = int64_t(esp) - int64_t(sp) - 4;
        throw EmuError(c.what + ": removed " + std::to_string(popped) + " argument bytes from the stack, expected " +
                       std::to_string(arg_bytes) + " (the callee pops its arguments)");
    }
    for (int i = 0; i < 4; ++i) {
        uint32_t v = 0;
        uc_reg_read(uc_, callee_saved[i], &v);
        if (v != sentinel(i, d))
            throw EmuError(c.what + ": did not keep " + callee_saved_names[i] + " (" + hex(sentinel(i, d)) +
                           " on entry, " + hex(v) + " on return)");
    }
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &fl);
    if (fl & 0x400) throw EmuError(c.what + ": returned with the direction flag set");

    uc_reg_read(uc_, UC_X86_REG_FPSW, &fpsw);
    uc_reg_read(uc_, UC_X86_REG_FPTAG, &fptag);
    uc_reg_read(uc_, UC_X86_REG_FPCW, &fpcw);
    int top = (fpsw >> 11) & 7;
    int used = 0;
    for (int i = 0; i < 8; ++i) used += ((fptag >> (2 * i)) & 3) != 3;
    bool top_used = ((fptag >> (2 * top)) & 3) != 3;
    if (used != c.fpu_results || (used == 1 && !top_used))
        throw EmuError(c.what + ": left " + std::to_string(used) + " values on the x87 stack, expected " +
                       (c.fpu_results ? "exactly its result" : "none"));
    // Entered with an empty stack (top 0), a result pushed leaves the top at 7.
    int expected_top = c.fpu_results ? 8 - c.fpu_results : 0;
    if (top != expected_top)
        throw EmuError(c.what + ": left the x87 stack top at register " + std::to_string(top) + ", expected " +
                       std::to_string(expected_top) + (c.fpu_results ? " (its result pushed on the empty stack)"
                                                                      : " (the empty stack it was called with)"));
    if (fpcw != fpu_control)
        throw EmuError(c.what + ": returned with the x87 control word " + hex(fpcw, 4) + ", not the caller's " +
                       hex(fpu_control, 4));
    uint16_t pending = static_cast<uint16_t>(fpsw & ~fpu_control & 0x3F);
    if (pending)
        throw EmuError(c.what + ": returned with a pending " + x87_flag_names(pending) +
                       " exception that the caller's control word " + hex(fpu_control, 4) +
                       " unmasks: the caller's next x87 instruction faults");
    Result r;
    uc_reg_read(uc_, UC_X86_REG_EAX, &eax);
    r.eax = eax;
    if (c.fpu_results == 1) {
        uint8_t raw[16] = {};
        uc_reg_read(uc_, UC_X86_REG_FP0 + top, raw);  // ST0 is the physical register TOP
        long double ld;
        static_assert(sizeof(long double) >= 10);
        memset(&ld, 0, sizeof ld);
        memcpy(&ld, raw, 10);
        r.st0 = static_cast<double>(ld);
    }
    r.instructions = module_instructions_ - start_module;
    if (record_calls) calls.push_back({c.what, d, r.instructions});
    return r;
}

}  // namespace emu
