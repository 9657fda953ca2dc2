// Number texts for the gauges' text elements, shared by both modules and free of any C
// runtime. Fixed decimals are rounded on the exact binary value, an exact half away from
// zero; conversions to integer truncate toward zero and saturate; a number too wide for its
// element is shortened to the largest value of the same sign that fits. In the 32-bit build
// these run inside a callback's floating-point guard (contract/fpu.h).
#pragma once

#include <stdint.h>

#include "../contract/fpu.h"

namespace textfmt {

// Truncation toward zero to a 32-bit integer; out-of-range values saturate, NaN gives 0.
inline int32_t to_int32(double v) { return fpu::trunc_int32(v); }

// n, or the largest value of the same sign that is written in at most max_chars characters.
int32_t fit_int(int32_t n, int max_chars);

// How a fixed-decimal text is laid out, worked out once from the format: `decimals` fixed
// decimals (0 to 2), blank-padded to at least `width` characters (on the left, or on the
// right with left_align), followed by `suffix`, in an element of max_chars characters.
struct Layout {
    int decimals;        // 0 to 2
    int room;            // characters for the number and its blanks: max_chars less the suffix, at most 9
    int field;           // the number and its blanks fill at least this many
    bool left_align;     // blanks after the number
    int suffix_len;      // characters of the suffix that fit
    const char* suffix;
    uint32_t limit[2];   // largest magnitude that fits, in units of the last decimal: positive, negative
};

constexpr Layout layout(int max_chars, int decimals, int width, bool left_align, const char* suffix = "") {
    constexpr uint32_t pow10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    Layout f{};
    if (max_chars < 0) max_chars = 0;
    f.decimals = decimals < 0 ? 0 : decimals > 2 ? 2 : decimals;
    while (f.suffix_len < max_chars && suffix[f.suffix_len]) ++f.suffix_len;
    f.suffix = suffix;
    f.room = max_chars - f.suffix_len < 9 ? max_chars - f.suffix_len : 9;
    f.field = width < f.room ? width : f.room;
    f.left_align = left_align;
    for (int negative = 0; negative < 2; ++negative) {
        // int_digits + decimals is at most 9, so the widest value fits 32 bits; where not
        // even one whole digit fits, the number is 0.
        int int_digits = f.room - (f.decimals ? f.decimals + 1 : 0) - negative;
        f.limit[negative] = int_digits >= 1 ? pow10[int_digits + f.decimals] - 1 : 0;
    }
    return f;
}

// Writes v as the layout says, and a terminating zero; out must hold max_chars + 1 bytes
// and the text never has more than max_chars characters. NaN is written as 0; an infinity
// as the widest value that fits.
void fixed(char* out, double v, const Layout& f);

inline void fixed(char* out, int max_chars, double v, int decimals, int width, bool left_align,
                  const char* suffix = "") {
    fixed(out, v, layout(max_chars, decimals, width, left_align, suffix));
}

}  // namespace textfmt
