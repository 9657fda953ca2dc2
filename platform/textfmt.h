// Number texts for the gauges' text elements, shared by both modules and free of any C
// runtime. Fixed decimals are rounded on the exact binary value, an exact half away from
// zero; conversions to integer truncate toward zero and saturate; a number too wide for its
// element is shortened to the largest value of the same sign that fits.
#pragma once

#include <stdint.h>

namespace textfmt {

// Truncation toward zero to a 32-bit integer; out-of-range values saturate, NaN gives 0.
int32_t to_int32(double v);

// n, or the largest value of the same sign that is written in at most max_chars characters.
int32_t fit_int(int32_t n, int max_chars);

// Writes v with `decimals` fixed decimals (0 to 2), blank-padded to at least `width`
// characters (on the left, or on the right with left_align), followed by `suffix`, and a
// terminating zero; out must hold max_chars + 1 bytes and the text never has more than
// max_chars characters. NaN is written as 0; an infinity as the widest value that fits.
void fixed(char* out, int max_chars, double v, int decimals, int width, bool left_align,
           const char* suffix = "");

}  // namespace textfmt
