// Scenario files: the faults each bad file is reported with, unit conversion, interpolation
// and stepping at the 18 updates a second, and the built-in flight's coverage of every state.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "view/flight.h"
#include "view/scenario.h"

using view::Scenario;
using view::ScenarioError;

namespace {

struct BadFile {
    const char* name;
    const char* text;
    int line, column;
    const char* words;  // a part of the message that says what is wrong
};

void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

const BadFile kBadFiles[] = {
    {"Empty", "", 1, 0, "no header"},
    {"OnlyComments", "# nothing\n\n# here\n", 3, 0, "no header"},
    {"HeaderWithoutRows", "# c\ntime,n1_1\n", 2, 0, "no rows"},
    {"HeaderNotTime", "t,n1_1\n0,1\n", 1, 1, "time"},
    {"UnknownAlias", "time,n1_1,n1_3\n0,1,2\n", 1, 3, "unknown column \"n1_3\""},
    {"EmptyColumnName", "time,,vs\n0,1,2\n", 1, 2, "empty column"},
    {"VariableNumberZero", "time,0\n0,1\n", 1, 2, "between 1 and 65535"},
    {"VariableNumberTooLarge", "time,65536\n0,1\n", 1, 2, "between 1 and 65535"},
    {"SameVariableTwice", "time,136,n1_1_pct\n0,1,2\n", 1, 3, "column 2"},
    {"VsTwice", "time,vs,vs_fpm\n0,1,2\n", 1, 3, "same input"},
    {"TimeTwiceInHeader", "time,vs,time\n0,1,2\n", 1, 3, "first column"},
    {"NonNumericCell", "time,n1_1,egt_1\n0,1,2\n5,3,abc\n", 3, 3, "\"abc\" of column egt_1 is not a number"},
    {"NumberWithTrailingText", "time,vs\n0,12x\n", 2, 2, "not a number"},
    {"NotANumberText", "time,vs\n0,nan\n", 2, 2, "not a number"},
    {"Infinity", "time,vs\n0,inf\n", 2, 2, "not a number"},
    {"EmptyCell", "time,vs,n1_1\n0,,3\n", 2, 2, "not a number"},
    {"NonNumericTime", "time,vs\nzero,1\n", 2, 1, "time \"zero\""},
    {"TimeGoesBack", "time,vs\n0,1\n10,2\n# gap\n5,3\n", 5, 1, "not after"},
    {"TimeRepeated", "time,vs\n0,1\n0,2\n", 3, 1, "not after"},
    {"TooFewCells", "time,vs,n1_1,egt_1\n0,1,2,3\n1,1,2\n", 3, 4, "egt_1 is missing"},
    {"TooManyCells", "time,vs\n0,1\n1,2,3\n", 3, 3, "only 2"},
    {"ApuWordNotWhole", "time,apu\n0,1.5\n", 2, 2, "whole 32-bit"},
    {"ApuWordTooLarge", "time,apu\n0,4294967296\n", 2, 2, "whole 32-bit"},
    {"ConvertedOutOfRange", "time,n1_1_pct\n0,1e307\n", 2, 2, "out of range"},
    {"LongerThanADay", "time,vs\n0,1\n86401,2\n", 3, 1, "24 hours"},
    {"BadKeyMoment", "#@ soon take-off\ntime,vs\n0,1\n", 1, 0, "time in seconds"},
    {"HeaderOnlyTime", "time\n0\n", 1, 0, "no input column"},
};

class BadScenario : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadScenario, NamesLineAndColumn) {
    const BadFile& b = GetParam();
    try {
        Scenario::parse(b.text, "f.csv");
        FAIL() << "accepted";
    } catch (const ScenarioError& e) {
        EXPECT_EQ(e.line, b.line) << e.what();
        EXPECT_EQ(e.column, b.column) << e.what();
        std::string prefix = "f.csv:" + std::to_string(b.line) + (b.column ? ":" + std::to_string(b.column) : "") + ": ";
        EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(b.words), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BadScenario, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scenario, MissingFileIsAnErrorNamingIt) {
    try {
        Scenario::load("/nonexistent/flight.csv");
        FAIL() << "accepted";
    } catch (const ScenarioError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/flight.csv"), std::string::npos) << e.what();
    }
}

// Odd but valid layout: CRLF line ends, blanks around cells, comments between rows, '+'.
TEST(Scenario, ToleratesLayoutAndConvertsUnits) {
    Scenario s = Scenario::parse(
        "# header follows\r\n time , 305 , n1_1_pct, egt_2_c ,vs_fpm,fuel_left_lb ,tla_1_pct\r\n"
        "\r\n 0 , +256 , 100 , 860, -1500, 6578, -25\r\n# mid comment\n2,0,0,0,0,0,0\n");
    ASSERT_EQ(s.row_count(), 2u);
    ASSERT_EQ(s.columns().size(), 6u);
    auto v = s.sample(0).variables;
    ASSERT_EQ(v.size(), 6u);
    // Raw values worked out by hand from each unit's scale.
    EXPECT_EQ(v[0], (std::pair<int, double>{305, 256.0}));
    EXPECT_EQ(v[1].first, 136);
    EXPECT_NEAR(v[1].second, 100 / 0.006103515, 1e-6);  // about 16384
    EXPECT_NEAR(v[1].second, 16384.0, 0.01);
    EXPECT_EQ(v[2].first, 179);
    EXPECT_NEAR(v[2].second, 16384.0, 0.01);             // 860 deg C
    EXPECT_EQ(v[3].first, 65);
    EXPECT_NEAR(v[3].second, -1500 * 0.3048 / 60 * 256, 1e-6);  // ft/min -> m/s x 256
    EXPECT_EQ(v[4].first, 303);
    EXPECT_NEAR(v[4].second, 1000.0, 1e-9);
    EXPECT_EQ(v[5].first, 128);
    EXPECT_NEAR(v[5].second, -4096.0, 0.01);             // full reverse
    EXPECT_FALSE(s.sample(0).apu.has_value());
}

// Two seconds at 18 updates a second: 37 updates, 0 to 36. The N1 column rises 18 units a
// second, so update k reads k; the parking brake, flap lever and APU word hold the first
// row's value until the second row's time and then jump.
TEST(Scenario, InterpolatesAndStepsAtEachUpdate) {
    Scenario s = Scenario::parse(
        "time,n1_1,park_brake,flap_lever,apu,flap_pos\n"
        "0,0,1,0,1,0\n"
        "2,36,0,3276,2,3276\n");
    ASSERT_EQ(s.update_count(), 37u);
    for (uint64_t k = 0; k < s.update_count(); ++k) {
        double t = s.update_time(k);
        EXPECT_DOUBLE_EQ(t, k / 18.0);
        auto smp = s.sample(t);
        bool at_end = k == 36;
        EXPECT_NEAR(smp.variables[0].second, static_cast<double>(k), 1e-9) << "update " << k;
        EXPECT_EQ(smp.variables[1].second, at_end ? 0.0 : 1.0) << "update " << k;
        EXPECT_EQ(smp.variables[2].second, at_end ? 3276.0 : 0.0) << "update " << k;
        EXPECT_EQ(*smp.apu, at_end ? 2u : 1u) << "update " << k;
        EXPECT_NEAR(smp.variables[3].second, 3276.0 * k / 36, 1e-9) << "flap_pos is interpolated, update " << k;
    }
}

TEST(Scenario, HoldsTheEndsAndReadsNegativeApuWords) {
    Scenario s = Scenario::parse("time,vs,apu\n10,5,-1\n20,15,7\n");
    EXPECT_EQ(s.sample(0).variables[0].second, 5.0);
    EXPECT_EQ(*s.sample(0).apu, 0xFFFFFFFFu);
    EXPECT_EQ(s.sample(15).variables[0].second, 10.0);
    EXPECT_EQ(*s.sample(15).apu, 0xFFFFFFFFu);
    EXPECT_EQ(s.sample(99).variables[0].second, 15.0);
    EXPECT_EQ(*s.sample(99).apu, 7u);
    EXPECT_EQ(s.update_count(), 181u);
    EXPECT_DOUBLE_EQ(s.update_time(180), 20.0);
    host::VariableTable vars;
    EXPECT_EQ(*s.apply(12.5, vars), 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(vars.get(65), 7.5);
}

TEST(Scenario, KeyMomentsAreSortedWithCaptions) {
    Scenario s = Scenario::parse("#@ 30 Second one\n#@ 5  First one \n#@ 40\ntime,vs\n0,0\n50,0\n");
    ASSERT_EQ(s.key_moments().size(), 3u);
    EXPECT_EQ(s.key_moments()[0].time, 5.0);
    EXPECT_EQ(s.key_moments()[0].caption, "First one");
    EXPECT_EQ(s.key_moments()[1].caption, "Second one");
    EXPECT_EQ(s.key_moments()[2].caption, "");
}

// Hostile bytes never crash the parser: every input either parses or throws ScenarioError.
TEST(Scenario, HostileInputEitherParsesOrIsRefused) {
    const std::string pieces[] = {"time", ",", "\n", "1", "-", ".", "e", "#", "@", "\r", " ", "vs", "apu",
                                  std::string(1, '\0'), "\xff", "1e999", "65", "n1_1_pct", "9999999999"};
    uint32_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        std::string text = i % 2 ? "time,vs,apu\n" : "";
        int n = 1 + static_cast<int>(seed % 40);
        for (int j = 0; j < n; ++j) {
            seed = seed * 1103515245u + 12345u;
            text += pieces[(seed >> 8) % std::size(pieces)];
        }
        try {
            Scenario s = Scenario::parse(text, "fuzz");
            auto smp = s.sample(s.end_time());
            for (auto& [token, v] : smp.variables) EXPECT_TRUE(std::isfinite(v)) << text;
        } catch (const ScenarioError&) {
        }
    }
}

// The built-in flight: at least ten minutes, and every state each element can show occurs.
TEST(BuiltinFlight, IsLongAndTakesEveryElementThroughItsStates) {
    Scenario s = view::builtin_flight();
    EXPECT_GE(s.end_time() - s.start_time(), 600.0);
    const double kPct = 0.006103515, kC = 0.052490234, kFpm = 0.7689468503937007;
    bool apu_starting = false, apu_avail = false, brake_set = false, brake_released_after_set = false;
    bool xx_n1 = false, n1_hidden_running = false, egt_hidden_running = false, reverse = false;
    bool flx = false, green_climb = false, amber_climb = false, green_desc = false, amber_desc = false;
    bool full = false, label_travel = false;
    std::set<double> levers;
    double prev_pos = 0;
    for (uint64_t k = 0; k < s.update_count(); ++k) {
        auto smp = s.sample(s.update_time(k));
        std::map<int, double> v(smp.variables.begin(), smp.variables.end());
        apu_starting |= smp.apu == 1u;
        apu_avail |= smp.apu == 2u && apu_starting;
        brake_released_after_set |= brake_set && v[323] <= 0;
        brake_set |= v[323] > 0;
        double n1 = v[136] * kPct, n2 = v[135] * kPct, egt = v[144] * kC, vs = v[65] * kFpm;
        xx_n1 |= n1 <= 0 && n2 > 0;
        n1_hidden_running |= n1 > 0 && n1 < 12;
        egt_hidden_running |= egt > 0 && egt < 150;
        reverse |= v[128] < 0 && v[163] < 0;
        flx |= std::abs(v[128] * kPct - 90) < 0.5 && n1 > 90;
        green_climb |= vs >= 3100 && vs < 6000;
        amber_climb |= vs >= 6000;
        green_desc |= vs <= -3100 && vs > -6000;
        amber_desc |= vs <= -6000;
        full |= v[328] == 16383 && v[329] >= 16382;
        levers.insert(v[328]);
        label_travel |= v[328] == 0 && prev_pos > 0 && v[329] < prev_pos;  // retracting to UP
        prev_pos = v[329];
        EXPECT_GE(v[329], 0.0);
        EXPECT_LE(v[329], 16383.0);
    }
    EXPECT_TRUE(apu_starting && apu_avail);
    EXPECT_TRUE(brake_set && brake_released_after_set);
    EXPECT_TRUE(xx_n1) << "amber XX while N2 rises before N1";
    EXPECT_TRUE(n1_hidden_running && egt_hidden_running) << "needles hidden below their thresholds";
    EXPECT_TRUE(reverse);
    EXPECT_TRUE(flx);
    EXPECT_TRUE(green_climb && amber_climb && green_desc && amber_desc);
    EXPECT_TRUE(full);
    EXPECT_TRUE(label_travel);
    EXPECT_EQ(levers, (std::set<double>{0, 3276, 6552, 9828, 13104, 16383})) << "only the lever values the gauge knows";
}

}  // namespace
