// What the files of the x86 machine share and nothing else sees: the memory map of the
// 32-bit machine, the values callee-saved registers hold on entry, and the record of a call
// being run.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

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
inline constexpr size_t kBlockSlots = 4096;  // the table in front of the decoded blocks
// The segments of user mode: level-3 code and data over the flat 4 GiB.
inline constexpr uint16_t kUserCode = 0x08 | 3, kUserData = 0x10 | 3, kKernelData = 0x18;

// Values the callee-saved registers hold when module code is entered, one set per depth.
inline uint32_t sentinel(int reg, int depth) {
    return 0x5EB00000u + static_cast<uint32_t>(reg) * 0x1000u + static_cast<uint32_t>(depth) * 0x10u;
}

inline uint32_t round_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

// Where the machine returns to after a call, below the exits of every depth and far from
// any code: given to the emulator as the address to run until, it is never reached.
inline constexpr uint32_t kNeverReached = kExitBase + kExitSize - 16;

// Registers of the machine state a stub's caller gets back after calls made on its behalf.
inline constexpr int kSavedRegCount = 10;

// How a call is run: from the host (one emulation of its own), from a host stub while its
// routine runs (an emulation inside the one running), or chained after a stub's routine
// (Emulator::chain_calls: the same emulation goes on into it).
enum FrameKind { kFromHost, kInsideStub, kChained };

struct Emulator::Frame {
    std::string what;
    int kind = kFromHost;
    int depth = 0;
    uint32_t exit = 0;
    uint32_t esp0 = 0;   // ESP before the arguments were pushed
    uint32_t sp = 0;     // ESP at entry: the return address
    uint32_t arg_bytes = 0;
    int fpu_results = 0;
    const WritePolicy* policy = nullptr;
    uint64_t start_all = 0, start_module = 0;
    uint16_t segments[5] = {};  // DS ES FS GS SS as the call got them
};

// The data and stack segment registers, which every call gives back as it got them.
inline constexpr int kSegmentCount = 5;
inline const char* const kSegmentNames[kSegmentCount] = {"DS", "ES", "FS", "GS", "SS"};

struct Emulator::Chain {
    NextCall next;
    CallDone done;
    Call call;                   // the call running
    bool from_host = false;      // calls from the host in turn (call_in_turn), no stub
    bool finished = false;
    uint32_t stub_result = 0;    // what the stub's routine returned, for EAX
    uint32_t stub_esp = 0;       // ESP at the stub: its return address
    uint16_t pop_bytes = 0;
    uint32_t regs[kSavedRegCount] = {};  // the stub caller's machine state
    uint16_t fpu[3] = {};
    uint8_t fp[8][10] = {};
};

}  // namespace emu
