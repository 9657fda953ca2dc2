// The x86 machine's fast paths against its exact path (see machine_diff.h): generated
// programs, and programs written by hand for what a fast path once got wrong or can only get
// wrong by a rare chance, must each end the same on both machines.
#include <gtest/gtest.h>

#include <initializer_list>

#include "machine_diff.h"

namespace {

using namespace machine_diff;
using Bytes = std::vector<uint8_t>;

Bytes b(std::initializer_list<uint8_t> v) { return v; }
Bytes d(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes operator+(Bytes x, const Bytes& y) {
    x.insert(x.end(), y.begin(), y.end());
    return x;
}
// call rel32 from `at` to `to`
Bytes call(uint32_t at, uint32_t to) { return b({0xE8}) + d(to - (at + 5)); }
Bytes mov_byte(uint32_t address, uint8_t v) { return b({0xC6, 0x05}) + d(address) + b({v}); }

struct HandCase {
    const char* name;
    Program program;
    const char* stop;  // what the message of the call that stops says, "" when none stops
};

const uint32_t kA = slot_address(16), kB = slot_address(17);  // in the second code section

std::vector<HandCase> hand_cases() {
    return {
        // The second call enters the callee's block straight from the caller's (no stop in
        // between brings the emulator's EIP up to date), and the callee's first write, an
        // exchange, is refused: it is told at its own instruction, and the caller's
        // instructions after the call do not count as run.
        {"FaultInABlockEnteredFromTheBlockBefore",
         assemble({{kB, call(kB, kA) + b({0x40, 0xC3})},                // call A (below it); inc eax; ret
                   {kA, b({0x87, 0x05}) + d(kRecord) + b({0xC3})}},     // xchg [record], eax; ret
                  false, {kB}),
         "wrote 4 bytes at 0x10004100, in the record at offset 0x0, eip 0x10003000"},
        // Two writes of one block reach the same byte: the first (one byte) is taken, the
        // second (two bytes, running into read-only data) is refused and told at its own
        // instruction.
        {"TwoWritesOfABlockReachTheRefusedByte",
         assemble({{kA, mov_byte(kStraddle, 0x3F) + b({0x66, 0xA3}) + d(kStraddle) + b({0xC3})}},  // mov [straddle], ax
                  false, {kA}),
         "wrote 2 bytes at 0x10004fff, in the generated module, eip 0x10003007"},
        // A pointer moved on between two writes through it: the second write is refused,
        // and the first, which the pointer as it is now would also send there, is not blamed.
        {"SecondOfTwoWritesThroughAMovedPointer",
         assemble({{kA, b({0xB9}) + d(kRdata - 4) +                        // mov ecx, end of data - 4
                            b({0x89, 0x01, 0x83, 0xC1, 0x04, 0x89, 0x01, 0xC3})}},  // mov [ecx], eax; add ecx, 4; mov [ecx], eax
                  false, {kA}),
         "wrote 4 bytes at 0x10005000, in the generated module, eip 0x1000300a"},
        // The same after an unaligned write, which the emulator makes again byte by byte
        // (the bytes are not writes of their own): mov ecx, end of data - 6; mov [ecx+1],
        // eax; add ecx, 4; mov [ecx+1], eax (into read-only data).
        {"MovedPointerAfterAnUnalignedWrite",
         assemble({{kA, b({0xB9}) + d(kRdata - 6) + b({0x89, 0x41, 0x01, 0x83, 0xC1, 0x04, 0x89, 0x41, 0x01, 0xC3})}},
                  false, {kA}),
         "wrote 4 bytes at 0x10004fff, in the generated module, eip 0x1000300b"},
        // Two reads of a block start at the same byte: the first (one byte) is the last of
        // the module's image, the second (four bytes) runs on into unmapped memory and is
        // told at its own instruction: mov al, [end - 1]; mov eax, [end - 1].
        {"TwoReadsOfABlockFromTheLastByte",
         assemble({{kA, b({0xA0}) + d(kBase + kImageSize - 1) + b({0xA1}) + d(kBase + kImageSize - 1) + b({0xC3})}},
                  false, {kA}),
         "read unmapped memory (4 bytes at 0x10008000, unmapped memory), eip 0x10003005"},
        // The division runs under a control word that straddles data and read-only data,
        // once with every exception masked, then with invalid unmasked: the second time it is
        // refused, though the block was judged the first time.
        {"StraddlingControlWordChangedAfterItsBlockWasJudged",
         assemble({{kA, mov_byte(kStraddle, 0x3F) + call(kA + 7, kB) + mov_byte(kStraddle, 0x3E) +
                            call(kA + 19, kB) + b({0xC3})},
                   {kB, b({0x83, 0xEC, 0x04, 0xD9, 0x3C, 0x24, 0xD9, 0x2D}) + d(kStraddle) +  // fnstcw; fldcw [straddle]
                            b({0xD9, 0xEE, 0xD9, 0xEE, 0xDE, 0xF9, 0xDD, 0xD8, 0xDB, 0xE2,    // 0/0; fstp; fnclex
                               0xD9, 0x2C, 0x24, 0x83, 0xC4, 0x04, 0xC3})}},                  // fldcw; ret
                  false, {kA}),
         "leaves invalid unmasked"},
        // An instruction that has run (nop) is rewritten into a lock prefix on the move after
        // it: the lock is refused, though the instruction was judged when it first ran.
        {"InstructionRewrittenToALockPrefixAfterItRan",
         assemble({{kA, call(kA, kB) + mov_byte(kB, 0xF0) + call(kA + 12, kB) + b({0xC3})},
                   {kB, b({0x90, 0x89, 0xC0, 0xC3})}},  // nop; mov eax, eax; ret
                  true, {kA}),
         "a lock prefix on an instruction that takes none"},
        // fld1 (waits; raises nothing) is rewritten into fdivp (can raise) after it ran under
        // a control word that leaves invalid unmasked: the second time it is refused.
        {"QuietX87InstructionRewrittenToOneThatRaises",
         assemble({{kA, call(kA, kB) + b({0x66, 0xC7, 0x05}) + d(kB + 14) + b({0xDE, 0xF9}) + call(kA + 14, kB) +
                            b({0xC3})},
                   {kB, b({0x83, 0xEC, 0x04, 0xD9, 0x3C, 0x24, 0xD9, 0x2D}) + d(kReadOnlyUnmasked) +
                            b({0xD9, 0xE8, 0xD9, 0xE8, 0xDB, 0xE3,  // fld1; fld1 (to be fdivp); fninit
                               0xD9, 0x2C, 0x24, 0x83, 0xC4, 0x04, 0xC3})}},
                  true, {kA}),
         "can raise an exception while the control word 0x037e leaves invalid unmasked"},
        // A jump over two bytes (jmp +2; int3; int3; ret) becomes mov ax, 0xcccc (four bytes)
        // and runs; then its immediate is changed: a byte of an instruction that has run,
        // charged as the emulator's work of translating it again.
        {"InstructionLengthChangedByARewrite",
         assemble({{kA, call(kA, kB) + b({0x66, 0xC7, 0x05}) + d(kB) + b({0x66, 0xB8}) + call(kA + 14, kB) +
                            mov_byte(kB + 2, 0x11) + call(kA + 26, kB) + b({0xC3})},
                   {kB, b({0xEB, 0x02, 0xCC, 0xCC, 0xC3})}},
                  true, {kA}),
         ""},
        // A dword written into code that leaves its first byte as it was and changes the
        // rest: the patched immediate is what the next run returns.
        {"CodeWriteLeavingItsFirstByte",
         assemble({{kA, call(kA, kB) + b({0xC7, 0x05}) + d(kB + 1) + d(0x22220144) + call(kA + 15, kB) + b({0xC3})},
                   {kB, b({0xB8}) + d(0x11110144) + b({0xC3})}},  // mov eax, imm32; ret
                  true, {kA}),
         ""},
    };
}

class MachineDiffByHand : public ::testing::TestWithParam<HandCase> {};

TEST_P(MachineDiffByHand, FastPathsAgreeWithTheExactPath) {
    const HandCase& c = GetParam();
    Outcome fast = run(c.program, false), exact = run(c.program, true);
    EXPECT_EQ(compare(fast, exact), "") << c.program.listing;
    ASSERT_FALSE(exact.results.empty());
    for (const std::string& r : exact.results)
        if (*c.stop) EXPECT_NE(r.find(c.stop), std::string::npos) << r;
        else EXPECT_EQ(r.rfind("eax ", 0), 0u) << r;
}

INSTANTIATE_TEST_SUITE_P(Programs, MachineDiffByHand, ::testing::ValuesIn(hand_cases()),
                         [](const ::testing::TestParamInfo<HandCase>& i) { return std::string(i.param.name); });

// The patched immediate of CodeWriteLeavingItsFirstByte, and the charge of
// InstructionLengthChangedByARewrite, as worked out by hand.
const Program& hand_program(const char* name) {
    static const std::vector<HandCase> cases = hand_cases();
    for (const HandCase& c : cases)
        if (std::string(c.name) == name) return c.program;
    abort();
}

TEST(MachineDiffByHand, RewritesTakeEffectAsWorkedOut) {
    Outcome patched = run(hand_program("CodeWriteLeavingItsFirstByte"), false);
    // eax of the routine is what B returned the second time: the new immediate.
    ASSERT_EQ(patched.results.size(), 2u);
    EXPECT_EQ(patched.results[0], "eax " + std::to_string(0x22220144u));
    Outcome lengths = run(hand_program("InstructionLengthChangedByARewrite"), false);
    // The first round: A's 6 instructions (call, mov, call, mov, call, ret), B's 2 + 2 + 2
    // (jmp ret, then mov ax ret twice), and two writes over bytes of instructions that had
    // run (the jump, then the mov's immediate), 1,000 each. The second round finds the bytes
    // as it writes them: 6 + 6, no charge.
    EXPECT_EQ(lengths.instructions, (6u + 6u + 2000u) + (6u + 6u));
}

TEST(MachineDiff, FastPathsAgreeWithTheExactPathOverGeneratedCode) {
    int rewritable = 0, returned = 0, stopped = 0;
    for (uint32_t seed = 1; seed <= 600; ++seed) {
        Choices c = seeded(seed);
        Program p = generate(c);
        Outcome fast = run(p, false), exact = run(p, true);
        ASSERT_EQ(compare(fast, exact), "") << "seed " << seed << p.listing;
        rewritable += p.rewritable;
        for (const std::string& r : fast.results) (r.rfind("eax ", 0) == 0 ? returned : stopped)++;
    }
    // The programs reach both ends: calls that return and calls that a fault stops, in
    // modules whose code can change and in modules whose code cannot.
    EXPECT_GT(rewritable, 100);
    EXPECT_LT(rewritable, 500);
    EXPECT_GT(returned, 300);
    EXPECT_GT(stopped, 300);
}

}  // namespace
