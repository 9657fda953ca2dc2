// The x87 rules module code is held to; see x87_rules.h and Emulator::fpu_control.
#include "emu/x87_rules.h"

#include <unicorn/unicorn.h>

#include <cstdio>

#include "base/text.h"
#include "emu/emu_machine.h"
#include "emu/code_blocks.h"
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

X87Effect x87_effect(const uint8_t* b, size_t n, uint32_t* absolute) {
    size_t i = 0;
    bool address_size = false;  // 16-bit addressing: the operand is not an absolute word
    while (i < n && (b[i] == 0x26 || b[i] == 0x2E || b[i] == 0x36 || b[i] == 0x3E || b[i] == 0x64 ||
                     b[i] == 0x65 || b[i] == 0x66 || b[i] == 0x67 || b[i] == 0xF0 || b[i] == 0xF2 ||
                     b[i] == 0xF3)) {
        address_size = address_size || b[i] == 0x67;
        ++i;
    }
    if (i + 1 >= n) return kKeepsWords;
    uint8_t op = b[i], m = b[i + 1];
    int reg = (m >> 3) & 7;
    bool memory = (m >> 6) != 3;
    if (op == 0x0F) {  // FXRSTOR, XRSTOR (0F AE /1, /5), XRSTORS (0F C7 /3)
        if (i + 2 >= n) return kKeepsWords;
        uint8_t m2 = b[i + 2];
        int reg2 = (m2 >> 3) & 7;
        bool memory2 = (m2 >> 6) != 3;
        if (memory2 && ((m == 0xAE && (reg2 == 1 || reg2 == 5)) || (m == 0xC7 && reg2 == 3))) return kLoadsUnknownWord;
        return kKeepsWords;
    }
    switch (op) {
    case 0xD9:
        if (!memory) return kKeepsWords;
        if (reg == 5) {  // FLDCW
            if (m == 0x2D && !address_size && i + 6 <= n) {  // disp32 alone: an absolute address
                *absolute = uint32_t(b[i + 2]) | uint32_t(b[i + 3]) << 8 | uint32_t(b[i + 4]) << 16 |
                            uint32_t(b[i + 5]) << 24;
                return kLoadsKnownWord;
            }
            return kLoadsUnknownWord;
        }
        if (reg == 4) return kLoadsUnknownWord;  // FLDENV
        if (reg == 6) return kMasksAll;          // FNSTENV
        return kKeepsWords;
    case 0xDB:
        if (m == 0xE2) return kClearsFlags;  // FNCLEX
        if (m == 0xE3) return kResetsWords;  // FNINIT
        return kKeepsWords;
    case 0xDD:
        if (memory && reg == 4) return kLoadsUnknownWord;  // FRSTOR
        if (memory && reg == 6) return kResetsWords;       // FNSAVE
        return kKeepsWords;
    default: return kKeepsWords;
    }
}

// The stop for an x87 instruction at `a` under control word `cw` and status word `sw`:
// empty when the rules let it run.
std::string Emulator::x87_fault(uint32_t a, uint8_t kind, uint16_t cw, uint16_t sw) const {
    if (kind == kNotX87 || kind == kNoWait) return {};
    uint16_t unmasked = static_cast<uint16_t>(~cw & 0x3F);
    uint16_t pending = static_cast<uint16_t>(sw & unmasked);
    if (!pending && (kind != kSignals || !unmasked)) return {};
    uint8_t bytes[16] = {};
    size_t n = code_bytes(a, bytes);
    std::string code;
    for (size_t i = 0; i < n && i < 8; ++i) {
        char b[4];
        snprintf(b, sizeof b, i ? " %02x" : "%02x", bytes[i]);
        code += b;
    }
    std::string at = "the x87 instruction at " + hex(a) + " (" + code + " ...)";
    if (pending)
        return top_frame().what + ": " + at + " meets a pending " + x87_flag_names(pending) +
               " exception that the control word " + hex(cw, 4) + " unmasks: a real x87 faults there (#MF)";
    return top_frame().what + ": " + at + " can raise an exception while the control word " + hex(cw, 4) +
           " leaves " + x87_flag_names(unmasked) + " unmasked: a real x87 may fault there (#MF)";
}

// Module code and the x87's exceptions, instruction by instruction (precise mode): see
// fpu_control.
void Emulator::check_x87(uint64_t address) {
    uint32_t a = static_cast<uint32_t>(address);
    uint8_t fresh = 0;
    uint8_t& kind = exact ? fresh : x87_kinds_[a];
    if (!kind) {
        uint8_t bytes[16] = {};
        size_t n = code_bytes(a, bytes);
        kind = x87_kind(bytes, n);
    }
    if (kind == kNotX87 || kind == kNoWait || frame_count_ == 0) return;
    uint16_t cw = 0, sw = 0;
    uc_reg_read(uc_, UC_X86_REG_FPCW, &cw);
    uc_reg_read(uc_, UC_X86_REG_FPSW, &sw);
    std::string stop = x87_fault(a, kind, cw, sw);
    if (!stop.empty()) fail(stop);
}

// The same rules for a whole block, from the control word in force when it starts: the
// words are followed through the block as far as its instructions make them known, and the
// control word into the next block (the machine sets it before each call and module code
// changes it only by the instructions of x87_effect). The block can be judged here when
// every instruction that waits runs under a known control word, and under one that unmasks
// an exception only while the status word is still known too (nothing that may raise a
// flag has run before it in the block). Otherwise the block is run instruction by
// instruction (risky).
Emulator::X87Verdict Emulator::judge_x87(const CodeBlock& b) {
    X87Verdict v;
    uint16_t cw = x87_cw_, sw = 0;
    bool cw_known = x87_cw_known_, cw_as_entered = true;  // the word the block started with
    bool sw_read = false, sw_known = true;
    bool asked_emulator = false;  // the verdict rests on a register read here
    for (const X87Step& s : b.x87) {
        bool waits = s.kind == kQuiet || s.kind == kSignals;
        if (waits) {
            if (!cw_known && cw_as_entered) {
                uc_reg_read(uc_, UC_X86_REG_FPCW, &cw);
                cw_known = asked_emulator = true;
            }
            if (!cw_known) {
                v.risky = true;
                return v;
            }
            if ((~cw & 0x3F) != 0) {
                if (!sw_known) {
                    v.risky = true;
                    return v;
                }
                if (!sw_read) {
                    uc_reg_read(uc_, UC_X86_REG_FPSW, &sw);
                    sw_read = asked_emulator = true;
                }
                if (!x87_fault(b.starts[s.index], s.kind, cw, sw).empty()) {
                    v.fires_at = s.index;
                    return v;
                }
            }
            sw_known = false;  // it may raise a flag (masked, or a stack fault)
        }
        switch (s.effect) {
        case kLoadsKnownWord:
            cw = s.word;
            cw_known = true;
            cw_as_entered = false;
            break;
        case kLoadsUnknownWord: cw_known = sw_known = cw_as_entered = false; break;
        case kResetsWords:
            cw = 0x037F, sw = 0;
            cw_known = sw_known = sw_read = true;
            cw_as_entered = false;
            break;
        case kClearsFlags:  // no flag left, whatever was there
            sw = 0;
            sw_known = sw_read = true;
            break;
        case kMasksAll:  // nothing can fault until the next load, whatever the word was
            cw |= 0x3F;
            cw_known = true;
            cw_as_entered = false;
            break;
        default: break;
        }
    }
    if (x87_cw_known_ && !asked_emulator) {
        b.judged = true;
        b.judged_cw = x87_cw_;
        b.left_cw = cw;
        b.left_cw_known = cw_known;
    }
    x87_cw_ = cw;
    x87_cw_known_ = cw_known;
    return v;
}

}  // namespace emu
