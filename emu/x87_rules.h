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

// "invalid, zero divide" for the flags set among the six exception bits.
std::string x87_flag_names(uint16_t flags);

}  // namespace emu
