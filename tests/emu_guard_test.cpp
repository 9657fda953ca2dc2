// The emulated host's guard: gauges that each break one rule of the calling convention or
// write where they must not are stopped with a message naming the routine or callback and
// the fault, and the machine stays usable afterwards.
#include <gtest/gtest.h>

#include <stdio.h>

#include <map>
#include <random>
#include <vector>

#include "emu_support.h"

namespace {

using emu_test::Driven;

struct BrokenCase {
    const char* kind;      // the Broken_<kind>.gau build
    const char* who;       // the routine or callback the message names
    const char* fault;     // what the message says went wrong
    uint16_t fpu_control = 0x037F;  // the x87 control word the host leaves
};

const BrokenCase kCases[] = {
    {"CALLER_POPS", "callback caller_pops_callback of element 1 (needle)",
     "removed 0 argument bytes from the stack, expected 4"},
    {"EBX", "callback clobbers_ebx_callback of element 1", "did not keep EBX"},
    {"TWO_RESULTS", "callback two_results_callback", "left 2 values on the x87 stack, expected exactly its result"},
    {"NO_RESULT", "callback no_result_callback", "left 0 values on the x87 stack"},
    {"DIRECTION_FLAG", "callback direction_flag_callback", "returned with the direction flag set"},
    {"ENDLESS", "callback endless_callback", "instructions without returning"},
    {"NULL_READ", "callback null_read_callback", "read unmapped memory (4 bytes at 0x10,"},
    {"OTHER_RECORD", "callback other_record_callback of element 1",
     "in the record of element 2 (string) at offset 0x30"},
    {"CALLER_STACK", "callback caller_stack_callback", "in the stack of its caller"},
    {"HALF_POP", "callback half_pop_text_callback of element 2 (string)",
     "removed 4 argument bytes from the stack, expected 8"},
    {"TEXT_OVERRUN", "callback overrun_text_callback of element 2", "in the guard bytes after host memory block"},
    {"WSPRINTF_OVERRUN", "callback wsprintf_overrun_text_callback",
     "wsprintfA wrote 8 bytes at"},
    {"INSTALL", "routine install", "removed 0 argument bytes from the stack, expected 4"},
    {"UNGUARDED_X87", "callback unguarded_x87_callback of element 1 (needle)",
     "(dd 40 0c d8 c0 c2 04 00 ...) can raise an exception while the control word 0x0340 leaves invalid, "
     "denormal, zero divide, overflow, underflow, precision unmasked", 0x0340},
    {"CONTROL_WORD", "callback control_word_callback",
     "returned with the x87 control word 0x007f, not the caller's 0x037f"},
    {"STACK_TOP", "callback stack_top_callback",
     "left the x87 stack top at register 0, expected 7 (its result pushed on the empty stack)"},
    {"FLAG_MET", "callback flag_met_callback",
     "(d9 e8 83 c4 0c c2 04 00 ...) meets a pending zero divide exception that the control word 0x037b "
     "unmasks: a real x87 faults there (#MF)", 0x037B},
    {"FLAG_RETURNED", "callback flag_returned_callback",
     "returned with a pending zero divide exception that the caller's control word 0x037b unmasks", 0x037B},
    // What Windows refuses in user mode, where it runs a gauge.
    {"CLI", "callback cli_callback of element 1 (needle)", "executed 'cli' at 0x"},
    {"HLT", "callback hlt_callback", "executed 'hlt' at 0x"},
    {"IN_PORT", "callback in_port_callback", "executed 'in al, dx' at 0x"},
    {"OUT_PORT", "callback out_port_callback", "executed 'out dx, al' at 0x"},
    {"WRMSR", "callback wrmsr_callback", "executed 'wrmsr' at 0x"},
    {"READ_CR0", "callback read_cr0_callback", "executed 'mov eax, cr0' at 0x"},
    {"SYSTEM_CALL", "callback system_call_callback", "executed 'int 0x2e' at 0x"},
};

// Why each of those stops the gauge, as the message tells it.
struct RefusedCase {
    const char* kind;
    const char* why;
};
const RefusedCase kRefused[] = {
    {"CLI", "a protection fault (a privileged instruction"},
    {"HLT", "a protection fault (a privileged instruction"},
    {"IN_PORT", "an I/O instruction (input from port 0x60), a protection fault in user mode"},
    {"OUT_PORT", "an I/O instruction (output to port 0x80), a protection fault in user mode"},
    {"WRMSR", "a protection fault (a privileged instruction"},
    {"READ_CR0", "a protection fault (a privileged instruction"},
    {"SYSTEM_CALL", "software interrupt 0x2e, a call into the system that no gauge makes"},
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.kind; }

class EmuGuard : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(EmuGuard, StopsTheFaultWithItsName) {
    const BrokenCase& c = GetParam();
    std::string path = emu_test::win32_gau(std::string("Broken_") + c.kind);
    ASSERT_TRUE(emu_test::file_exists(path)) << path << " missing: build the cross tree";
    auto emu = std::make_shared<emu::Emulator>();
    emu->instruction_limit = 100000;
    emu->fpu_control = c.fpu_control;
    Driven d(emu::load_emulated_module(path, emu));
    d.vars.set(10, 5);
    d.vars.set(11, 7);
    try {
        d.host->load();
        d.host->start(1);
        d.host->step();
        FAIL() << "the fault went unnoticed";
    } catch (const emu::EmuError& e) {
        std::string m = e.what();
        EXPECT_NE(m.find(c.who), std::string::npos) << m;
        EXPECT_NE(m.find(c.fault), std::string::npos) << m;
    }
}

INSTANTIATE_TEST_SUITE_P(Broken, EmuGuard, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& i) { return std::string(i.param.kind); });

// The refused instruction runs in user mode as on Windows: it does not take effect, the
// message says why, and a well-behaved module loaded into the same machine afterwards runs
// (the machine's fault state does not carry over into the next call).
class UserMode : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(UserMode, RefusedInstructionStopsTheRunAndTheMachineGoesOn) {
    std::string path = emu_test::win32_gau(std::string("Broken_") + GetParam().kind);
    ASSERT_TRUE(emu_test::file_exists(path)) << path;
    auto emu = std::make_shared<emu::Emulator>();
    for (int round = 0; round < 2; ++round) {  // the second fault reads as the first
        Driven d(emu::load_emulated_module(path, emu));
        d.host->load();
        d.host->start(1);
        try {
            d.host->step();
            FAIL() << "ran to the end";
        } catch (const emu::EmuError& e) {
            EXPECT_NE(std::string(e.what()).find(GetParam().why), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("which stops a gauge on Windows"), std::string::npos) << e.what();
        }
    }
    Driven good(emu::load_emulated_module(emu_test::win32_gau("Fixture"), emu));
    good.vars.set(10, 21.5);
    good.host->load();
    good.host->start(1);
    good.host->step();
    EXPECT_EQ(good.host->snapshot().at(1).result, 43.0);
}

INSTANTIATE_TEST_SUITE_P(Broken, UserMode, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.kind); });

// The whole run has a budget: a gauge that stays under the limit of each call still stops
// once the run has executed its budget, and a machine refuses to map past its memory budget.
TEST(EmuBudget, InstructionsOfTheWholeRun) {
    auto emu = std::make_shared<emu::Emulator>();
    emu->instruction_budget = 20000;
    Driven d(emu::load_emulated_module(emu_test::win32_gau("Fixture"), emu));
    d.host->load();
    d.host->start(1);
    int updates = 0;
    try {
        for (; updates < 100000; ++updates) d.host->step();
        FAIL() << "no end to the run";
    } catch (const emu::EmuError& e) {
        EXPECT_NE(std::string(e.what()).find("the run has executed its whole budget of 20000 instructions (--budget raises it)"),
                  std::string::npos) << e.what();
    }
    EXPECT_GT(updates, 10) << "the budget ends the run, not the first update";
    EXPECT_LE(emu->instructions(), 20001u);
}

TEST(EmuBudget, MemoryOfTheWholeRun) {
    auto emu = std::make_shared<emu::Emulator>();
    uint64_t machine = emu->mapped_bytes();  // stack, stubs, return addresses, descriptors
    EXPECT_EQ(machine, 0x10000u + 0x1000u + 0x100000u + 0x1000u);
    emu->memory_budget = machine + 0x10000;  // the fixture's image, but not its host memory
    try {
        emu::load_emulated_module(emu_test::win32_gau("Fixture"), emu);
        FAIL() << "mapped past the budget";
    } catch (const emu::EmuError& e) {
        EXPECT_NE(std::string(e.what()).find("more bytes of emulated memory would pass the run's budget"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(emu->mapped_bytes(), machine) << "a module refused half way leaves nothing mapped";
    emu->memory_budget = emu::Emulator::kDefaultMemoryBudget;
    EXPECT_NO_THROW(emu::load_emulated_module(emu_test::win32_gau("Fixture"), emu));
}

// The same gauge without a fault runs clean: the faults above come from the faulty code alone.
TEST(EmuGuardClean, WellBehavedBuildOfTheBrokenGaugeRuns) {
    std::string path = emu_test::win32_gau("Broken_NONE");
    ASSERT_TRUE(emu_test::file_exists(path)) << path;
    Driven d(emu::load_emulated_module(path));
    d.vars.set(10, 5);
    d.vars.set(11, 7);
    d.host->load();
    d.host->start(1);
    d.host->step();
    auto s = d.host->snapshot();
    EXPECT_EQ(s.at(1).result, 5.0);
    EXPECT_EQ(s.at(2).text, "    7");
    d.host->stop();
    d.host->unload();
}

// The wsprintfA overrun is told apart from a write into the buffer itself: the message
// names the element's text buffer, and the bytes after the buffer were not written.
TEST(EmuGuardClean, HostWriteOverrunIsRefusedBeforeItLands) {
    auto emu = std::make_shared<emu::Emulator>();
    Driven d(emu::load_emulated_module(emu_test::win32_gau("Broken_WSPRINTF_OVERRUN"), emu));
    d.host->load();
    d.host->start(1);
    try {
        d.host->step();
        FAIL() << "overrun not caught";
    } catch (const emu::EmuError& e) {
        EXPECT_NE(std::string(e.what()).find("the text buffer of element 2 and past its end"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(emu->damaged_guard(), 0u) << "the refused write must not reach the guard bytes";
}

// After a fault the machine is still sound: another module loaded into it runs correctly.
TEST(EmuGuardClean, MachineStaysUsableAfterAFault) {
    auto emu = std::make_shared<emu::Emulator>();
    emu->instruction_limit = 100000;
    Driven broken(emu::load_emulated_module(emu_test::win32_gau("Broken_ENDLESS"), emu));
    broken.host->load();
    broken.host->start(1);
    EXPECT_THROW(broken.host->step(), emu::EmuError);
    Driven good(emu::load_emulated_module(emu_test::win32_gau("Fixture"), emu));
    good.vars.set(10, 21.5);
    good.vars.set(11, -42);
    good.host->load();
    good.host->start(1);
    good.host->step();
    auto s = good.host->snapshot();
    EXPECT_EQ(s.at(1).result, 43.0);
    EXPECT_EQ(s.at(2).text, "  -42");
}

// The guard bytes after host memory blocks: after writes, the first block in address order
// whose guard bytes changed is named, whichever was written last, and a guard found damaged
// stays named until its bytes are put back. Blocks a (16 bytes), b (40) and c (8).
TEST(EmuGuardBytes, FirstDamagedBlockIsNamed) {
    struct Write {
        char block;       // 'a', 'b' or 'c'
        uint32_t offset;  // from the block's start: its size and on is the guard
        uint32_t bytes;
        uint8_t value;
        char expect;      // the block damaged_guard names after this write, or 0
    };
    struct Case {
        const char* name;
        std::vector<Write> writes;
    };
    const uint8_t g = emu::Emulator::kGuardByte;
    const Case cases[] = {
        {"inside a block, up to its last byte", {{'b', 0, 40, 0x11, 0}}},
        {"the first guard byte", {{'b', 40, 1, 0x00, 'b'}}},
        {"the last guard byte", {{'a', 31, 1, 0x00, 'a'}}},
        {"a later block written after", {{'a', 16, 1, 0x00, 'a'}, {'c', 0, 8, 0x22, 'a'}}},
        {"the later guard damaged first", {{'c', 8, 2, 0x00, 'c'}, {'a', 20, 1, 0x00, 'a'}}},
        {"past a guard into the next block", {{'a', 10, 60, 0x33, 'a'}}},
        {"damaged after an intact look elsewhere", {{'c', 0, 8, 0x44, 0}, {'a', 16, 4, 0x00, 'a'}}},
        {"a guard put back", {{'b', 44, 2, 0x00, 'b'}, {'b', 44, 2, g, 0}}},
        {"a guard written with its own bytes", {{'c', 8, 16, g, 0}}},
    };
    for (const Case& k : cases) {
        emu::Emulator emu;
        std::map<char, uint32_t> at;
        at['a'] = emu.allocate(16);
        at['b'] = emu.allocate(40);
        at['c'] = emu.allocate(8);
        for (size_t i = 0; i < k.writes.size(); ++i) {
            const Write& w = k.writes[i];
            std::vector<uint8_t> bytes(w.bytes, w.value);
            emu.write(at[w.block] + w.offset, bytes.data(), bytes.size());
            EXPECT_EQ(emu.damaged_guard(), w.expect ? at[w.expect] : 0u) << k.name << ", write " << i;
        }
    }
}

// Where a running call may write, as the host checks it for a service (check_write): its
// own fields, even inside a closed record, or else one allowed range touching no own field
// and no closed record. The machine takes most writes by a faster path, the parts of the
// allowed ranges that touch nothing closed, cut out once per policy; every write of a sweep
// over and around the ranges is held to the rule itself. Offsets from a 256-byte block of
// host memory; the two allowed ranges meet at 96, so a write across 96 lies in neither.
TEST(EmuWritePolicy, EveryWriteAsTheRuleSays) {
    struct Range {
        uint32_t begin, end;
    };
    const std::vector<Range> allowed = {{0, 96}, {96, 200}};
    const std::vector<Range> forbidden = {{16, 48}, {60, 61}, {120, 130}, {190, 260}};
    const std::vector<Range> own = {{20, 24}, {150, 158}, {188, 192}};

    emu::Emulator emu;
    const uint32_t base = emu.allocate(256);
    auto ranges = [&](const std::vector<Range>& rs, const char* name) {
        std::vector<emu::EmuRange> out;
        for (const Range& r : rs) out.push_back({base + r.begin, base + r.end, name});
        return out;
    };
    emu::WritePolicy policy;
    policy.own = ranges(own, "own");
    policy.allowed = std::make_shared<const std::vector<emu::EmuRange>>(ranges(allowed, "allowed"));
    policy.forbidden = std::make_shared<const std::vector<emu::EmuRange>>(ranges(forbidden, "closed"));

    auto inside = [](const Range& r, uint32_t a, uint32_t n) { return a >= r.begin && a + n <= r.end; };
    auto touches = [](const Range& r, uint32_t a, uint32_t n) { return a < r.end && a + n > r.begin; };
    auto rule = [&](uint32_t a, uint32_t n) {
        for (const Range& r : own)
            if (inside(r, a, n)) return true;
        for (const auto* list : {&own, &forbidden})
            for (const Range& r : *list)
                if (touches(r, a, n)) return false;
        for (const Range& r : allowed)
            if (inside(r, a, n)) return true;
        return false;
    };

    struct Probe {
        uint32_t offset, bytes;
        bool taken;
    };
    std::vector<Probe> probes;
    for (uint32_t n : {1u, 2u, 3u, 4u, 8u, 10u})
        for (uint32_t a = 0; a + n <= 256; ++a) probes.push_back({a, n, false});
    uint32_t stub = emu.add_stub("probe", 0, [&] {
        for (Probe& p : probes) {
            try {
                emu.check_write(base + p.offset, p.bytes, "the probe");
                p.taken = true;
            } catch (const emu::EmuError&) {
                p.taken = false;
            }
        }
        return 0u;
    });
    emu::Emulator::Call call;
    call.what = "the probe's call";
    call.address = stub;
    call.policy = &policy;
    emu.call(call);

    int taken = 0;
    for (const Probe& p : probes) {
        EXPECT_EQ(p.taken, rule(p.offset, p.bytes)) << p.bytes << " bytes at offset " << p.offset;
        taken += p.taken;
    }
    EXPECT_GT(taken, 300) << "the sweep takes writes on either path";
}

// Damaged files give a clear error, never a crash.
TEST(EmuGuardClean, NotAGaugeFileIsRefused) {
    EXPECT_THROW(emu::load_emulated_module("/nonexistent/x.gau"), std::runtime_error);
    char tmp[] = "/tmp/emu_notgauXXXXXX";
    int fd = mkstemp(tmp);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "MZ this is not a gauge", 22), 22);
    close(fd);
    EXPECT_THROW(emu::load_emulated_module(tmp), std::runtime_error);
    unlink(tmp);
}

}  // namespace

namespace {

// Damaged copies of a real gauge file (bytes changed anywhere: headers, tables, code,
// records) are refused or stopped with an error, or run; never a crash or a hang.
TEST(EmuGuardClean, DamagedGaugeFilesNeverCrash) {
    emu_test::private_blocks();
    std::string path = emu_test::win32_gau("Fixture");
    std::vector<uint8_t> good;
    {
        FILE* f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr) << path;
        int c;
        while ((c = fgetc(f)) != EOF) good.push_back(static_cast<uint8_t>(c));
        fclose(f);
    }
    char tmp[] = "/tmp/emu_damagedXXXXXX";
    int fd = mkstemp(tmp);
    ASSERT_GE(fd, 0);
    close(fd);
    std::mt19937 rng(98);
    int refused = 0, stopped = 0, ran = 0;
    for (int round = 0; round < 150; ++round) {
        std::vector<uint8_t> bad = good;
        int changes = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < changes; ++k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
        FILE* f = fopen(tmp, "wb");
        ASSERT_EQ(fwrite(bad.data(), 1, bad.size(), f), bad.size());
        fclose(f);
        std::unique_ptr<host::ModuleBackend> backend;
        try {
            auto emu = std::make_shared<emu::Emulator>();
            emu->instruction_limit = 20000;
            backend = emu::load_emulated_module(tmp, emu);
        } catch (const std::runtime_error& e) {
            EXPECT_STRNE(e.what(), "");
            ++refused;
            continue;
        }
        try {
            Driven d(std::move(backend));
            d.vars.set(10, round);
            d.vars.set(11, -round);
            d.host->load();
            d.host->start(1);
            d.host->step();
            d.host->snapshot();
            d.host->stop();
            d.host->unload();
            ++ran;
        } catch (const std::runtime_error& e) {
            EXPECT_STRNE(e.what(), "");
            ++stopped;
        }
    }
    unlink(tmp);
    // The damage reached both the loader and the running code.
    EXPECT_GT(refused, 0);
    EXPECT_GT(stopped, 0);
    printf("damaged files: %d refused, %d stopped with an error, %d ran\n", refused, stopped, ran);
}

}  // namespace
