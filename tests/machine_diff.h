// The x86 machine's fast paths held to its exact path: a module of generated code (blocks
// that write into code, change the x87 control word in memory, load segment registers,
// loop, call the host and each other) run once on a machine with every fast path
// (emu::Emulator) and once on the exact machine (Emulator::exact: instruction by
// instruction, nothing decoded or judged ahead). Both must end the same: each call's
// result or the message that stopped the run, the registers, the module's memory and host
// memory, the x87 state and the instruction counts. Used by tests/machine_diff_test.cpp
// and by the fuzz target fuzz/machine_diff_fuzz.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace machine_diff {

// The generated module's image: a header page, a code section of 16 slots, a second code
// section of 8 slots (writable too when the program is rewritable), data, read-only data
// right after it (a word can straddle the two), and two writable sections in a row.
inline constexpr uint32_t kBase = 0x10000000, kImageSize = 0x8000, kPage = 0x1000;
inline constexpr uint32_t kText = kBase + 0x1000, kCode2 = kBase + 0x3000, kData = kBase + 0x4000;
inline constexpr uint32_t kRdata = kBase + 0x5000, kBss1 = kBase + 0x6000, kBss2 = kBase + 0x7000;
inline constexpr uint32_t kSlot = 512, kSlots = 24;  // 16 in the code section, 8 in the second
inline constexpr uint32_t kScratch = kData;          // 64 bytes any call may write
inline constexpr uint32_t kRecord = kData + 0x100, kRecordEnd = kData + 0x140;  // closed to writes
inline constexpr uint32_t kOwn = kData + 0x120, kOwnEnd = kData + 0x128;  // a callback's own field in it
inline constexpr uint32_t kWordMasked = kData + 0x200, kWordUnmasked = kData + 0x202;  // writable words
inline constexpr uint32_t kStraddle = kData + 0xFFF;  // low byte writable, high byte read-only
inline constexpr uint32_t kServices = kData + 0x300;  // the host's routines, a word each:
inline constexpr int kNoop = 0, kHostAdd = 1, kCallbacks = 2;  // returns; adds (address, v); runs (callback)
inline constexpr uint32_t kReadOnlyMasked = kRdata + 0x10, kReadOnlyUnmasked = kRdata + 0x12;
inline constexpr uint32_t kPatterns = kRdata + 0x100;  // bytes a string move copies into code
inline constexpr uint32_t slot_address(uint32_t i) { return i < 16 ? kText + i * kSlot : kCode2 + (i - 16) * kSlot; }

// Where the generator takes its choices from: next(n) is in [0, n).
struct Choices {
    std::function<uint32_t(uint32_t)> next;
};
Choices seeded(uint32_t seed);                            // a seeded sequence
Choices from_bytes(const uint8_t* data, size_t size);     // the bytes, then zeros

// A generated module: its code (the bytes of its image) and the calls the host makes.
struct Program {
    std::vector<uint8_t> image;     // at kBase, kImageSize bytes
    bool rewritable = false;        // its second code section is writable too
    std::vector<uint32_t> routines;  // addresses the host calls, one after another
    std::string listing;            // what was generated, for a report
};
Program generate(Choices& c);
// A program of the bytes given at slot addresses (the rest as generate() leaves it): the
// data's words set, the routines called from the host.
Program assemble(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& code, bool rewritable,
                 const std::vector<uint32_t>& routines);

// How a run of a program ended, everything the two machines must agree on.
struct Outcome {
    std::vector<std::string> results;  // per call: "eax 0x..." or the message that stopped it
    std::vector<std::string> callbacks;  // per callback run on the host's behalf: its result
    std::vector<uint8_t> memory;         // the image and host memory after the run
    std::string registers;               // as text, to show a difference
    uint64_t instructions = 0, module_instructions = 0;
    std::vector<std::string> calls;      // every finished call with its instructions
};
Outcome run(const Program& p, bool exact);

// "" when the two agree, else what differs (first lines of each side).
std::string compare(const Outcome& fast, const Outcome& exact);

}  // namespace machine_diff
