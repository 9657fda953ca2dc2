// Scenario files: the faults each bad file is reported with, unit conversion, interpolation
// and stepping at the 18 updates a second, and the built-in flight's coverage of every state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <optional>
#include <map>
#include <set>
#include <string>

#include "platform/linux_control.h"
#include "sim/flight.h"
#include "sim/inputs.h"
#include "sim/panel.h"
#include "sim/player.h"
#include "sim/scenario.h"

using sim::Scenario;
using sim::ScenarioError;

namespace {
// The APU word of a sample, when the scenario has an APU column.
std::optional<uint32_t> apu_of(const sim::ScenarioSample& smp) {
    // Gives the word of the first entry named VexoAPU. A scenario without that column yields
    // nullopt, which callers can tell from a word that is 0.
    for (const auto& [block, word] : smp.words)
        if (block == "VexoAPU") return word;
    return std::nullopt;
}
}  // namespace

namespace {

// One refused file. The table below holds one fault per entry, and the entry's name becomes the
// name of its test.
struct BadFile {
    const char* name;
    const char* text;
    int line, column;
    const char* words;  // a part of the message that says what is wrong
};

// GoogleTest finds this by argument lookup and prints the entry's name in a failure message
// instead of the bytes of the struct.
void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

// The names must be unique and made of letters, digits or underscores, because GoogleTest builds
// test names from them. A missing cell is reported at the column where it should stand: three
// cells under a four-column header give column 4.
const BadFile kBadFiles[] = {
    {"Empty", "", 1, 0, "no header"},
    {"OnlyComments", "# nothing\n\n# here\n", 3, 0, "no header"},
    {"HeaderWithoutRows", "# c\ntime,n1_1\n", 2, 0, "no rows"},
    {"HeaderNotTime", "t,n1_1\n0,1\n", 1, 1, "time"},
    {"UnknownAlias", "time,n1_1,n1_3\n0,1,2\n", 1, 3, "unknown input \"n1_3\""},
    {"EmptyColumnName", "time,,vs\n0,1,2\n", 1, 2, "empty column"},
    {"VariableNumberZero", "time,0\n0,1\n", 1, 2, "between 1 and 65535"},
    {"VariableNumberTooLarge", "time,65536\n0,1\n", 1, 2, "between 1 and 65535"},
    {"SameVariableTwice", "time,136,n1_1_pct\n0,1,2\n", 1, 3, "column 2"},
    {"VsTwice", "time,vs,vs_fpm\n0,1,2\n", 1, 3, "same input"},
    {"TimeTwiceInHeader", "time,vs,time\n0,1,2\n", 1, 3, "first column"},
    {"NonNumericCell", "time,n1_1,egt_1\n0,1,2\n5,3,abc\n", 3, 3, "\"abc\" of egt_1 is not a number"},
    {"UnknownDetent", "time,flap_lever\n0,half\n", 2, 2, "not a number nor one of up, 1, 1+f, 2, 3, full"},
    {"NumberWithTrailingText", "time,vs\n0,12x\n", 2, 2, "not a number"},
    {"NotANumberWord", "time,vs\n0,nana\n", 2, 2, "not a number"},
    {"ApuWordInfinite", "time,apu\n0,inf\n", 2, 2, "whole 32-bit"},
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
    {"KeyMomentAfterTheEnd", "#@ 60 late\ntime,vs\n0,1\n50,2\n", 1, 0,
     "key moment at 60 s is outside the scenario, which runs from 0 to 50 s"},
    {"KeyMomentBeforeTheStart", "time,vs\n10,1\n20,2\n#@ 9.5 early\n", 4, 0,
     "key moment at 9.5 s is outside the scenario, which runs from 10 to 20 s"},
    {"ByteOrderMarkNotAtTheStart", "time,\xEF\xBB\xBFvs\n0,1\n", 1, 2, "unknown input"},
};

class BadScenario : public ::testing::TestWithParam<BadFile> {};

// Checks the fault twice, through the exception's fields and through the text a user reads, so
// that the two cannot drift apart.
TEST_P(BadScenario, NamesLineAndColumn) {
    const BadFile& b = GetParam();
    try {
        Scenario::parse(b.text, "f.csv");
        // Reached if parse returns normally. FAIL records the failure and returns from the test;
        // it does not throw, so the handler below is not involved.
        FAIL() << "accepted";
    } catch (const ScenarioError& e) {
        EXPECT_EQ(e.line, b.line) << e.what();
        EXPECT_EQ(e.column, b.column) << e.what();
        // The column part is left out when it is 0: "f.csv:1: " for a missing header, but
        // "f.csv:3:3: " for the bad cell of NonNumericCell.
        std::string prefix = "f.csv:" + std::to_string(b.line) + (b.column ? ":" + std::to_string(b.column) : "") + ": ";
        // rfind with position 0 can match only at the very start, so the result 0 means that the
        // message begins with the prefix.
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
        // The whole message is compared, including the reason, which has the wording of the C
        // library for a file that does not exist.
        EXPECT_STREQ(e.what(), "/nonexistent/flight.csv: cannot read the scenario file: No such file or directory");
    }
}

// On Linux a directory can be opened for reading and the error comes from the read itself, so the
// reason must survive from that later step too.
TEST(Scenario, FolderIsAnErrorWithTheReason) {
    try {
        Scenario::load("/tmp");
        FAIL() << "accepted";
    } catch (const ScenarioError& e) {
        EXPECT_STREQ(e.what(), "/tmp: cannot read the scenario file: Is a directory");
    }
}

// The limits a file is read with, each one past: the line and what is over.
struct Limit {
    const char* name;
    // An owned string, unlike the literals of BadFile, because these texts are built at run time.
    std::string text;
    int line;
    const char* words;
};
void PrintTo(const Limit& l, std::ostream* os) { *os << l.name; }

// Builds a header and n rows. At two rows a second, 100001 rows end at 50000 s; at one a second
// they would pass 86400 s, and the 24-hour limit would be met before the row limit.
std::string rows(int n) {
    std::string t = "time,vs\n";
    for (int i = 0; i < n; ++i) t += std::to_string(i / 2) + (i % 2 ? ".5" : "") + ",1\n";  // two a second
    return t;
}
// The moments come before the header, so moment number n is on line n. They all share time 1,
// which lies inside the rows' range of 0 to 2 s; equal times are accepted.
std::string key_moments(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "#@ 1 moment " + std::to_string(i) + "\n";
    return t + "time,vs\n0,1\n2,1\n";
}

const Limit kLimits[] = {
    {"LongLine", "time,vs\n0,1\n#@ 1 " + std::string(4092, 'x') + "\n", 3, "line of 4097 characters; at most 4096"},
    {"LongLineWithCrLf", "time,vs\r\n0," + std::string(4095, '1') + "\r\n", 2, "line of 4097 characters"},
    {"TooManyRows", rows(100001), 100002, "more than 100000 rows"},
    {"TooManyKeyMoments", key_moments(101), 101, "more than 100 key moments"},
};

class ScenarioLimit : public ::testing::TestWithParam<Limit> {};

// Compares the line and the words but not the column, which these entries do not state.
TEST_P(ScenarioLimit, IsAnErrorAtItsLine) {
    try {
        Scenario::parse(GetParam().text, "f.csv");
        FAIL() << "accepted";
    } catch (const ScenarioError& e) {
        EXPECT_EQ(e.line, GetParam().line) << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().words), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ScenarioLimit, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scenario, ReadsUpToEachLimit) {
    // Together with kLimits this pins each limit from both sides: 100000 rows are read and 100001
    // are refused.
    EXPECT_EQ(Scenario::parse(rows(100000)).row_count(), 100000u);
    EXPECT_EQ(Scenario::parse(key_moments(100)).key_moments().size(), 100u);
    std::string caption(4091, 'x');  // "#@ 1 " and the caption: 4096 characters
    EXPECT_EQ(Scenario::parse("#@ 1 " + caption + "\ntime,vs\n0,1\n2,1\n").key_moments()[0].caption, caption);
}

// As Notepad saves a file: a byte-order mark first, CR LF line ends.
TEST(Scenario, ReadsAByteOrderMarkAndCrLf) {
    // The mark stands before a key moment here and before the header further down, since either
    // may be the first line of a file.
    Scenario s = Scenario::parse("\xEF\xBB\xBF#@ 1 one\r\ntime,vs\r\n0,1\r\n2,3\r\n");
    ASSERT_EQ(s.row_count(), 2u);
    EXPECT_EQ(s.columns()[0].token, 65);
    EXPECT_EQ(s.key_moments()[0].caption, "one");
    EXPECT_EQ(s.sample(2).variables[0].second, 3.0);
    // A hex escape takes in as many hex digits as follow it. The "t" of time is not one, so \xBF
    // ends where it should; a header starting with a letter from a to f would need the literal
    // split.
    Scenario header_first = Scenario::parse("\xEF\xBB\xBFtime,vs\n0,1\n");
    EXPECT_EQ(header_first.row_count(), 1u);
}

// The frames of an animation, worked out by hand from the clock: update k shows at
// round(100 k / 18 / speed) hundredths of a second.
struct FramesCase {
    const char* name;
    uint64_t updates;
    // Take every n-th update as a candidate frame; 9 means half a second of the scenario at 18
    // updates a second.
    int every;
    double speed;
    // The frames expected, each with the update it shows and how long it stays, in hundredths of a
    // second.
    std::vector<sim::AnimationFrame> frames;
};
void PrintTo(const FramesCase& c, std::ostream* os) { *os << c.name; }

std::vector<sim::AnimationFrame> half_seconds() {
    // Every 9th update at 10x: 5 hundredths each; the frame of update 360 would last 1 and
    // goes to the one before.
    std::vector<sim::AnimationFrame> f;
    // Frame i starts at round(100 * 9i / 180) = 5i. The last one shows update 351 from 195 until
    // the end of 361 updates at round(200.56) = 201, hence 6.
    for (uint64_t i = 0; i < 40; ++i) f.push_back({9 * i, i == 39 ? 6 : 5});
    return f;
}

// With every update at ten times the speed, a frame needs at least 2 hundredths: after update 0 at
// 0 comes update 3 at 2, then 7 at 4, 10 at 6 and 14 at 8. Update 18 at 10 would last 1 until the
// end at 11, so frame 14 gets 3. The last entry expects the full delay, 200556, in one frame
// although a GIF delay field holds at most 65535.
const FramesCase kFrames[] = {
    {"HalfSecondsAtTenTimes", 361, 9, 10, half_seconds()},
    // Clock of updates 0..19: 0 1 1 2 2 3 3 4 4 5 6 6 7 7 8 8 9 9 10 11.
    {"EveryUpdateAtTenTimes", 19, 1, 10, {{0, 2}, {3, 2}, {7, 2}, {10, 2}, {14, 3}}},
    {"OneUpdate", 1, 1, 1, {{0, 6}}},
    {"ShorterThanTwoHundredths", 361, 1, 1000, {{0, 2}}},
    {"LongerThanAGifFrame", 361, 1080, 0.01, {{0, 200556}}},
};

class AnimationFrames : public ::testing::TestWithParam<FramesCase> {};

TEST_P(AnimationFrames, FollowTheClock) {
    const FramesCase& c = GetParam();
    std::vector<sim::AnimationFrame> got = sim::animation_frames(c.updates, c.every, c.speed);
    // An assertion rather than an expectation, because the loop indexes both lists by the size of
    // one.
    ASSERT_EQ(got.size(), c.frames.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].update, c.frames[i].update) << "frame " << i;
        EXPECT_EQ(got[i].delay_cs, c.frames[i].delay_cs) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AnimationFrames, ::testing::ValuesIn(kFrames),
                         [](const auto& info) { return std::string(info.param.name); });

// The update whose frame shows a moment: the first at or after it, within the scenario.
TEST(UpdateAt, IsTheFirstUpdateAtOrAfterTheMoment) {
    // Starts at 10 s, not 0, so that forgetting to subtract the start time would show: moment 20
    // is update (20 - 10) * 18 = 180.
    Scenario s = Scenario::parse("time,vs\n10,0\n20,0\n");
    EXPECT_EQ(sim::update_at(s, 10), 0u);
    // 0.01 s is 0.18 of an update and rounds up to 1.
    EXPECT_EQ(sim::update_at(s, 10.01), 1u);
    EXPECT_EQ(sim::update_at(s, 12.5), 45u);  // 2.5 s at 18 a second, exactly
    EXPECT_EQ(sim::update_at(s, 12.51), 46u);
    EXPECT_EQ(sim::update_at(s, 20), 180u);
    // Moments outside the scenario are clamped: one before the start gives update 0 and one after
    // the end gives the last update.
    EXPECT_EQ(sim::update_at(s, 5), 0u);
    EXPECT_EQ(sim::update_at(s, 99), 180u);
}

// Odd but valid layout: CRLF line ends, blanks around cells, comments between rows, '+'.
TEST(Scenario, ToleratesLayoutAndConvertsUnits) {
    Scenario s = Scenario::parse(
        "# header follows\r\n time , 305 , n1_1_pct, egt_2_c ,vs_fpm,fuel_left_lb ,tla_1_pct\r\n"
        "\r\n 0 , +256 , 100 , 860, -1500, 6578, -25\r\n# mid comment\n2,0,0,0,0,0,0\n");
    ASSERT_EQ(s.row_count(), 2u);
    ASSERT_EQ(s.columns().size(), 6u);
    // The variables are expected in the order of the file's columns, which the indexes below rely
    // on.
    auto v = s.sample(0).variables;
    ASSERT_EQ(v.size(), 6u);
    // Raw values worked out by hand from each unit's scale.
    EXPECT_EQ(v[0], (std::pair<int, double>{305, 256.0}));
    EXPECT_EQ(v[1].first, 136);
    EXPECT_NEAR(v[1].second, 100 / 0.006103515, 1e-6);  // about 16384
    EXPECT_NEAR(v[1].second, 16384.0, 0.01);
    // The second engine's variables lie 35 above the first's: 144 + 35 = 179.
    EXPECT_EQ(v[2].first, 179);
    EXPECT_NEAR(v[2].second, 16384.0, 0.01);             // 860 deg C
    EXPECT_EQ(v[3].first, 65);
    // -1500 ft/min is -7.62 m/s, so the raw value is -1950.72. It stays fractional; nothing rounds
    // it to a whole number.
    EXPECT_NEAR(v[3].second, -1500 * 0.3048 / 60 * 256, 1e-6);  // ft/min -> m/s x 256
    EXPECT_EQ(v[4].first, 303);
    // One raw unit is 6.578 lb, so 6578 lb is 1000.
    EXPECT_NEAR(v[4].second, 1000.0, 1e-9);
    EXPECT_EQ(v[5].first, 128);
    EXPECT_NEAR(v[5].second, -4096.0, 0.01);             // full reverse
    // No APU column means no word at all, not a word of 0.
    EXPECT_FALSE(apu_of(s.sample(0)).has_value());
}

// One table of inputs for every tool: a value as a user writes it, in the input's unit, and
// the raw value worked out by hand from the gauge's scale.
struct InputCase {
    const char* name;
    const char* input;
    const char* text;
    // Unscaled inputs and detent names are also given here as the raw number, so one comparison
    // serves the whole table.
    double raw;  // NaN: a NaN is expected
};
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

// A detent name wins over a number: "2" for flap_lever is the detent 9828, not the raw value 2,
// while "13107" is no detent name and is taken as it stands.
const InputCase kInputs[] = {
    {"PercentN1", "n1_1_pct", "100", 100 / 0.006103515},
    {"DegreesEgt", "egt_2_c", "860", 860 / 0.052490234},
    {"FeetPerMinute", "vs_fpm", "-1500", -1500 * 0.3048 / 60 * 256},
    {"PoundsOfFuel", "fuel_center_lb", "6578", 1000},
    {"ReverseLever", "tla_1_pct", "-25", -25 / 0.006103515},
    {"FlapsFull", "flap_lever", "full", 16383},
    {"FlapsOnePlusFAnyCase", "FLAP_LEVER", "1+F", 6552},
    {"FlapsTwoIsTheDetent", "flap_lever", "2", 9828},
    {"FlapsRawValue", "flap_lever", "13107", 13107},
    {"BrakeOn", "park_brake", "On", 1},
    {"ApuAvailable", "apu", "avail", 2},
    {"ApuWordNegative", "apu", "-1", -1},
    {"VariableByNumber", "329", "5000", 5000},
    {"NotANumber", "n1_1", "nan", NAN},
    {"Infinity", "egt_1_c", "-inf", -INFINITY},
};

class InputValue : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputValue, IsTheRawValue) {
    const InputCase& c = GetParam();
    double raw = sim::input_value(sim::input_ref(c.input), c.text);
    // NaN is unequal to itself, and the difference of two equal infinities is NaN, so both need
    // their own check before the comparison with a tolerance. That tolerance is relative: about
    // 1.6e-8 at 16384.
    if (std::isnan(c.raw)) EXPECT_TRUE(std::isnan(raw));
    else if (std::isinf(c.raw)) EXPECT_EQ(raw, c.raw);
    else EXPECT_NEAR(raw, c.raw, std::abs(c.raw) * 1e-12) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, InputValue, ::testing::ValuesIn(kInputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InputValue, MinusZeroKeepsItsSignAndBadValuesAreRefused) {
    // -0 compares equal to 0, so only the sign bit can show that the sign was kept.
    EXPECT_TRUE(std::signbit(sim::input_value(sim::input_ref("vs_fpm"), "-0")));
    // 1e308 is itself a valid double; it is refused because dividing it by the scale of about
    // 0.0061 overflows.
    for (auto [input, text] : {std::pair<const char*, const char*>{"apu", "1.5"}, {"apu", "nan"},
                               {"n1_1_pct", "1e308"}, {"flap_lever", "half"}, {"vs", "12x"}, {"vs", ""}})
        EXPECT_THROW(sim::input_value(sim::input_ref(input), text), std::invalid_argument) << input << "=" << text;
    // Variable numbers run from 1 to 65535. The long number does not fit a 32-bit integer, so it
    // must be refused rather than wrapped into the range.
    for (const char* name : {"0", "65536", "-5", "99999999999", "n1_3", ""})
        EXPECT_THROW(sim::input_ref(name), std::invalid_argument) << name;
}

// Levers and switches by detent name, in any case; nan, infinities and -0 as values, the
// non-finite ones held until the next row rather than interpolated.
TEST(Scenario, ReadsDetentsAndHostileValues) {
    Scenario s = Scenario::parse(
        "time,flap_lever,park_brake,apu,n1_1_pct,vs\n"
        "0,FULL,on,avail,nan,-0\n"
        "1,1+f,off,Starting,inf,-inf\n"
        "2,up,on,off,2,1\n");
    // Reads the variables and the APU word at one time. The dereference needs an APU column, which
    // this scenario has.
    auto at = [&](double t) {
        auto smp = s.sample(t);
        return std::make_pair(smp.variables, *apu_of(smp));
    };
    auto [v0, apu0] = at(0);
    EXPECT_EQ(v0[0].second, 16383.0);
    EXPECT_EQ(v0[1].second, 1.0);
    EXPECT_EQ(apu0, 2u);
    EXPECT_TRUE(std::isnan(v0[2].second));
    EXPECT_EQ(v0[3].second, 0.0);
    EXPECT_TRUE(std::signbit(v0[3].second)) << "-0 keeps its sign";
    auto [v1, apu1] = at(0.5);
    EXPECT_EQ(v1[0].second, 16383.0) << "the lever holds";
    EXPECT_TRUE(std::isnan(v1[2].second)) << "NaN holds until the next row";
    EXPECT_EQ(v1[3].second, 0.0) << "-0 to -inf: held, not interpolated";
    // Exactly at a row's time the new row already counts: the lever moves from 16383 to 6552 here,
    // not one update later.
    auto [v2, apu2] = at(1.0);
    EXPECT_EQ(v2[0].second, 6552.0);
    EXPECT_EQ(v2[1].second, 0.0);
    EXPECT_EQ(apu2, 1u);
    EXPECT_EQ(v2[2].second, INFINITY);
    EXPECT_EQ(v2[3].second, -INFINITY);
    EXPECT_EQ(at(1.5).first[2].second, INFINITY) << "infinity holds until the next row";
    EXPECT_EQ(at(2).first[0].second, 0.0);
}

// Two seconds at 18 updates a second: 37 updates, 0 to 36. The N1 column rises 18 units a
// second, so update k reads k; the parking brake, flap lever and APU word hold the first
// row's value until the second row's time and then jump.
TEST(Scenario, InterpolatesAndStepsAtEachUpdate) {
    // Column flap_pos ends at the same number as flap_lever but is interpolated, which shows that
    // holding depends on the input and not on its values.
    Scenario s = Scenario::parse(
        "time,n1_1,park_brake,flap_lever,apu,flap_pos\n"
        "0,0,1,0,1,0\n"
        "2,36,0,3276,2,3276\n");
    ASSERT_EQ(s.update_count(), 37u);
    for (uint64_t k = 0; k < s.update_count(); ++k) {
        double t = s.update_time(k);
        EXPECT_DOUBLE_EQ(t, k / 18.0);
        auto smp = s.sample(t);
        // The held columns jump only if update 36 falls on 2 s exactly. A time even slightly below
        // 2 would still give the first row's values.
        bool at_end = k == 36;
        EXPECT_NEAR(smp.variables[0].second, static_cast<double>(k), 1e-9) << "update " << k;
        EXPECT_EQ(smp.variables[1].second, at_end ? 0.0 : 1.0) << "update " << k;
        EXPECT_EQ(smp.variables[2].second, at_end ? 3276.0 : 0.0) << "update " << k;
        EXPECT_EQ(*apu_of(smp), at_end ? 2u : 1u) << "update " << k;
        EXPECT_NEAR(smp.variables[3].second, 3276.0 * k / 36, 1e-9) << "flap_pos is interpolated, update " << k;
    }
}

// Between the largest values of opposite signs the difference overflows; the rows stay
// exact and the middle is their mean, 0.
TEST(Scenario, InterpolatesBetweenTheLargestValuesOfOppositeSigns) {
    // The difference, 3.4e308, is beyond the largest double of about 1.8e308, so a formula such as
    // a + (b - a) * f would give infinity. At 1.5 s the weights are 0.25 and 0.75: -0.425e308 +
    // 1.275e308 = 0.85e308.
    Scenario s = Scenario::parse("time,136\n0,-1.7e308\n2,1.7e308\n");
    EXPECT_EQ(s.sample(0).variables[0].second, -1.7e308);
    EXPECT_EQ(s.sample(1).variables[0].second, 0.0);
    EXPECT_EQ(s.sample(2).variables[0].second, 1.7e308);
    EXPECT_DOUBLE_EQ(s.sample(1.5).variables[0].second, 0.85e308);
}

TEST(Scenario, HoldsTheEndsAndReadsNegativeApuWords) {
    Scenario s = Scenario::parse("time,vs,apu\n10,5,-1\n20,15,7\n");
    // Before the first row its values hold, and after the last row that row's values hold; there
    // is no extrapolation.
    EXPECT_EQ(s.sample(0).variables[0].second, 5.0);
    // The word is unsigned, so -1 in the file comes out with all 32 bits set.
    EXPECT_EQ(*apu_of(s.sample(0)), 0xFFFFFFFFu);
    EXPECT_EQ(s.sample(15).variables[0].second, 10.0);
    EXPECT_EQ(*apu_of(s.sample(15)), 0xFFFFFFFFu);
    EXPECT_EQ(s.sample(99).variables[0].second, 15.0);
    EXPECT_EQ(*apu_of(s.sample(99)), 7u);
    // 10 s at 18 updates a second, plus the one at the start: 181. The last, number 180, falls on
    // the last row.
    EXPECT_EQ(s.update_count(), 181u);
    EXPECT_DOUBLE_EQ(s.update_time(180), 20.0);
}

// One step applies the inputs of an update, for the player, the bench and gaurun alike: the
// scenario's at the time, the fixed inputs over them, every other variable and block word 0.
TEST(PanelInputs, ApplyTheScenarioThenTheFixedInputsOverIt) {
    // The process id keeps the block names of test processes running side by side apart. It is set
    // before the first PanelInputs, which makes a block as soon as it is constructed.
    ASSERT_TRUE(platform_set_namespace(("panelinputs" + std::to_string(getpid())).c_str()));
    Scenario s = Scenario::parse("time,vs,apu\n10,5,-1\n20,15,7\n");
    {
        sim::PanelInputs in;
        EXPECT_EQ(in.block_word("VexoAPU"), 0u) << "the registered block is there from the start";
        // Stands for a value left from an earlier update; the next apply has to clear it, as the
        // scenario has no such column.
        in.variables().set(136, 50);
        in.apply(&s, 12.5, {});
        EXPECT_EQ(in.block_word("VexoAPU"), 0xFFFFFFFFu);
        // A quarter of the way from 10 to 20 s: 5 + 10 * 0.25 = 7.5.
        EXPECT_DOUBLE_EQ(in.variables().get(65), 7.5);
        EXPECT_EQ(in.variables().get(136), 0.0) << "a variable nothing sets is 0 again";
        // The first two override inputs the scenario also gives; the third sets a variable it does
        // not have.
        in.apply(&s, 12.5, {{sim::input_ref("apu"), 2}, {sim::input_ref("vs"), 3}, {sim::input_ref("136"), 9}});
        EXPECT_EQ(in.block_word("VexoAPU"), 2u);
        EXPECT_EQ(in.variables().get(65), 3.0);
        EXPECT_EQ(in.variables().get(136), 9.0);
        // Without a scenario the fixed inputs alone count, so the values of the previous call must
        // be gone.
        in.apply(nullptr, 0, {{sim::block_ref("OtherBlock"), 5}});
        EXPECT_EQ(in.block_word("OtherBlock"), 5u) << "a block no gauge reads is made when given";
        EXPECT_EQ(in.block_word("VexoAPU"), 0u);
        EXPECT_EQ(in.variables().get(65), 0.0);
    }
    // Removed after the inner scope has ended, when the PanelInputs that used the blocks is
    // destroyed.
    platform_remove_block("VexoAPU");
    platform_remove_block("OtherBlock");
}

TEST(Scenario, KeyMomentsAreSortedWithCaptions) {
    // Out of order on purpose, with blanks around one caption and none given for the last. The
    // moments lie within the 0 to 50 s of the rows, or the file would be refused.
    Scenario s = Scenario::parse("#@ 30 Second one\n#@ 5  First one \n#@ 40\ntime,vs\n0,0\n50,0\n");
    ASSERT_EQ(s.key_moments().size(), 3u);
    EXPECT_EQ(s.key_moments()[0].time, 5.0);
    EXPECT_EQ(s.key_moments()[0].caption, "First one");
    EXPECT_EQ(s.key_moments()[1].caption, "Second one");
    EXPECT_EQ(s.key_moments()[2].caption, "");
}

// Hostile bytes never crash the parser: every input either parses or throws ScenarioError.
TEST(Scenario, HostileInputEitherParsesOrIsRefused) {
    // The NUL is built by count because the literal "\0" would convert to an empty string.
    const std::string pieces[] = {"time", ",", "\n", "1", "-", ".", "e", "#", "@", "\r", " ", "vs", "apu",
                                  std::string(1, '\0'), "\xff", "1e999", "65", "n1_1_pct", "9999999999"};
    // A fixed seed gives the same 3000 texts on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        // Half the texts start with a valid header, which lets the random pieces reach the reading
        // of rows instead of failing at the header.
        std::string text = i % 2 ? "time,vs,apu\n" : "";
        int n = 1 + static_cast<int>(seed % 40);
        for (int j = 0; j < n; ++j) {
            seed = seed * 1103515245u + 12345u;
            // The low bits of this kind of generator repeat after a short cycle, so they are
            // shifted out before the choice.
            text += pieces[(seed >> 8) % std::size(pieces)];
        }
        try {
            Scenario s = Scenario::parse(text, "fuzz");
            auto smp = s.sample(s.end_time());
            // The pieces cannot spell nan or inf, so an accepted value must be finite: 1e999 may
            // not slip through as infinity.
            for (auto& [token, v] : smp.variables) EXPECT_TRUE(std::isfinite(v)) << text;
        } catch (const ScenarioError&) {
        }
    }
}

// The built-in flight: at least ten minutes, and every state each element can show occurs.
TEST(BuiltinFlight, IsLongAndTakesEveryElementThroughItsStates) {
    Scenario s = sim::builtin_flight();
    EXPECT_GE(s.end_time() - s.start_time(), 600.0);
    // Scales from raw values to percent, degrees C and ft/min. The last is 60 / (0.3048 * 256),
    // the inverse of the vs_fpm conversion.
    const double kPct = 0.006103515, kC = 0.052490234, kFpm = 0.7689468503937007;
    // Each flag is set once its state occurs and then stays set, so the checks after the loop ask
    // whether the state was seen at all.
    bool apu_starting = false, apu_avail = false, brake_set = false, brake_released_after_set = false;
    bool xx_n1 = false, n1_hidden_running = false, egt_hidden_running = false, reverse = false;
    bool flx = false, green_climb = false, amber_climb = false, green_desc = false, amber_desc = false;
    bool full = false, label_travel = false;
    std::set<double> levers;
    double prev_pos = 0;
    for (uint64_t k = 0; k < s.update_count(); ++k) {
        auto smp = s.sample(s.update_time(k));
        // Indexing the map gives 0 for a variable the sample lacks, so a missing column reads as 0
        // here.
        std::map<int, double> v(smp.variables.begin(), smp.variables.end());
        apu_starting |= apu_of(smp) == 1u;
        // Counts only when the word 1 was seen earlier, which proves the order from starting to
        // available and not merely that both occur.
        apu_avail |= apu_of(smp) == 2u && apu_starting;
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
        // The lever is held and must match exactly; the position is interpolated, so one unit
        // short of 16383 is enough.
        full |= v[328] == 16383 && v[329] >= 16382;
        levers.insert(v[328]);
        // Needs the position of the previous update, so prev_pos is renewed only after this line.
        // It starts at 0, which keeps the first update from counting as a retraction.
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
    // Comparing the whole set also proves that the lever is never interpolated: a value between
    // two detents would appear as an extra member.
    EXPECT_EQ(levers, (std::set<double>{0, 3276, 6552, 9828, 13104, 16383})) << "only the lever values the gauge knows";
}

}  // namespace
