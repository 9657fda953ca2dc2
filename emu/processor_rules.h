// What the processor refuses that the emulator lets run: a lock prefix on an instruction
// that takes none (#UD), and a memory access through a data segment register holding the
// null selector (#GP). Judged from an instruction's bytes, so that a block is judged once.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace emu {

enum ProcessorRule : uint8_t {
    kRuleJudged = 1,        // the instruction has been looked at (a cache of 0 has not)
    kRuleBadLock = 2,       // a lock prefix the instruction does not take: invalid (#UD)
    kRuleLoadsSegment = 4,  // loads DS, ES, FS, GS or SS (mov, pop, lds, les, lfs, lgs, lss)
};

// The rules one instruction meets, from its bytes (prefixes included).
uint8_t processor_rules(const uint8_t* bytes, size_t n);

}  // namespace emu
