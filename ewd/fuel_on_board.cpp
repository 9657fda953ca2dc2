// Fuel on board in pounds, to the nearest ten: the sum of the three fuel quantities
// (variables 303, 304, 305) times 6.578, printed in tens followed by a fixed 0.
#include "../contract/fpu.h"
#include "../platform/textfmt.h"
#include "ewd.h"
#include "rules.h"
#include "units.h"

namespace {
constexpr double kPoundsFactor = EWD_POUNDS_PER_FUEL_UNIT;
constexpr double kTens = 10.0;           // printed in tens, the last digit is the format's 0
constexpr textfmt::Layout kFuelText = textfmt::layout(EWD_FOB_CHARS, 0, 4, false, "0");  // "%4.0f0"
}  // namespace

// "%4.0f0": r rounded to a whole number, an exact half away from zero, right-aligned in
// four characters, then 0. An r too wide for the element shows 9999 (or -999) tens.
GAUGE_TEXT_CALLBACK(fob_text_callback, value) {
    double sum = fpu::add(fpu::add(value, fob_text.sources[1].value), fob_text.sources[2].value);
    double r = fpu::div(fpu::mul(sum, kPoundsFactor), kTens);
    if (fob_text.text) textfmt::fixed(fob_text.text, r, kFuelText);
    return r;
}
