// What the files of the x86 machine share and nothing else sees: the memory map of the
// 32-bit machine, the values callee-saved registers hold on entry, and the record of a call
// being run.
#pragma once

#include <stdint.h>

#include <string>

#include "emu/emu_machine.h"

namespace emu {

// Memory map of the 32-bit machine. The first 64 KiB stay unmapped so that a null
// pointer (and small offsets from it) is caught.
inline constexpr uint32_t kStubBase = 0x00010000, kStubSize = 0x00010000, kStubSpacing = 8;
inline constexpr uint32_t kExitBase = 0x00020000, kExitSize = 0x1000;
inline constexpr uint32_t kGdtBase = 0x00030000, kGdtSize = 0x1000;
inline constexpr uint32_t kStackBase = 0x00100000, kStackSize = 0x00100000;
inline constexpr uint32_t kStackTop = kStackBase + kStackSize - 0x100;
inline constexpr uint32_t kHeapBase = 0x01000000, kHeapLimit = 0x02000000, kHeapChunk = 0x10000;
inline constexpr uint32_t kViewBase = 0x02000000, kViewLimit = 0x04000000;
inline constexpr uint32_t kImageFloor = 0x04000000, kImageCeiling = 0xF0000000, kImageAlign = 0x10000;
inline constexpr uint32_t kPage = 0x1000;
inline constexpr int kMaxDepth = 32;

// Values the callee-saved registers hold when module code is entered, one set per depth.
inline uint32_t sentinel(int reg, int depth) {
    return 0x5EB00000u + static_cast<uint32_t>(reg) * 0x1000u + static_cast<uint32_t>(depth) * 0x10u;
}

inline uint32_t round_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

struct Emulator::Frame {
    std::string what;
    uint32_t exit = 0;
    uint32_t esp0 = 0;   // ESP before the arguments were pushed
    const WritePolicy* policy = nullptr;
    uint64_t start_all = 0, start_module = 0;
};

}  // namespace emu
