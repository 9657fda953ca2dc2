// The x87 rules module code is held to (see Emulator::fpu_control): what each instruction is
// to the x87, from its bytes, and the names of the exception flags for messages.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace emu {

// What an instruction is to the x87, from its bytes.
enum X87Kind : uint8_t {
    kNotX87 = 1,
    kNoWait,   // FNSTCW, FNSTSW, FNCLEX, FNINIT, FNSTENV, FNSAVE: ignore pending exceptions
    kQuiet,    // waits for pending exceptions; raises none of its own on a sound stack
    kSignals,  // waits, and can raise a numeric exception (invalid, denormal, zero divide,
               // overflow, underflow, precision) from its operands or its result
};

X87Kind x87_kind(const uint8_t* b, size_t n);

// What an instruction (an x87 one, or one that loads the x87 state) does to the control and
// status words, as far as the rules care.
enum X87Effect : uint8_t {
    kKeepsWords,        // leaves the control word; the status word may take flags
    kLoadsKnownWord,    // FLDCW of a word in read-only module memory
    kLoadsUnknownWord,  // FLDCW elsewhere, FLDENV, FRSTOR, FXRSTOR, XRSTOR: words from memory
    kResetsWords,       // FNINIT, FNSAVE: control word 0x037F, no flag
    kClearsFlags,       // FNCLEX
    kMasksAll,          // FNSTENV: every exception masked after the store
};

// The effect of the instruction in `b` (`n` bytes). An FLDCW of an absolute address gives
// kLoadsKnownWord and the address in `*absolute`: the caller decides whether the word there
// is known (read-only memory) or not.
X87Effect x87_effect(const uint8_t* b, size_t n, uint32_t* absolute);

// "invalid, zero divide" for the flags set among the six exception bits.
std::string x87_flag_names(uint16_t flags);

}  // namespace emu
