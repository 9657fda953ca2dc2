// Number texts: rounding on the exact binary value, saturation, shortening to the element.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/textfmt.h"
#include "platform/wsprintf_impl.h"
#include "platform/win32.h"

namespace {

// Checks number formatting in three parts: textfmt::fixed against tables of expected texts and
// against a reference in 128-bit integers, to_int32 and fit_int at the edges of their ranges, and
// wsprintfA with wsprintf_core for padding, precision and cut-off length. The table cases run
// through one parameterized test, while the reference test compares a large set of generated
// doubles. Buffers whose bounds matter are filled with '#' first, so a byte written too far shows
// as a missing '#'.
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// max_chars leaves out the terminating zero, so with the 16-byte buffer below a case can ask for
// 15 at most. The width applies to the number before the suffix is added: 657.8 with no decimals,
// width 4 and suffix "0" gives " 658" and then "0".
struct FixedCase {
    const char* name;
    double v;
    int decimals, width;
    bool left;
    const char* suffix;
    int max_chars;
    const char* expected;
};

class FixedText : public ::testing::TestWithParam<FixedCase> {};

// GoogleTest builds the test's full name from this, so names must be unique within one
// instantiation and hold just letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<FixedCase>& i) { return i.param.name; }

TEST_P(FixedText, MatchesHandWorkedText) {
    const FixedCase& c = GetParam();
    char buf[16];
    memset(buf, '#', sizeof buf);
    textfmt::fixed(buf, c.max_chars, c.v, c.decimals, c.width, c.left, c.suffix);
    EXPECT_STREQ(buf, c.expected);
    EXPECT_LE(strlen(buf), static_cast<size_t>(c.max_chars));
    // The terminating zero may stand at index max_chars at the latest, so the check begins one
    // further on: with max_chars 5, bytes 6 to 15 must still be '#'.
    for (size_t i = static_cast<size_t>(c.max_chars) + 1; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#') << "wrote past the element";
}

// Decimal expansions of the doubles (hand-checked): 0.35 is 0.34999999999999997779...,
// 99.95 is 99.95000000000000284..., 999.95 is 999.95000000000004547..., 1.05 is
// 1.05000000000000004440..., 2.675 is 2.67499999999999982236...
INSTANTIATE_TEST_SUITE_P(
    Rounding, FixedText,
    ::testing::Values(
        FixedCase{"exact_quarter_up", 0.25, 1, 5, false, "", 5, "  0.3"},
        FixedCase{"exact_three_quarters", 0.75, 1, 5, false, "", 5, "  0.8"},
        FixedCase{"whole_half_away", 12.5, 0, 4, false, "", 4, "  13"},
        FixedCase{"negative_quarter_away", -0.25, 1, 5, false, "", 5, " -0.3"},
        FixedCase{"double_below_half", 0.35, 1, 5, false, "", 5, "  0.3"},
        FixedCase{"double_above_half", 1.05, 1, 5, false, "", 5, "  1.1"},
        FixedCase{"two_decimals_below_half", 2.675, 2, 5, false, "", 5, " 2.67"},
        FixedCase{"carry_into_hundreds", 99.95, 1, 5, false, "", 5, "100.0"},
        FixedCase{"tiny_positive", 0.006103515, 1, 5, false, "", 5, "  0.0"},
        FixedCase{"denormal", 5e-324, 1, 5, false, "", 5, "  0.0"},
        FixedCase{"negative_zero_keeps_sign", -0.0, 1, 5, false, "", 5, " -0.0"},
        FixedCase{"left_aligned", 50.0, 1, 5, true, "", 5, "50.0 "},
        FixedCase{"twelve", 12.0, 1, 5, false, "", 5, " 12.0"}), CaseName);

// A number too long for the element becomes the largest one of its sign that fits, not a text with
// digits cut off. 999.95 rounds to 1000.0, six characters, and so shows 999.9; a minus sign costs
// one digit, which puts the negative limit at -99.9.
INSTANTIATE_TEST_SUITE_P(
    Shortening, FixedText,
    ::testing::Values(
        FixedCase{"carry_past_width", 999.95, 1, 5, false, "", 5, "999.9"},
        FixedCase{"large_positive", 12345.6, 1, 5, false, "", 5, "999.9"},
        FixedCase{"large_negative", -1234.5, 1, 5, false, "", 5, "-99.9"},
        FixedCase{"plus_infinity", kInf, 1, 5, false, "", 5, "999.9"},
        FixedCase{"minus_infinity", -kInf, 1, 5, true, "", 5, "-99.9"},
        FixedCase{"nan_is_zero", kNaN, 1, 5, false, "", 5, "  0.0"},
        FixedCase{"huge", 1e300, 1, 5, false, "", 5, "999.9"}), CaseName);

// The fuel format: a whole number in at least four characters, then the character 0.
INSTANTIATE_TEST_SUITE_P(
    TensOfPounds, FixedText,
    ::testing::Values(
        FixedCase{"zero", 0.0, 0, 4, false, "0", 5, "   00"},
        FixedCase{"sum_1000", 657.8, 0, 4, false, "0", 5, " 6580"},
        FixedCase{"rounds_to_five_digits", 999.5, 0, 4, false, "0", 5, "10000"},
        FixedCase{"largest_four_nines", 9999.4999, 0, 4, false, "0", 5, "99990"},
        FixedCase{"rounds_past_room", 9999.5, 0, 4, false, "0", 5, "99990"},
        FixedCase{"far_past_room", 12345.6, 0, 4, false, "0", 5, "99990"},
        FixedCase{"negative", -5.0, 0, 4, false, "0", 5, "  -50"},
        FixedCase{"negative_past_room", -1234.0, 0, 4, false, "0", 5, "-9990"}), CaseName);

// Reference rounding with 128-bit integers: |v| = m * 2^e exactly, times 10^d, half away.
uint64_t reference_round(double v, int d) {
    int exp = 0;
    double frac = std::frexp(std::fabs(v), &exp);  // |v| = frac * 2^exp, frac in [0.5, 1)
    auto m = static_cast<unsigned __int128>(std::ldexp(frac, 53));  // exact 53-bit mantissa
    int e = exp - 53;
    // m is below 2^53 and the factor at most 100, so the product stays below 2^60 and loses no
    // bits.
    unsigned __int128 big = m * (d == 0 ? 1 : d == 1 ? 10 : 100);
    if (e >= 0) return static_cast<uint64_t>(big << e);
    // With 120 or more bits to drop, a product below 2^60 is far less than half a unit. Leaving
    // here also keeps the shift counts below under 128, where they are defined.
    if (-e >= 120) return 0;
    // 0.25 with one decimal: m is 2^52, e is -54 and big is 10 * 2^52. Shifting by 54 gives whole
    // 2 and rest 2^53, which equals half, so the result is 3, shown as 0.3.
    unsigned __int128 whole = big >> -e, rest = big - (whole << -e), half = static_cast<unsigned __int128>(1) << (-e - 1);
    return static_cast<uint64_t>(whole + (rest >= half ? 1 : 0));
}

std::string reference_text(double v, int d) {
    uint64_t k = reference_round(v, d);
    uint64_t p = d == 0 ? 1 : d == 1 ? 10 : 100;
    // The sign comes from the sign bit, not from a comparison with zero, so -0.0 and small
    // negatives that round to zero keep their minus.
    std::string s = (std::signbit(v) ? "-" : "") + std::to_string(k / p);
    if (d) {
        std::string f = std::to_string(k % p);
        // The remainder loses its leading zeros as a number: k = 205 with two decimals leaves 5,
        // which must be padded to "05".
        s += "." + std::string(static_cast<size_t>(d) - f.size(), '0') + f;
    }
    return s;
}

// Values on and next to every tenth and hundredth half up to 1000, and random values
// across the range an element can show, agree with 128-bit exact rounding.
TEST(FixedText, AgreesWithExactRoundingNearEveryHalf) {
    std::vector<double> values;
    for (int k = 0; k < 20000; ++k) {
        for (int d = 1; d <= 2; ++d) {
            // The division gives the double nearest to a decimal half, which may lie on either
            // side of it. The loops below therefore take seven neighbours, from three steps under
            // to three steps over.
            double tie = (k + 0.5) / (d == 1 ? 10.0 : 100.0);
            double x = tie;
            for (int step = 0; step < 3; ++step) x = std::nextafter(x, 0.0);
            for (int step = 0; step < 7; ++step, x = std::nextafter(x, 1e9)) values.push_back(x);
        }
    }
    uint64_t seed = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 200000; ++i) {
        // A xorshift generator with a fixed seed, so a failure repeats on the next run. Its state
        // must not be zero, or it would stay zero.
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        values.push_back(static_cast<double>(seed % 100000000) / 100000.0 * ((seed >> 40) & 1 ? 1 : -1));
    }
    for (double v : values) {
        for (int d = 0; d <= 2; ++d) {
            std::string want = reference_text(v, d);
            // fixed is given nine characters below and would shorten a longer text, which the
            // reference does not do.
            if (want.size() > 9) continue;
            char buf[16];
            textfmt::fixed(buf, 9, v, d, 0, false);
            ASSERT_EQ(std::string(buf), want) << "value " << v << ", " << d << " decimals";
        }
    }
}

// Fractions are dropped toward zero, and values out of range stop at the nearest limit; a plain
// C++ cast of such values, or of NaN, is undefined.
TEST(IntegerConversion, TruncatesAndSaturates) {
    struct {
        double v;
        int32_t expected;
    } cases[] = {
        {149.99999, 149},       {-9.99, -9},           {0.5, 0},
        {-0.0, 0},              {2147483647.9, 2147483647}, {2147483648.0, 2147483647},
        {-2147483648.5, INT32_MIN}, {-2147483649.0, INT32_MIN}, {kInf, INT32_MAX},
        {-kInf, INT32_MIN},     {kNaN, 0},             {1e300, INT32_MAX},
    };
    for (auto& c : cases) EXPECT_EQ(textfmt::to_int32(c.v), c.expected) << c.v;
}

// A minus sign uses one of the characters: four hold 9999 but only -999. One character has no room
// for a negative number, so -5 becomes 0, while INT32_MIN needs 11 to pass unchanged.
TEST(IntegerConversion, FitsTheElement) {
    struct {
        int32_t n;
        int chars;
        int32_t expected;
    } cases[] = {
        {12345, 4, 9999}, {-12345, 4, -999}, {9999, 4, 9999}, {-999, 4, -999},
        {100, 2, 99},     {-100, 2, -9},     {-5, 2, -5},     {5, 1, 5},
        {-5, 1, 0},       {INT32_MIN, 5, -9999}, {INT32_MAX, 10, INT32_MAX}, {INT32_MIN, 11, INT32_MIN},
    };
    for (auto& c : cases) EXPECT_EQ(textfmt::fit_int(c.n, c.chars), c.expected) << c.n << " in " << c.chars;
}

TEST(Wsprintf, IntegerAndPlainFormats) {
    struct {
        const char* fmt;
        int32_t arg;
        const char* expected;
    } cases[] = {
        {"%2d", 45, "45"},     {"%4d", 149, " 149"},   {"%5d", -42, "  -42"},
        {"%-5d", 7, "7    "},  {"%05d", -42, "-0042"}, {"%x", 255, "ff"},
        {"%#X", 255, "0XFF"},  {"%u", -1, "4294967295"}, {"%.3d", 7, "007"},
        {"90.6", 0, "90.6"},   {"%d%%", 5, "5%"},      {"%2d", 100, "100"},
        {"%ld", -2147483647 - 1, "-2147483648"},
    };
    for (auto& c : cases) {
        char buf[64];
        // The same int32_t goes to each format, even to "90.6", which uses no argument. %ld must
        // read 32 bits too, as long has that size on Windows.
        int n = wsprintfA(buf, c.fmt, c.arg);
        EXPECT_STREQ(buf, c.expected) << c.fmt;
        EXPECT_EQ(n, static_cast<int>(strlen(c.expected)));
    }
    char buf[16];
    wsprintfA(buf, "[%-4s|%.2s|%c]", "ab", "xyz", 'Q');
    EXPECT_STREQ(buf, "[ab  |xy|Q]");
}

// Supplies wsprintf_core with arguments in place of a variable argument list. It repeats one word
// and has no strings to offer, which is enough for a single integer format.
struct WordArgs {
    uint32_t w;
    uint32_t next_word() { return w; }
    void next_string(std::string& s) { s.clear(); }
    bool last_string_valid() const { return false; }
};

TEST(Wsprintf, NeverWritesPastItsCapacity) {
    char buf[8];
    memset(buf, '#', sizeof buf);
    WordArgs a{123456};
    // The capacity of 5 includes the zero. The full text would be four spaces and 123456, so just
    // the spaces fit, and the result is the count written, 4, not the full length of 10.
    int n = wsprintf_core(buf, 5, "%10d", a);
    EXPECT_EQ(n, 4);
    EXPECT_STREQ(buf, "    ");
    EXPECT_EQ(buf[5], '#');
}

// Hostile widths and precisions, and results longer than Windows writes: at most 1,023
// characters and the zero (1,024 bytes), whatever the format asks, and in bounded time.
TEST(Wsprintf, WritesAtMostWhatWindowsWrites) {
    std::string long_text(1000, 'x');
    const char* t = long_text.c_str();
    struct {
        const char* name;
        std::function<int(char*)> format;
        std::string expected;
    } cases[] = {
        {"width", [](char* b) { return wsprintfA(b, "%2147483647d", 5); }, std::string(1023, ' ')},
        {"precision", [](char* b) { return wsprintfA(b, "%.2147483647d", 5); }, std::string(1023, '0')},
        {"left", [](char* b) { return wsprintfA(b, "%-2147483647s|", "ab"); }, "ab" + std::string(1021, ' ')},
        {"3000 characters", [t](char* b) { return wsprintfA(b, "%s%s%s", t, t, t); }, std::string(1023, 'x')},
    };
    for (auto& c : cases) {
        // The buffer is much larger than the 1,024 bytes allowed, so a moderate overrun lands
        // inside it and shows at index 1024 instead of damaging other memory.
        std::vector<char> buf(4096, '#');
        EXPECT_EQ(c.format(buf.data()), 1023) << c.name;
        EXPECT_EQ(std::string(buf.data()), c.expected) << c.name;
        EXPECT_EQ(buf[1024], '#') << c.name;
    }
}

}  // namespace
