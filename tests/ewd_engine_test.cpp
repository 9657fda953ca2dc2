// Engine readouts of the engine and warning display, through the panel host: N1 and EGT
// needles, thrust-lever markers and REV symbols, and the eight engine texts. Boundary raw
// values are found here in 64-bit arithmetic from the display's stored scale constants.
#include "ewd_harness.h"

namespace ewd_test {
namespace {

// The two scales are slightly below 100/16384 and 860/16384, so a raw 16384 gives 99.99999 and
// 859.99999 instead of 100 and 860. Expected values here are computed with these same constants,
// because a rounder number would change the last bits that same_bits compares.
constexpr double kN1Scale = 0.006103515;   // percent per raw unit
constexpr double kEgtScale = 0.052490234;  // degrees Celsius per raw unit

// ---------------------------------------------------------------------------------------
// Texts: colour and characters for one raw value.

struct TextCase {
    // Becomes part of the generated test name, so it must be unique in its table and hold nothing
    // but letters, digits and underscores, as GoogleTest requires.
    std::string name;
    int pos;
    int token;
    double raw;
    double scale;      // the quantity's conversion, 1 for fuel flow
    // Compared in full, padding included: the spaces show the alignment, for example "   XX" for a
    // right-aligned field and "XX   " for a left-aligned one.
    std::string text;  // what the element shows
    uint32_t color;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in a
// failure, where it would otherwise dump the bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

std::vector<TextCase> text_cases() {
    // The largest double, near 1966.08, whose product is still below 12. Printed with one decimal
    // it rounds up to 12.0, so the text must not be taken as proof that the value has reached 12.
    const double n1_below_12 = largest_raw(12.0, kN1Scale);
    // Near 2857.67 raw. The product is a hair under 150 and the expected text is 149, which tells
    // truncation from rounding.
    const double egt_below_150 = largest_raw(150.0, kEgtScale);
    // Scaled values above zero show a green number and the rest, NaN included, an amber XX. The
    // test is on the scaled value: 5e-324 times the N1 scale underflows to 0 and gives XX, while
    // fuel flow with scale 1 keeps 5e-324 and shows 0. Numbers too wide for the field stop at its
    // largest fitting one: 999.9, 9999 or 99999.
    return {
        {"N1FullScaleRoundsTo100", kN1Text1, kN1_1, 16384, kN1Scale, "100.0", kGreen},
        {"N1JustBelowTwelve", kN1Text1, kN1_1, n1_below_12, kN1Scale, " 12.0", kGreen},
        {"N1RawOneIsValid", kN1Text1, kN1_1, 1, kN1Scale, "  0.0", kGreen},
        {"N1Zero", kN1Text1, kN1_1, 0, kN1Scale, "  XX ", kAmber},
        {"N1Negative", kN1Text2, kN1_2, -5, kN1Scale, "  XX ", kAmber},
        {"N1NegativeZero", kN1Text2, kN1_2, -0.0, kN1Scale, "  XX ", kAmber},
        {"N1DenormalScalesToZero", kN1Text1, kN1_1, 5e-324, kN1Scale, "  XX ", kAmber},
        {"N1NotANumber", kN1Text2, kN1_2, kNaN, kN1Scale, "  XX ", kAmber},
        {"N1ThousandShortened", kN1Text2, kN1_2, 1e9, kN1Scale, "999.9", kGreen},
        {"N1InfinityShortened", kN1Text1, kN1_1, kInf, kN1Scale, "999.9", kGreen},
        {"N1Engine2", kN1Text2, kN1_2, 8192, kN1Scale, " 50.0", kGreen},
        {"EgtFullScaleIs859", kEgtText1, kEgt1, 16384, kEgtScale, " 859", kGreen},
        {"EgtJustBelow150Truncates", kEgtText1, kEgt1, egt_below_150, kEgtScale, " 149", kGreen},
        {"EgtRawOne", kEgtText2, kEgt2, 1, kEgtScale, "   0", kGreen},
        {"EgtZero", kEgtText2, kEgt2, 0, kEgtScale, " XX ", kAmber},
        {"EgtNegative", kEgtText1, kEgt1, -100, kEgtScale, " XX ", kAmber},
        {"Egt12345ShowsLargestFitting", kEgtText1, kEgt1, 12345.0 / kEgtScale, kEgtScale, "9999", kGreen},
        {"EgtHugeRaw", kEgtText2, kEgt2, 1e300, kEgtScale, "9999", kGreen},
        {"EgtNotANumber", kEgtText1, kEgt1, kNaN, kEgtScale, " XX ", kAmber},
        {"N2Engine1Fifty", kN2Text1, kN2_1, 8192, kN1Scale, " 50.0", kGreen},
        {"N2Engine2FiftyLeftAligned", kN2Text2, kN2_2, 8192, kN1Scale, "50.0 ", kGreen},
        {"N2Engine2Small", kN2Text2, kN2_2, 1, kN1Scale, "0.0  ", kGreen},
        {"N2Engine1Zero", kN2Text1, kN2_1, 0, kN1Scale, "   XX", kAmber},
        {"N2Engine2Zero", kN2Text2, kN2_2, 0, kN1Scale, "XX   ", kAmber},
        {"N2Engine2Huge", kN2Text2, kN2_2, 1e12, kN1Scale, "999.9", kGreen},
        {"FlowHalfShowsZeroRight", kFfText1, kFf1, 0.5, 1, "    0", kGreen},
        {"FlowHalfShowsZeroLeft", kFfText2, kFf2, 0.5, 1, "0    ", kGreen},
        {"FlowExactlyOne", kFfText1, kFf1, 1.0, 1, "    1", kGreen},
        {"FlowFourDigitsRight", kFfText1, kFf1, 1234.7, 1, " 1234", kGreen},
        {"FlowFourDigitsLeft", kFfText2, kFf2, 1234.7, 1, "1234 ", kGreen},
        {"FlowZeroRight", kFfText1, kFf1, 0, 1, "   XX", kAmber},
        {"FlowNegativeLeft", kFfText2, kFf2, -3, 1, "XX   ", kAmber},
        {"FlowSixDigitsShortened", kFfText1, kFf1, 123456, 1, "99999", kGreen},
        {"FlowBeyondInt32", kFfText2, kFf2, 1e12, 1, "99999", kGreen},
        {"FlowInfinity", kFfText1, kFf1, kInf, 1, "99999", kGreen},
        {"FlowDenormalIsValid", kFfText2, kFf2, 5e-324, 1, "0    ", kGreen},
        {"FlowNotANumber", kFfText2, kFf2, kNaN, 1, "XX   ", kAmber},
    };
}

class EngineText : public EwdTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(EngineText, ShowsNumberOrXx) {
    // The seed values work for all four quantities: -1 is invalid and gives amber, 1000 is valid
    // and gives green.
    const TextCase& c = GetParam();
    // Start from the other colour, so that a callback that skips the colour write fails.
    vars.set(c.token, c.color == kGreen ? -1.0 : 1000.0);
    // This update makes the seed colour take effect before show() sets the raw value under test
    // and updates again. Without it the seed would be overwritten unseen.
    step();
    host::ElementState e = show(c.pos, c.token, c.raw);
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.text_color, c.color);
    // The callback must return the unrounded, unshortened product, whatever the text shows: raw
    // 1e9 shows 999.9 but returns about 6103515. NaN is checked apart because its sign and payload
    // bits are not fixed, and same_bits would compare them.
    double v = c.raw * c.scale;
    if (std::isnan(v))
        EXPECT_TRUE(std::isnan(e.result));
    else
        EXPECT_TRUE(same_bits(e.result, v)) << "returns the scaled value";
    EXPECT_EQ(e.flags, 0x6u) << "texts never hide";
}

INSTANTIATE_TEST_SUITE_P(Ewd, EngineText, ::testing::ValuesIn(text_cases()),
                         [](const auto& info) { return info.param.name; });

// Both engines' texts are separate: one engine's value never reaches the other's element.
TEST_F(EwdTest, EngineTextsAreIndependent) {
    vars.set(kN1_1, 8192);
    vars.set(kN1_2, 0);
    vars.set(kFf1, 0);
    vars.set(kFf2, 2500);
    // All four variables are set before a single update, so both engines are evaluated in the same
    // pass with one valid and one invalid value for each quantity.
    auto s = step();
    EXPECT_EQ(s.at(kN1Text1).text, " 50.0");
    EXPECT_EQ(s.at(kN1Text2).text, "  XX ");
    EXPECT_EQ(s.at(kFfText1).text, "   XX");
    EXPECT_EQ(s.at(kFfText2).text, "2500 ");
    EXPECT_EQ(s.at(kN1Text1).text_color, kGreen);
    EXPECT_EQ(s.at(kN1Text2).text_color, kAmber);
}

// ---------------------------------------------------------------------------------------
// N1 and EGT needles: held at the dial's top, hidden below the threshold.

struct NeedleCase {
    std::string name;
    int pos;
    int token;
    double raw;
    // Expected even when the needle is hidden, since hiding changes a flag and leaves the returned
    // value alone. It is compared by bits.
    double value;  // needle value the host gets
    bool hidden;
};
void PrintTo(const NeedleCase& c, std::ostream* os) { *os << c.name; }

std::vector<NeedleCase> needle_cases() {
    const double n1_below_12 = largest_raw(12.0, kN1Scale);
    const double n1_below_112 = largest_raw(112.0, kN1Scale);
    const double egt_below_150 = largest_raw(150.0, kEgtScale);
    // Inclusive because a product of exactly 1000 is the same held or not. The next double up
    // gives more than 1000, so there the clamp must act.
    const double egt_at_most_1000 = largest_raw(1000.0, kEgtScale, true);
    // Each limit is tested with two neighbouring doubles, so a threshold or scale that is off by a
    // tiny amount fails. There is an upper stop but no lower one: raw -100 returns about -0.61 and
    // minus infinity stays as it is, both hidden. NaN is replaced by 0.0, unlike in the texts,
    // where it is returned.
    return {
        {"N1LargestHidden", kN1Needle1, kN1_1, n1_below_12, n1_below_12 * kN1Scale, true},
        {"N1NextShown", kN1Needle1, kN1_1, next_up(n1_below_12), next_up(n1_below_12) * kN1Scale, false},
        {"N1Engine2LargestHidden", kN1Needle2, kN1_2, n1_below_12, n1_below_12 * kN1Scale, true},
        {"N1Engine2NextShown", kN1Needle2, kN1_2, next_up(n1_below_12), next_up(n1_below_12) * kN1Scale, false},
        {"N1LargestUnclamped", kN1Needle1, kN1_1, n1_below_112, n1_below_112 * kN1Scale, false},
        {"N1NextHeldAt112", kN1Needle1, kN1_1, next_up(n1_below_112), 112.0, false},
        {"N1FarAboveHeldAt112", kN1Needle2, kN1_2, 1e6, 112.0, false},
        {"N1InfinityHeldAt112", kN1Needle2, kN1_2, kInf, 112.0, false},
        {"N1NegativeNoLowerLimit", kN1Needle1, kN1_1, -100, -100 * kN1Scale, true},
        {"N1Zero", kN1Needle1, kN1_1, 0, 0.0, true},
        {"N1NotANumberCountsAsZero", kN1Needle1, kN1_1, kNaN, 0.0, true},
        {"EgtLargestHidden", kEgtNeedle1, kEgt1, egt_below_150, egt_below_150 * kEgtScale, true},
        {"EgtNextShown", kEgtNeedle1, kEgt1, next_up(egt_below_150), next_up(egt_below_150) * kEgtScale, false},
        {"EgtLargestUnclamped", kEgtNeedle2, kEgt2, egt_at_most_1000, egt_at_most_1000 * kEgtScale, false},
        {"EgtNextHeldAt1000", kEgtNeedle2, kEgt2, next_up(egt_at_most_1000), 1000.0, false},
        {"EgtFullScale", kEgtNeedle1, kEgt1, 16384, 16384 * kEgtScale, false},
        {"EgtNotANumberCountsAsZero", kEgtNeedle2, kEgt2, kNaN, 0.0, true},
        {"EgtMinusInfinity", kEgtNeedle2, kEgt2, -kInf, -kInf, true},
    };
}

class DialNeedle : public EwdTest, public ::testing::WithParamInterface<NeedleCase> {};

TEST_P(DialNeedle, ClampsAndHides) {
    const NeedleCase& c = GetParam();
    // Start from the opposite visibility, so that a callback that never writes flags fails.
    vars.set(c.token, c.hidden ? 16384 : 0);
    // Raw 16384 shows either kind of needle and 0 hides it, so after this update the flag is the
    // reverse of what the case expects.
    step();
    host::ElementState e = show(c.pos, c.token, c.raw);
    EXPECT_TRUE(same_bits(e.result, c.value));
    EXPECT_EQ(e.hidden, c.hidden);
    // The whole word is compared, so a callback that sets or clears a neighbouring bit along with
    // ELEMENT_HIDDEN fails.
    EXPECT_EQ(e.flags, 0x7u | (c.hidden ? ELEMENT_HIDDEN : 0u)) << "only ELEMENT_HIDDEN changes";
}

INSTANTIATE_TEST_SUITE_P(Ewd, DialNeedle, ::testing::ValuesIn(needle_cases()),
                         [](const auto& info) { return info.param.name; });

// The N1 needle hides at the largest raw below 12 % while the text beside it already reads
// 12.0; a value from 12.0 on shows it again, with no hysteresis.
TEST_F(EwdTest, N1NeedleAndTextAtTheThreshold) {
    const double below = largest_raw(12.0, kN1Scale);
    auto s = step();
    // The order crosses the threshold in both directions by one double, then by large jumps. A
    // needle that remembered its last state would fail on the second visit to below.
    for (double raw : {below, next_up(below), below, 16384.0, 0.0, next_up(below)}) {
        vars.set(kN1_1, raw);
        s = step();
        // Uses the same product as the display. Comparing raw with 12 / kN1Scale could round
        // differently at the boundary.
        bool hidden = raw * kN1Scale < 12.0;
        EXPECT_EQ(s.at(kN1Needle1).hidden, hidden) << raw;
        if (raw == below) {
            EXPECT_EQ(s.at(kN1Text1).text, " 12.0");
        }
    }
}

// ---------------------------------------------------------------------------------------
// Thrust-lever markers and REV symbols.

struct LeverCase {
    std::string name;
    double raw;
    // For a negative lever the scaled value is multiplied by -4, so raw -1 gives about 0.0244 and
    // not -0.0061.
    double needle;  // marker value, also left in the marker's own source
    double rev;     // REV result: 1 shown, -1 not
};
void PrintTo(const LeverCase& c, std::ostream* os) { *os << c.name; }

std::vector<LeverCase> lever_cases() {
    // Negative zero must stay -0.0: folding it by -4 would turn it into +0.0, which same_bits
    // detects. NaN becomes 0.0 for the marker and counts as not reversed.
    return {
        {"Idle", 0, 0.0, -1.0},
        {"Half", 8192, 8192 * kN1Scale, -1.0},
        {"FullForward", 16384, 16384 * kN1Scale, -1.0},
        {"SmallestReverse", -1, (-1 * kN1Scale) * -4.0, 1.0},
        {"FullReverse", -4096, (-4096 * kN1Scale) * -4.0, 1.0},
        {"NegativeZeroIsNotReverse", -0.0, -0.0 * kN1Scale, -1.0},
        {"NotANumber", kNaN, 0.0, -1.0},
        {"MinusInfinityFolds", -kInf, kInf, 1.0},
    };
}

class ThrustLever : public EwdTest, public ::testing::WithParamInterface<LeverCase> {};

TEST_P(ThrustLever, MarkerAndReverseSymbol) {
    const LeverCase& c = GetParam();
    for (int engine = 1; engine <= 2; ++engine) {
        int token = engine == 1 ? kTla1 : kTla2;
        int other = engine == 1 ? kTla2 : kTla1;
        // 5000 is a forward value that differs from all raw values in the table, so a marker or
        // REV symbol reading the wrong lever shows up in the last two checks. On the second pass
        // it also replaces what the first pass left in engine 1's lever.
        vars.set(other, 5000);  // the other engine's lever stays forward
        vars.set(token, c.raw);
        auto s = step();
        const auto& marker = s.at(engine == 1 ? kTlaNeedle1 : kTlaNeedle2);
        const auto& rev = s.at(engine == 1 ? kRevIcon1 : kRevIcon2);
        EXPECT_TRUE(same_bits(marker.result, c.needle)) << "engine " << engine;
        // The marker writes its converted value back into its own source, while the REV element
        // reads the same variable through a separate source that must keep the raw number.
        EXPECT_TRUE(same_bits(marker.source_values[0], c.needle)) << "engine " << engine << ": own source";
        EXPECT_FALSE(marker.hidden);
        EXPECT_EQ(rev.result, c.rev) << "engine " << engine << ": the REV variable stays raw";
        // NaN never equals itself, so EXPECT_EQ would fail on an untouched source.
        if (!std::isnan(c.raw)) {
            EXPECT_EQ(rev.source_values[0], c.raw) << "REV writes nothing";
        }
        EXPECT_EQ(rev.picture, c.rev > 0 ? 0 : -1) << "one picture";
        EXPECT_EQ(s.at(engine == 1 ? kRevIcon2 : kRevIcon1).result, -1.0) << "other engine";
        EXPECT_EQ(s.at(engine == 1 ? kTlaNeedle2 : kTlaNeedle1).result, 5000 * kN1Scale);
    }
}

INSTANTIATE_TEST_SUITE_P(Ewd, ThrustLever, ::testing::ValuesIn(lever_cases()),
                         [](const auto& info) { return info.param.name; });

// Full reverse stands where full forward travel does; the scaling happens once per refresh.
TEST_F(EwdTest, ReverseFoldsOntoForwardScale) {
    // The results can be compared exactly: 16384 is 4 times 4096, and multiplying by a power of
    // two adds no rounding error. Both come to about 99.99999, hence also the check for less than
    // 100.
    double forward = show(kTlaNeedle1, kTla1, 16384).result;
    double reverse = show(kTlaNeedle1, kTla1, -4096).result;
    EXPECT_EQ(forward, reverse);
    EXPECT_LT(forward, 100.0);
    // The marker's source still holds the converted value from the update before. Converting that
    // again would give about 0.61, so equality shows that the raw variable was looked up afresh.
    EXPECT_EQ(show(kTlaNeedle1, kTla1, -4096).result, reverse) << "not scaled twice";
}

}  // namespace
}  // namespace ewd_test
