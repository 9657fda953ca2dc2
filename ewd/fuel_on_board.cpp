// Fuel on board in pounds, to the nearest ten: the sum of the three fuel quantities
// (variables 303, 304, 305) times 6.578, printed in tens followed by a fixed 0.
#include "../platform/textfmt.h"
#include "ewd.h"

namespace {
constexpr double kPoundsFactor = 6.578;  // pounds per unit of the summed quantities
constexpr double kTens = 10.0;           // printed in tens, the last digit is the format's 0
}  // namespace

// "%4.0f0": r rounded to a whole number, an exact half away from zero, right-aligned in
// four characters, then 0. An r too wide for the element shows 9999 (or -999) tens.
double GAUGE_CALL fob_text_callback(double value) {
    double r = ((value + fob_text.sources[1].value) + fob_text.sources[2].value) * kPoundsFactor / kTens;
    if (fob_text.text) textfmt::fixed(fob_text.text, 5, r, 0, 4, false, "0");
    return r;
}
