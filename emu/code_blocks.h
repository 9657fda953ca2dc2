// Blocks of module code as the machine sees them, decoded once from their bytes: the
// emulator runs code a block at a time and tells the machine where each block starts and
// how many bytes it holds; the machine counts the block's instructions and checks its x87
// instructions from what it decoded, instead of stopping at every instruction.
#pragma once

#include <stdint.h>

#include <vector>

#include "emu/emu_machine.h"
#include "emu/x87_rules.h"

namespace emu {

struct X87Step {
    uint32_t index = 0;    // of the instruction in its block
    uint8_t kind = 0;      // X87Kind
    uint8_t effect = kKeepsWords;
    uint16_t word = 0;     // kLoadsKnownWord
};

struct Emulator::CodeBlock {
    uint32_t address = 0, bytes = 0;
    bool whole = false;                 // every instruction decoded, ending where the block ends,
                                        // and none to be watched alone (processor_rules.h)
    std::vector<uint32_t> starts;       // each instruction's address, in order
    uint32_t end_of(size_t i) const { return i + 1 < starts.size() ? starts[i + 1] : address + bytes; }
    std::vector<uint8_t> in_module;     // 1 where the instruction lies in a module image
    uint32_t module_count = 0;
    std::vector<X87Step> x87;           // the x87 instructions, and the non-x87 ones that load x87 state
    bool waits = false;                 // one of them waits for pending x87 exceptions
    bool keeps_words = true;            // none of them loads or resets the x87 words
    // The x87 judgement last made for the block when it was entered under a known control
    // word and needed no register of the emulator: the block passed, and left the control
    // word as `left_cw` (known or not). It holds for every entry under the same word, as it
    // follows from the word and the block's bytes alone.
    mutable bool judged = false;
    mutable uint16_t judged_cw = 0, left_cw = 0;
    mutable bool left_cw_known = false;
};

}  // namespace emu
