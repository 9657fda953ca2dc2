// The real .gau against the native build of the same gauge, side by side: for a table of
// variable sets (edge cases, hostile values, exact boundaries, a seeded sweep over realistic
// ranges) every element must show exactly the same in both: hidden, flags, picture, callback
// result bits, text bytes, colour and the source values the callbacks wrote. The emulated
// side runs under each x87 control word a host may leave: 24-, 53- and 64-bit precision,
// another rounding, and every exception unmasked; the gauges must not depend on it.
// Also the engine display's APU block shared with a publisher, failed block calls, and
// many kill/initialize cycles; and the instruction counts of one update mid-flight.
#include <fpu_control.h>
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "sim/element_compare.h"
#include "emu_support.h"

namespace {

using emu_test::Driven;

std::string bits(double v) {
    uint64_t b;
    memcpy(&b, &v, 8);
    char s[64];
    snprintf(s, sizeof s, "%.17g [%016llx]", v, static_cast<unsigned long long>(b));
    return s;
}

// The first difference between what the two hosts show, or "": gaugeview diff's comparison
// of elements taken to every field the host reads back, doubles bit for bit.
std::string difference(const host::Snapshot& n, const host::Snapshot& e) {
    if (n.elements.size() != e.elements.size()) return "element counts differ";
    for (size_t i = 0; i < n.elements.size(); ++i) {
        std::vector<sim::FieldChange> c = sim::element_changes(n.elements[i], e.elements[i], sim::Compared::Every);
        if (!c.empty()) return "element " + std::to_string(i) + ": " + c[0].field + " " + c[0].before + " vs " + c[0].after;
    }
    return "";
}

struct Pair {
    Driven native, emulated;
    std::vector<int> tokens;
    Pair(const std::string& so, const std::string& gau, uint16_t fpu_control = 0x007F)
        : native(host::load_native_module(so)), emulated(emu::load_emulated_module(gau)) {
        emulated.emulator()->fpu_control = fpu_control;  // single precision unless told
        std::set<int> t = {1, 329};  // the engine display's module-level variables
        for (const auto& e : native.host->snapshot().elements)
            for (int k = 0; k < e.record.var_count; ++k)
                if (e.record.tokens[k]) t.insert(e.record.tokens[k]);
        tokens.assign(t.begin(), t.end());
    }
    void start() {
        for (Driven* d : {&native, &emulated}) {
            d->host->load();
            d->host->start();
        }
    }
    void set(int token, double v) {
        native.vars.set(token, v);
        emulated.vars.set(token, v);
    }
    std::string step() {
        native.host->step();
        emulated.host->step();
        return difference(native.host->snapshot(), emulated.host->snapshot());
    }
    void call(host::Routine r) {
        native.host->call(r);
        emulated.host->call(r);
    }
};

const double kInf = std::numeric_limits<double>::infinity();
const double kEdge[] = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 0.25, 0.35, 4.9e-324, -4.9e-324, 2.2250738585072009e-308,
                        1e300, -1e300, kInf, -kInf, std::numeric_limits<double>::quiet_NaN(),
                        -std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::max(),
                        -std::numeric_limits<double>::max(), 2147483647.0, 2147483648.0, -2147483648.0,
                        -2147483649.0, 4294967296.0, 99999.5, -99999.5, 1e6};
// Values the gauges give meaning to: flap lever positions, raw 16384, rate boundaries.
const double kSpecial[] = {3276, 3279, 6552, 6555, 9828, 9831, 13104, 13107, 16383, 16384, 3280,
                           6560, 13110, 1966, 4032, 8192, -4096, -1, 12.0 / 0.006103515, 150.0 / 0.052490234};

struct Row {
    std::string name;
    std::map<int, double> values;
};

double from_bits(uint64_t b) {
    double v;
    memcpy(&v, &b, 8);
    return v;
}
uint64_t to_bits(double v) {
    uint64_t b;
    memcpy(&b, &v, 8);
    return b;
}

// The largest positive double x with f(x) < target, for f rising over the positive doubles
// (halving over their bit patterns, which rise with them).
double largest_below(double (*f)(double), double target) {
    uint64_t lo = 0, hi = to_bits(std::numeric_limits<double>::max());
    while (hi - lo > 1) {
        uint64_t mid = lo + (hi - lo) / 2;
        (f(from_bits(mid)) < target ? lo : hi) = mid;
    }
    return from_bits(lo);
}

constexpr double kN1 = 0.006103515, kEgt = 0.052490234, kFpm = 0.7689468503937007, kPounds = 6.578;
double n1(double x) { return x * kN1; }
double egt(double x) { return x * kEgt; }
double fpm(double x) { return x * kFpm; }
double hundreds_fpm(double x) { return x * kFpm * 0.01; }
double fuel_tens(double x) { return x * kPounds / 10.0; }

// Raw values on either side of a value the gauges decide on: the needles' thresholds and
// limits, the readouts' and pointers' changes, and halves where a text rounds up.
std::vector<std::pair<std::string, double>> boundaries() {
    const struct {
        const char* name;
        double (*f)(double);
        double target;
    } cases[] = {
        {"n1_12", n1, 12.0},          {"n1_112", n1, 112.0},       {"egt_150", egt, 150.0},
        {"egt_1000", egt, 1000.0},    {"n1_text_12_05", n1, 12.05}, {"n1_text_99_95", n1, 99.95},
        {"n1_text_999_95", n1, 999.95}, {"vs_10_fpm", fpm, 10.0},  {"vs_3000_fpm", fpm, 3000.0},
        {"vs_3100_fpm", hundreds_fpm, 31.0}, {"vs_6000_fpm", hundreds_fpm, 60.0},
        {"vs_9900_fpm", hundreds_fpm, 99.0}, {"fuel_half_ten", fuel_tens, 0.5},
        {"fuel_6575", fuel_tens, 657.5}, {"fuel_9995", fuel_tens, 999.5}, {"fuel_99995", fuel_tens, 9999.5},
    };
    std::vector<std::pair<std::string, double>> out;
    for (const auto& c : cases) {
        double below = largest_below(c.f, c.target);
        double above = std::nextafter(below, 1e308);
        for (double sign : {1.0, -1.0}) {
            std::string s = sign < 0 ? "minus_" : "";
            out.push_back({s + c.name + "_below", sign * below});
            out.push_back({s + c.name + "_from", sign * above});
        }
    }
    return out;
}

// Products and quotients in the double's subnormal range that an x87 rounding first to 53
// bits and then again onto the subnormal grid gets wrong by one unit: found with the
// machine's own x87 at 53-bit precision, against its SSE doubles.
struct Rounder {
    fpu_control_t saved;
    Rounder() {
        _FPU_GETCW(saved);
        fpu_control_t pc53 = (saved & ~_FPU_EXTENDED) | _FPU_DOUBLE;
        _FPU_SETCW(pc53);
    }
    ~Rounder() { _FPU_SETCW(saved); }
    static double twice_rounded_mul(double a, double b) {
        volatile long double p = static_cast<long double>(a) * b;
        return static_cast<double>(p);
    }
    static double twice_rounded_div(double a, double b) {
        volatile long double q = static_cast<long double>(a) / b;
        return static_cast<double>(q);
    }
};

std::vector<std::pair<std::string, double>> double_rounding_witnesses(const std::string& name, double factor,
                                                                       bool fuel) {
    std::vector<std::pair<std::string, double>> out;
    std::mt19937_64 rng(1074);
    Rounder r;
    for (int tries = 0; tries < 20000 && out.size() < 4; ++tries) {
        // Raw values whose result lies near a half-way point between two subnormals: an odd
        // number of half units of the smallest subnormal.
        double odd = static_cast<double>((rng() >> 12) | 1);  // below 2^52
        volatile double unit = 4.9406564584124654e-324;
        double x = odd * unit * (fuel ? 10.0 : 1.0) / factor * 0.5;
        for (int step = 0; step < 8 && out.size() < 4; ++step, x = std::nextafter(x, 1.0)) {
            volatile double vx = x, vf = factor;
            bool wrong;
            if (fuel) {
                double p = vx * vf;  // the product is a normal double here
                volatile double vp = p, ten = 10.0;
                wrong = to_bits(vp / ten) != to_bits(Rounder::twice_rounded_div(vp, ten));
            } else {
                wrong = to_bits(vx * vf) != to_bits(Rounder::twice_rounded_mul(vx, vf));
            }
            if (wrong) out.push_back({name + "_subnormal_" + std::to_string(out.size()), x});
        }
    }
    return out;
}

TEST(EmuDifferentialInputs, DoubleRoundingWitnessesExist) {
    EXPECT_EQ(double_rounding_witnesses("n1", kN1, false).size(), 4u);
    EXPECT_EQ(double_rounding_witnesses("egt", kEgt, false).size(), 4u);
    EXPECT_EQ(double_rounding_witnesses("fuel", kPounds, true).size(), 4u);
}

std::vector<Row> table(const std::vector<int>& tokens) {
    std::vector<Row> rows;
    for (double v : kEdge) {  // every variable at one edge value
        Row r{"all " + bits(v), {}};
        for (int t : tokens) r.values[t] = v;
        rows.push_back(r);
    }
    // Every variable at a boundary or a double-rounding witness.
    std::vector<std::pair<std::string, double>> named = boundaries();
    const struct {
        const char* name;
        double factor;
        bool fuel;
    } scales[] = {{"n1", kN1, false}, {"egt", kEgt, false}, {"fuel", kPounds, true}};
    for (const auto& s : scales)
        for (auto& w : double_rounding_witnesses(s.name, s.factor, s.fuel)) named.push_back(w);
    for (auto& [n, v] : named) {
        Row r{n + " " + bits(v), {}};
        for (int t : tokens) r.values[t] = v;
        rows.push_back(r);
    }
    // Fuel sums and products beyond the largest double, which the x87 would keep finite; and
    // tanks holding NaNs of both signs, where the x87 would pick the sum's NaN by its own rule
    // (SSE keeps the first operand's).
    const double kMax = std::numeric_limits<double>::max();
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double fuel[][3] = {{kMax, kMax, -kMax}, {1e308, 1e308, -1e308}, {1.5e308, 0, 0}, {-1.5e308, 0, 0},
                              {kMax, -kMax, kMax}, {1e308, 1e300, -1e308}, {kInf, -kInf, 0},
                              {kNaN, -kNaN, 0}, {-kNaN, kNaN, 0}, {kNaN, 0, -kNaN},
                              {-kNaN, 0, kNaN}, {0, kNaN, -kNaN}, {0, -kNaN, kNaN}};
    for (const auto& f : fuel) {
        Row r{"fuel " + bits(f[0]) + " " + bits(f[1]) + " " + bits(f[2]), {}};
        for (int t : tokens) r.values[t] = 0.0;
        r.values[303] = f[0];
        r.values[304] = f[1];
        r.values[305] = f[2];
        rows.push_back(r);
    }
    std::mt19937 rng(20261216);
    auto pick = [&](auto& list) { return list[rng() % std::size(list)]; };
    for (int i = 0; i < 60; ++i) {  // hostile and meaningful values mixed
        Row r{"mixed " + std::to_string(i), {}};
        for (int t : tokens) r.values[t] = rng() % 2 ? pick(kEdge) : pick(kSpecial);
        rows.push_back(r);
    }
    std::uniform_real_distribution<double> raw(-2000.0, 20000.0), rate(-8000.0, 8000.0);
    for (int i = 0; i < 150; ++i) {  // realistic raw values, whole and fractional
        Row r{"sweep " + std::to_string(i), {}};
        for (int t : tokens) {
            double v = t == 65 ? rate(rng) / 0.7689468503937007 : raw(rng);
            r.values[t] = rng() % 2 ? std::trunc(v) : v;
        }
        rows.push_back(r);
    }
    return rows;
}

void run_table(Pair& p) {
    p.start();
    for (const Row& r : table(p.tokens)) {
        for (auto [t, v] : r.values) p.set(t, v);
        std::string d = p.step();
        ASSERT_EQ(d, "") << "row " << r.name;
    }
}

// Control words a host may leave in the x87.
struct HostWord {
    const char* name;
    uint16_t word;
};
const HostWord kHostWords[] = {
    {"single_precision", 0x007F},                 // Direct3D's choice
    {"double_precision", 0x027F},
    {"extended_precision", 0x037F},               // the x87's own default
    {"single_precision_toward_zero", 0x0C7F},
    {"extended_precision_exceptions_unmasked", 0x0340},
    {"single_precision_exceptions_unmasked", 0x0040},
};
void PrintTo(const HostWord& w, std::ostream* os) {
    char b[8];
    snprintf(b, sizeof b, "0x%04X", w.word);
    *os << w.name << " " << b;
}

class EmuDifferential : public ::testing::TestWithParam<HostWord> {
protected:
    void SetUp() override {
        emu_test::private_blocks();
        platform_remove_block("VexoAPU");
    }
    void TearDown() override { platform_remove_block("VexoAPU"); }
};

INSTANTIATE_TEST_SUITE_P(HostControlWords, EmuDifferential, ::testing::ValuesIn(kHostWords),
                         [](const ::testing::TestParamInfo<HostWord>& i) { return std::string(i.param.name); });

TEST_P(EmuDifferential, Fixture) {
    Pair p(FIXTURE_MODULE, emu_test::win32_gau("Fixture"), GetParam().word);
    EXPECT_EQ(p.tokens, (std::vector<int>{1, 10, 11, 12, 329}));
    run_table(p);
}

std::string ewd_gau() { return emu_test::dist_gau("Tolmar_EWD"); }

struct EmuEngineDisplay : ::testing::Test {
    void SetUp() override {
        emu_test::private_blocks();
        platform_remove_block("VexoAPU");
        ASSERT_TRUE(emu_test::file_exists(ewd_gau())) << ewd_gau() << " missing: build the cross tree";
    }
    void TearDown() override {
        platform_fail_create(0);
        platform_fail_map(0);
        platform_remove_block("VexoAPU");
    }
};

TEST_P(EmuDifferential, EngineDisplay) {
    ASSERT_TRUE(emu_test::file_exists(ewd_gau())) << ewd_gau() << " missing: build the cross tree";
    Pair p(EWD_MODULE, ewd_gau(), GetParam().word);
    run_table(p);
}

// The publisher (another gauge) holds the block and writes the APU word; both builds read
// it during their update and show the same, and the words the memo knows show differently.
TEST_F(EmuEngineDisplay, ApuWordFromAPublisher) {
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, "VexoAPU");
    ASSERT_NE(h, nullptr);
    auto* word = static_cast<volatile uint32_t*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(word, nullptr);
    *word = 2;  // already set before the gauge starts
    Pair p(EWD_MODULE, ewd_gau());
    p.start();
    std::map<uint32_t, host::Snapshot> seen;
    for (uint32_t w : {2u, 1u, 0u, 2u, 7u, 0xFFFFFFFFu, 1u}) {
        *word = w;
        ASSERT_EQ(p.step(), "") << "word " << w;
        seen[w] = p.emulated.host->snapshot();
    }
    EXPECT_NE(difference(seen[1], seen[2]), "") << "starting and available look the same";
    EXPECT_NE(difference(seen[0], seen[1]), "");
    EXPECT_EQ(difference(seen[0], seen[7]), "") << "an unknown word shows no memo";
    p.native.host->stop();
    p.emulated.host->stop();
    EXPECT_EQ(*word, 1u) << "the gauges never write the word";
    UnmapViewOfFile(const_cast<uint32_t*>(word));
    CloseHandle(h);
}

// Creating or mapping the block fails: both builds run on without it and show the same;
// nothing is left open.
TEST_F(EmuEngineDisplay, FailedBlockCallsAreSurvived) {
    struct Case {
        const char* name;
        void (*fail)(int);
    } cases[] = {{"CreateFileMappingA fails", platform_fail_create}, {"MapViewOfFile fails", platform_fail_map}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int handles = platform_open_handles(), views = platform_open_views();
        Pair p(EWD_MODULE, ewd_gau());
        c.fail(2);  // the native and the emulated initialize
        p.start();
        for (int i = 0; i < 3; ++i) {
            p.set(136, 1000.0 * i);
            ASSERT_EQ(p.step(), "");
        }
        EXPECT_EQ(platform_open_views(), views);
        p.call(host::Routine::Kill);
        EXPECT_EQ(platform_open_handles(), handles);
        EXPECT_EQ(platform_open_views(), views);
        EXPECT_EQ(p.emulated.emulator()->view_count(), 0u);
    }
}

// kill and initialize many times over: one handle and one view while running, none after
// kill, in the platform layer and in the emulated address space; the import calls in order.
TEST_F(EmuEngineDisplay, KillInitializeCyclesLeaveNothingBehind) {
    int handles = platform_open_handles(), views = platform_open_views();
    Driven d(emu::load_emulated_module(ewd_gau()));
    std::vector<std::string> calls;
    std::vector<std::vector<uint32_t>> args;
    d.emulator()->on_import = [&](const std::string& n, const std::vector<uint32_t>& a) {
        if (n == "wsprintfA") return;
        calls.push_back(n);
        args.push_back(a);
    };
    d.host->load();
    d.host->start();
    for (int i = 0; i < 200; ++i) {
        d.host->step();
        ASSERT_EQ(platform_open_handles(), handles + 1) << "cycle " << i;
        ASSERT_EQ(platform_open_views(), views + 1) << "cycle " << i;
        d.host->call(host::Routine::Kill);
        ASSERT_EQ(platform_open_handles(), handles) << "cycle " << i;
        ASSERT_EQ(platform_open_views(), views) << "cycle " << i;
        ASSERT_EQ(d.emulator()->view_count(), 0u);
        d.host->call(host::Routine::Initialize);
    }
    d.host->stop();
    ASSERT_GE(calls.size(), 4u);
    std::vector<std::string> first(calls.begin(), calls.begin() + 4);
    EXPECT_EQ(first, (std::vector<std::string>{"CreateFileMappingA", "MapViewOfFile", "UnmapViewOfFile", "CloseHandle"}));
    // CreateFileMappingA(INVALID_HANDLE_VALUE, null, PAGE_READWRITE, 0, 4, "VexoAPU")
    ASSERT_EQ(args[0].size(), 6u);
    EXPECT_EQ(args[0][0], 0xFFFFFFFFu);
    EXPECT_EQ(args[0][1], 0u);
    EXPECT_EQ(args[0][2], 4u);
    EXPECT_EQ(args[0][3], 0u);
    EXPECT_EQ(args[0][4], 4u);
    EXPECT_EQ(d.emulator()->read_cstring(args[0][5], 64), "VexoAPU");
    // MapViewOfFile(the handle, FILE_MAP_WRITE, 0, 0, 0); the unmap and close get the same.
    EXPECT_EQ(args[1], (std::vector<uint32_t>{args[1][0], 2u, 0u, 0u, 0u}));
    EXPECT_EQ(args[3][0], args[1][0]) << "CloseHandle gets the mapping handle";
}

TEST_P(EmuDifferential, VerticalSpeedStrip) {
    std::string gau = emu_test::dist_gau("Brenik_VSI");
    ASSERT_TRUE(emu_test::file_exists(gau)) << gau << " missing: build the cross tree";
    Pair p(VSI_MODULE, gau, GetParam().word);
    run_table(p);
}

// Both gauges loaded at once into one machine, updated in turn, each the same as its
// native build.
TEST(EmuBothGauges, ShareOneMachine) {
    emu_test::private_blocks();
    auto emu = std::make_shared<emu::Emulator>();
    Driven ewd(emu::load_emulated_module(emu_test::dist_gau("Tolmar_EWD"), emu));
    Driven vsi(emu::load_emulated_module(emu_test::dist_gau("Brenik_VSI"), emu));
    EXPECT_NE(emu::emulated_base(ewd.host->backend()), emu::emulated_base(vsi.host->backend()));
    Driven ewd_native(host::load_native_module(EWD_MODULE)), vsi_native(host::load_native_module(VSI_MODULE));
    for (Driven* d : {&ewd, &vsi, &ewd_native, &vsi_native}) {
        d->host->load();
        d->host->start();
    }
    for (int i = 0; i < 40; ++i) {
        double n1 = 400.0 * i, vs = -4000.0 + 200.0 * i;
        for (Driven* d : {&ewd, &ewd_native}) {
            d->vars.set(136, n1);
            d->vars.set(171, n1 / 2);
            d->vars.set(328, i % 2 ? 3276 : 0);
            d->vars.set(329, 80.0 * i);
        }
        for (Driven* d : {&vsi, &vsi_native}) d->vars.set(65, vs);
        ewd.host->step();
        vsi.host->step();
        ewd_native.host->step();
        vsi_native.host->step();
        ASSERT_EQ(difference(ewd_native.host->snapshot(), ewd.host->snapshot()), "") << "update " << i;
        ASSERT_EQ(difference(vsi_native.host->snapshot(), vsi.host->snapshot()), "") << "update " << i;
    }
    for (Driven* d : {&ewd, &vsi}) {
        d->host->stop();
        d->host->unload();
    }
}

// Instructions inside the module for one update in a typical mid-flight state, printed per
// callback, and held under the gauge's budget when it has one. Engines at N1 85 %, EGT
// 600 C, N2 95 %, flaps 1 standing, climbing 1500 ft/min.
void print_counts(const std::string& gau, uint64_t budget = 0) {
    Driven d(emu::load_emulated_module(gau));
    const std::map<int, double> state = {
        {128, 85 / 0.006103515}, {163, 85 / 0.006103515}, {136, 85 / 0.006103515}, {171, 85 / 0.006103515},
        {144, 600 / 0.052490234}, {179, 600 / 0.052490234}, {135, 95 / 0.006103515}, {170, 95 / 0.006103515},
        {138, 3100}, {173, 3100}, {303, 1500}, {304, 800}, {305, 1500}, {323, 0}, {328, 3276}, {329, 3276},
        {65, 1500 / 0.7689468503937007}};
    for (auto [t, v] : state) d.vars.set(t, v);
    d.host->load();
    d.host->start();
    d.host->step();
    emu::Emulator& emu = *d.emulator();
    auto once = [&] {
        emu.calls.clear();
        emu.record_calls = true;
        uint64_t before = emu.module_instructions();
        d.host->call(host::Routine::Update);
        return emu.module_instructions() - before;
    };
    uint64_t n = once();
    printf("%s: %llu instructions in one update\n", d.host->module().name.c_str(), static_cast<unsigned long long>(n));
    for (const auto& c : emu.calls)
        if (c.depth > 0) printf("  %6llu  %s\n", static_cast<unsigned long long>(c.instructions), c.what.c_str());
    EXPECT_EQ(once(), n) << "the same update costs the same";
    if (budget) {
        EXPECT_LT(n, budget) << d.host->module().name << ": instructions per update over budget";
    }
    ::testing::Test::RecordProperty(d.host->module().name + "_update_instructions", static_cast<int>(n));
}

TEST(EmuInstructionCounts, OneUpdateMidFlight) {
    emu_test::private_blocks();
    print_counts(emu_test::win32_gau("Fixture"));
    print_counts(ewd_gau(), 1600);
    print_counts(emu_test::dist_gau("Brenik_VSI"), 400);
}

}  // namespace
