// Flap, fuel and status indications of the engine and warning display, through the panel
// host: flap picture and lever label, fuel on board, thrust limit, parking brake and the APU
// memo read from the shared block.
#include <set>

#include "ewd_harness.h"

namespace ewd_test {
namespace {

// ---------------------------------------------------------------------------------------
// Flap picture: index by surfaces' position (variable 329).

struct FlapPictureCase {
    std::string name;
    double position;
    double index;
};
void PrintTo(const FlapPictureCase& c, std::ostream* os) { *os << c.name; }

const FlapPictureCase kFlapPictures[] = {
    {"Clean", 0, 0},
    {"NegativeZero", -0.0, 0},
    {"FractionAboveClean", 0.5, 1},
    {"LastOfFirstPicture", 364, 1},
    {"FirstOfSecondPicture", 365, 2},
    {"TopOfFirstBand", 3279, 9},
    {"OnLimit3280", 3280, 9},
    {"FirstAbove3280", 3281, 9},
    {"TopOfSecondBand", 6559, 16},
    {"OnLimit6560", 6560, 16},
    {"FirstAbove6560Skips17And18", 6561, 19},
    {"TopOfThirdBand", 9831, 28},
    {"OnLimit9832", 9832, 28},
    {"FirstAbove9832", 9833, 28},
    {"TopOfFourthBand", 13109, 36},
    {"OnLimit13110", 13110, 36},
    {"FirstAbove13110", 13111, 37},
    {"Full", 16383, 45},
    {"FractionBelowTop", 16383.9, 45},
    {"OnTopLimit", 16384, 45},
    {"FarAbove", 1e12, 45},
    {"Infinity", kInf, 45},
    {"Negative", -1, 0},
    {"MinusInfinity", -kInf, 0},
    {"NotANumber", kNaN, 0},
};

class FlapPicture : public EwdTest, public ::testing::WithParamInterface<FlapPictureCase> {};

TEST_P(FlapPicture, Index) {
    const FlapPictureCase& c = GetParam();
    host::ElementState e = show(kFlapPictureIcon, kFlapSurfaces, c.position);
    EXPECT_EQ(e.result, c.index);
    EXPECT_EQ(e.picture, c.index > 42 ? 42 : static_cast<int>(c.index)) << "beyond 42: FULL";
    EXPECT_EQ(e.flags, 0x7u);
}

INSTANTIATE_TEST_SUITE_P(Ewd, FlapPicture, ::testing::ValuesIn(kFlapPictures),
                         [](const auto& info) { return info.param.name; });

// Every whole position inside a band follows trunc(n / d + 1) with the band's divisor; the
// index never falls as the surfaces extend, skips only 17 and 18, and the settled positions
// of the lever show the labelled pictures.
TEST_F(EwdTest, FlapPictureSweep) {
    struct Band {
        int low, high;
        double d;
    } bands[] = {{0, 3280, 3280 / 9.0}, {3280, 6560, 6560 / 16.0}, {6560, 9832, 9832 / 28.0},
                 {9832, 13110, 13110 / 36.0}, {13110, 16384, 13110 / 36.0}};
    // The callback is called through the backend as list_update calls it, without a whole
    // update per position.
    const host::ElementRecord rec = host->snapshot().at(kFlapPictureIcon).record;
    auto picture_at = [&](double position) {
        host->backend().set_var_value(rec.vars[0], position);
        return host->backend().call_var_callback(rec.ref, rec.callback, rec.vars[0]);
    };
    double previous = 0;
    std::set<int> seen;
    for (int n = 0; n <= 16383; ++n) {
        double got = picture_at(n);
        for (const Band& b : bands)
            if (b.low < n && n < b.high) {
                ASSERT_EQ(got, std::floor(n / b.d + 1.0)) << "position " << n;
            }
        ASSERT_GE(got, previous) << "position " << n;
        previous = got;
        seen.insert(static_cast<int>(got));
    }
    for (int k = 0; k <= 45; ++k) EXPECT_EQ(seen.count(k), k == 17 || k == 18 ? 0u : 1u) << k;
    struct {
        int from, to, index;
    } settled[] = {{3275, 3278, 9}, {6551, 6554, 16}, {9827, 9830, 28}, {13103, 13106, 36}};
    for (auto& r : settled)
        for (int n = r.from; n <= r.to; ++n)
            EXPECT_EQ(picture_at(n), r.index) << n;
}

// ---------------------------------------------------------------------------------------
// Flap lever label: lever (328) against the surfaces' position of the previous update.

struct LabelCase {
    std::string name;
    double lever;
    double surfaces;
    double result;
};
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

const LabelCase kLabels[] = {
    {"One_Extending", 3276, 3274, 1},
    {"One_WindowLow", 3276, 3275, -1},
    {"One_WindowHigh", 3276, 3278, -1},
    {"One_JustAboveWindow", 3276, 3278.000000001, 8},
    {"One_Retracting", 3276, 3279, 8},
    {"OtherOne_Extending", 3279, 3274.9, 1},
    {"OtherOne_Window", 3279, 3276.5, -1},
    {"OtherOne_Retracting", 3279, 16383, 8},
    {"OneF_Extending", 6552, 6550, 2},
    {"OneF_WindowLow", 6555, 6551, -1},
    {"OneF_WindowHigh", 6552, 6554, -1},
    {"OneF_Retracting", 6555, 6555, 7},
    {"Two_Extending", 9828, 9826.5, 3},
    {"Two_WindowLow", 9831, 9827, -1},
    {"Two_WindowHigh", 9828, 9830, -1},
    {"Two_Retracting", 9831, 9831, 10},
    {"Three_Extending", 13104, 0, 4},
    {"Three_WindowLow", 13107, 13103, -1},
    {"Three_WindowHigh", 13104, 13106, -1},
    {"Three_Retracting", 13107, 13106.5, 6},
    {"Full_Extending", 16383, 16381, 5},
    {"Full_JustBelow", 16383, 16381.999, 5},
    {"Full_Arrived", 16383, 16382, -1},
    {"Full_Beyond", 16383, 20000, -1},
    {"Up_Retracting", 0, 1, 9},
    {"Up_RetractingFraction", 0, 0.5, 9},
    {"Up_Arrived", 0, 0, -1},
    {"Up_BelowZero", 0, -1, -1},
    {"Up_NegativeZeroLever", -0.0, 100, 9},
    {"LeverBetweenOneValues", 3277, 0, -1},
    {"LeverFractional", 3276.5, 0, -1},
    {"Lever16382", 16382, 0, -1},
    {"Lever16384", 16384, 0, -1},
    {"LeverNegative", -3276, 0, -1},
    {"LeverOffDetentSurfacesExtended", 5000, 8000, -1},
    {"LeverNotANumber", kNaN, 0, -1},
    {"SurfacesNotANumber", 3276, kNaN, -1},
    {"FullSurfacesNotANumber", 16383, kNaN, -1},
    {"UpSurfacesNotANumber", 0, kNaN, -1},
};

class FlapLabel : public EwdTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(FlapLabel, Picture) {
    const LabelCase& c = GetParam();
    vars.set(kFlapSurfaces, c.surfaces);
    step();  // the surfaces' position is looked up at the end of this update
    host::ElementState e = show(kFlapLabelIcon, kFlapLever, c.lever);
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.picture, c.result < 0 ? -1 : static_cast<int>(c.result));
}

INSTANTIATE_TEST_SUITE_P(Ewd, FlapLabel, ::testing::ValuesIn(kLabels),
                         [](const auto& info) { return info.param.name; });

// The lever moved from UP to 1 while the surfaces still stand: the label shows at once, and
// disappears one update after the surfaces have arrived in the window.
TEST_F(EwdTest, FlapLabelLagsTheSurfacesByOneUpdate) {
    vars.set(kFlapLever, 0);
    vars.set(kFlapSurfaces, 0);
    EXPECT_EQ(step().at(kFlapLabelIcon).result, -1.0);
    vars.set(kFlapLever, 3276);
    EXPECT_EQ(step().at(kFlapLabelIcon).result, 1.0);
    vars.set(kFlapSurfaces, 3276);
    auto s = step();
    EXPECT_EQ(s.at(kFlapLabelIcon).result, 1.0) << "still the previous surfaces' position";
    EXPECT_EQ(s.at(kFlapPictureIcon).result, 9.0) << "the picture itself is fresh";
    EXPECT_EQ(step().at(kFlapLabelIcon).result, -1.0);
    vars.set(kFlapLever, 0);
    EXPECT_EQ(step().at(kFlapLabelIcon).result, 9.0) << "retracting to UP";
}

// ---------------------------------------------------------------------------------------
// Fuel on board: ((303 + 304) + 305) x 6.578 / 10, in tens of pounds.

struct FuelCase {
    std::string name;
    double a, b, c;
    std::string text;
};
void PrintTo(const FuelCase& c, std::ostream* os) { *os << c.name; }

std::vector<FuelCase> fuel_cases() {
    // The largest sum whose quotient still rounds below ten thousand.
    auto below_half = [](double sum) { return sum * 6.578 / 10.0 < 9999.5; };
    double largest = 9999.5 * 10.0 / 6.578;
    while (!below_half(largest)) largest = std::nextafter(largest, -kInf);
    while (below_half(std::nextafter(largest, kInf))) largest = std::nextafter(largest, kInf);
    return {
        {"Empty", 0, 0, 0, "   00"},
        {"Thousand", 400, 350, 250, " 6580"},
        {"ReadsSecondAndThirdSources", 0, 500, 500, " 6580"},
        {"RoundsUpToFiveDigits", 1519.5, 0, 0, "10000"},
        {"JustBelowTheHalf", 0, 0, 1519.0, " 9990"},  // r 999.198...
        {"LargestFourDigitTens", largest, 0, 0, "99990"},
        {"NextRoundsToTenThousandShortened", std::nextafter(largest, kInf), 0, 0, "99990"},
        {"Pounds123456Shortened", 123456 / 6.578, 0, 0, "99990"},
        {"NegativeSum", -100, -100, 0, "-1320"},
        {"SmallNegativeKeepsItsSign", -0.4, 0, 0, "  -00"},  // as the formatted print writes -0
        {"NegativeTooWideShortened", -2000, 0, 0, "-9990"},
        {"Infinity", kInf, 0, 0, "99990"},
        {"MinusInfinity", 0, -kInf, 0, "-9990"},
        {"NotANumberShowsZero", kNaN, 1000, 0, "   00"},
        {"OppositeInfinitiesShowZero", kInf, -kInf, 0, "   00"},  // a NaN with its sign bit set
    };
}

class FuelOnBoard : public EwdTest, public ::testing::WithParamInterface<FuelCase> {};

TEST_P(FuelOnBoard, Text) {
    const FuelCase& c = GetParam();
    vars.set(kFuel1, c.a);
    vars.set(kFuel2, c.b);
    vars.set(kFuel3, c.c);
    host::ElementState e = step().at(kFobText);
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.text_color, kGreen) << "keeps the layout's colour";
    double r = ((c.a + c.b) + c.c) * 6.578 / 10.0;
    if (std::isnan(r))
        EXPECT_TRUE(std::isnan(e.result));
    else
        EXPECT_EQ(e.result, r);
}

INSTANTIATE_TEST_SUITE_P(Ewd, FuelOnBoard, ::testing::ValuesIn(fuel_cases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Thrust limit and parking brake.

TEST_F(EwdTest, ThrustLimitIsFixed) {
    for (int i = 0; i < 3; ++i) {
        vars.set(kN1_1, i * 5000.0);  // no variable of its own: nothing changes it
        host::ElementState e = step().at(kThrustLimitText);
        EXPECT_EQ(e.text, "90.6");
        EXPECT_EQ(e.text_color, kGreen);
        EXPECT_TRUE(e.called);
        EXPECT_EQ(e.result, 0.0) << "its argument, the unbound source";
    }
}

TEST_F(EwdTest, ParkingBrakeMemo) {
    struct {
        double v, result;
    } cases[] = {{0, -1}, {0.5, 1}, {1, 1}, {-1, -1}, {-0.0, -1}, {kNaN, -1}, {kInf, 1}, {5e-324, 1}};
    for (auto& c : cases) {
        host::ElementState e = show(kParkBrakeIcon, kParkBrake, c.v);
        EXPECT_EQ(e.result, c.result) << c.v;
        EXPECT_EQ(e.picture, c.result > 0 ? 0 : -1) << c.v;
    }
}

// ---------------------------------------------------------------------------------------
// APU memo: the state word of the shared block, and variable 1 copied into its source.

TEST_F(EwdTest, ApuMemoFollowsTheStateWord) {
    ApuWriter writer;
    ASSERT_TRUE(writer.ok());
    struct {
        int32_t word;
        double result;
        int picture;
    } cases[] = {{0, -1, -1}, {1, 0, 0}, {2, 1, 1}, {3, -1, -1}, {-1, -1, -1}, {2, 1, 1}, {0, -1, -1}};
    for (auto& c : cases) {
        writer.set(c.word);
        host::ElementState e = step().at(kApuIcon);
        EXPECT_EQ(e.result, c.result) << c.word;
        EXPECT_EQ(e.picture, c.picture) << c.word;
        EXPECT_EQ(writer.get(), c.word) << "the module never writes the word";
    }
}

TEST_F(EwdTest, ApuMemoCopiesVariableOneWithoutLag) {
    for (double v : {42.5, -3.0, 0.0, 1e9}) {
        host::ElementState e = show(kApuIcon, kVar1, v);
        EXPECT_EQ(e.source_values[0], v) << "looked up by the callback itself";
    }
}

// A block created by the module reads 0: no memo until a writer stores a state.
TEST_F(EwdTest, ApuBlockCreatedByTheModuleReadsZero) {
    EXPECT_EQ(step().at(kApuIcon).result, -1.0);
    ApuWriter writer;  // opens the module's block
    ASSERT_TRUE(writer.ok());
    EXPECT_EQ(writer.get(), 0);
    writer.set(1);
    EXPECT_EQ(step().at(kApuIcon).result, 0.0);
}

// A value published before the gauge starts is read at the first update and kept.
TEST_F(EwdUnstarted, ApuWordPublishedBeforeStart) {
    ApuWriter writer;
    ASSERT_TRUE(writer.ok());
    writer.set(2);
    start();
    EXPECT_EQ(step().at(kApuIcon).result, 1.0);
    EXPECT_EQ(writer.get(), 2);
}

// Creating or mapping the block fails: the gauge runs without it, shows no APU memo, reads
// nothing through the missing view and leaves no handle behind.
TEST_F(EwdUnstarted, ApuBlockUnavailable) {
    struct {
        const char* name;
        bool fail_create;
        int handles_while_running;
    } cases[] = {{"create fails", true, 0}, {"map fails", false, 1}};
    for (auto& c : cases) {
        ApuWriter writer;
        ASSERT_TRUE(writer.ok()) << c.name;
        writer.set(2);
        int handles = platform_open_handles(), views = platform_open_views();
        if (c.fail_create) platform_fail_create(1);
        else platform_fail_map(1);
        start();
        vars.set(kVar1, 7);
        vars.set(kN1_1, 8192);
        for (int i = 0; i < 3; ++i) {
            auto s = step();
            EXPECT_EQ(s.at(kApuIcon).result, -1.0) << c.name;
            EXPECT_EQ(s.at(kApuIcon).source_values[0], 7.0) << c.name;
            EXPECT_EQ(s.at(kN1Text1).text, " 50.0") << c.name << ": the rest runs";
        }
        EXPECT_EQ(platform_open_handles(), handles + c.handles_while_running) << c.name;
        EXPECT_EQ(platform_open_views(), views) << c.name;
        stop();
        EXPECT_EQ(platform_open_handles(), handles) << c.name;
        EXPECT_EQ(platform_open_views(), views) << c.name;
        platform_fail_create(0);
        platform_fail_map(0);
    }
}

// kill then initialize, many times: one handle and one view at a time, none left behind,
// and the published word survives every cycle.
TEST_F(EwdTest, KillAndInitializeCycles) {
    ApuWriter writer;
    ASSERT_TRUE(writer.ok());
    writer.set(2);
    int handles = platform_open_handles() - 1, views = platform_open_views() - 1;  // less the gauge's
    for (int cycle = 0; cycle < 50; ++cycle) {
        ASSERT_EQ(platform_open_handles(), handles + 1) << cycle;
        ASSERT_EQ(platform_open_views(), views + 1) << cycle;
        EXPECT_EQ(step().at(kApuIcon).result, 1.0) << cycle;
        host->call(host::Routine::Kill);
        ASSERT_EQ(platform_open_handles(), handles) << cycle;
        ASSERT_EQ(platform_open_views(), views) << cycle;
        host->call(host::Routine::Initialize);
    }
    EXPECT_EQ(writer.get(), 2);
}

// kill, then initialize while the block cannot be had: the gauge holds nothing of the block
// it let go (the memo stays dark and reads through no old view), a second kill releases
// nothing twice, and the next initialize that can have the block shows the memo again.
TEST_F(EwdTest, InitializeAfterKillWithoutTheBlock) {
    ApuWriter writer;
    ASSERT_TRUE(writer.ok());
    writer.set(2);
    ASSERT_EQ(step().at(kApuIcon).result, 1.0);
    int handles = platform_open_handles() - 1, views = platform_open_views() - 1;  // less the gauge's
    for (bool fail_create : {true, false}) {
        const char* how = fail_create ? "create fails" : "map fails";
        host->call(host::Routine::Kill);
        if (fail_create) platform_fail_create(1);
        else platform_fail_map(1);
        host->call(host::Routine::Initialize);
        platform_fail_create(0);
        platform_fail_map(0);
        EXPECT_EQ(step().at(kApuIcon).result, -1.0) << how;
        EXPECT_EQ(platform_open_views(), views) << how;
        host->call(host::Routine::Kill);
        EXPECT_EQ(platform_open_handles(), handles) << how;
        EXPECT_EQ(platform_open_views(), views) << how;
        host->call(host::Routine::Initialize);
        EXPECT_EQ(step().at(kApuIcon).result, 1.0) << how;
    }
}

}  // namespace
}  // namespace ewd_test
