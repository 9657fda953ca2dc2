// The x87 rules module code is held to; see x87_rules.h and Emulator::fpu_control.
#include "emu/x87_rules.h"

#include <unicorn/unicorn.h>

#include <cstdio>

#include "base/text.h"
#include "emu/emu_machine.h"
#include "emu/machine_layout.h"

namespace emu {

using base::hex;

X87Kind x87_kind(const uint8_t* b, size_t n) {
    size_t i = 0;
    while (i < n && (b[i] == 0x26 || b[i] == 0x2E || b[i] == 0x36 || b[i] == 0x3E || b[i] == 0x64 ||
                     b[i] == 0x65 || b[i] == 0x66 || b[i] == 0x67 || b[i] == 0xF0 || b[i] == 0xF2 ||
                     b[i] == 0xF3))
        ++i;
    if (i >= n) return kNotX87;
    uint8_t op = b[i];
    if (op == 0x9B) return kQuiet;  // FWAIT
    if (op < 0xD8 || op > 0xDF || i + 1 >= n) return kNotX87;
    uint8_t m = b[i + 1];
    int reg = (m >> 3) & 7;
    bool memory = (m >> 6) != 3;
    switch (op) {
    case 0xD9:
        if (memory) {
            if (reg == 6 || reg == 7) return kNoWait;            // FNSTENV, FNSTCW
            return reg == 4 || reg == 5 ? kQuiet : kSignals;     // FLDENV, FLDCW; FLD/FST m32
        }
        if (m == 0xE4 || (m >= 0xF0 && m != 0xF6 && m != 0xF7)) return kSignals;  // FTST, F2XM1 ... FCOS
        return kQuiet;  // FLD ST(i), FXCH, FNOP, FCHS, FABS, FXAM, constants, FDECSTP, FINCSTP
    case 0xDB:
        if (memory) return reg == 0 || reg == 5 || reg == 7 ? kQuiet : kSignals;  // FILD m32, FLD/FSTP m80
        if (m >= 0xE0 && m <= 0xE4) return kNoWait;  // FNCLEX, FNINIT and the 8087's no-ops
        return m < 0xE0 ? kQuiet : kSignals;          // FCMOVNcc; FUCOMI, FCOMI
    case 0xDD:
        if (memory) {
            if (reg == 6 || reg == 7) return kNoWait;  // FNSAVE, FNSTSW m16
            return reg == 4 ? kQuiet : kSignals;       // FRSTOR; FLD/FST/FSTP m64, FISTTP
        }
        return m < 0xE0 ? kQuiet : kSignals;  // FFREE, FXCH, FST/FSTP ST(i); FUCOM, FUCOMP
    case 0xDF:
        if (memory) return reg == 0 || reg == 4 || reg == 5 ? kQuiet : kSignals;  // FILD m16/m64, FBLD
        if (m == 0xE0) return kNoWait;                 // FNSTSW AX
        return m >= 0xE8 && m <= 0xF7 ? kSignals : kQuiet;  // FUCOMIP, FCOMIP; FFREEP
    case 0xDA:
        if (!memory && m < 0xE0) return kQuiet;  // FCMOVcc
        return kSignals;
    default:
        return kSignals;  // D8, DC, DE: arithmetic and comparisons
    }
}

std::string x87_flag_names(uint16_t flags) {
    static const char* const names[6] = {"invalid", "denormal", "zero divide", "overflow", "underflow", "precision"};
    std::string s;
    for (int i = 0; i < 6; ++i)
        if (flags & (1u << i)) s += (s.empty() ? "" : ", ") + std::string(names[i]);
    return s;
}

// Module code and the x87's exceptions: see fpu_control.
void Emulator::check_x87(uint64_t address) {
    uint32_t a = static_cast<uint32_t>(address);
    uint8_t& kind = x87_kinds_[a];
    uint8_t bytes[16] = {};
    size_t n = 0;
    auto fetch = [&] {
        for (n = sizeof bytes; n > 0; --n)
            if (uc_mem_read(uc_, a, bytes, n) == UC_ERR_OK) break;
    };
    if (!kind) {
        fetch();
        kind = x87_kind(bytes, n);
    }
    if (kind == kNotX87 || kind == kNoWait || frames_.empty()) return;
    uint16_t cw = 0, sw = 0;
    uc_reg_read(uc_, UC_X86_REG_FPCW, &cw);
    uc_reg_read(uc_, UC_X86_REG_FPSW, &sw);
    uint16_t unmasked = static_cast<uint16_t>(~cw & 0x3F);
    uint16_t pending = static_cast<uint16_t>(sw & unmasked);
    if (!pending && (kind != kSignals || !unmasked)) return;
    fetch();
    std::string code;
    for (size_t i = 0; i < n && i < 8; ++i) {
        char b[4];
        snprintf(b, sizeof b, i ? " %02x" : "%02x", bytes[i]);
        code += b;
    }
    std::string at = "the x87 instruction at " + hex(a) + " (" + code + " ...)";
    if (pending)
        fail(frames_.back()->what + ": " + at + " meets a pending " + x87_flag_names(pending) +
             " exception that the control word " + hex(cw, 4) + " unmasks: a real x87 faults there (#MF)");
    else
        fail(frames_.back()->what + ": " + at + " can raise an exception while the control word " + hex(cw, 4) +
             " leaves " + x87_flag_names(unmasked) + " unmasked: a real x87 may fault there (#MF)");
}

}  // namespace emu
