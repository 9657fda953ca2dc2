// N1 and EGT needles of both engines: the needle value in percent and degrees Celsius, held
// at the dial's top and hidden below the lowest useful reading. Reads variables 136/171 (N1)
// and 144/179 (EGT).
#include "../contract/fpu.h"
#include "ewd.h"
#include "rules.h"
#include "units.h"

namespace {

constexpr double kN1Scale = EWD_PERCENT_PER_RAW;
constexpr double kN1Limit = EWD_N1_TOP;             // top of the N1 dial
constexpr double kN1Visible = EWD_N1_VISIBLE_FROM;  // below it the needle is hidden
constexpr double kEgtScale = EWD_CELSIUS_PER_RAW;
constexpr double kEgtLimit = EWD_EGT_TOP;
constexpr double kEgtVisible = EWD_EGT_VISIBLE_FROM;

// The scaled value, held at the dial's top; the needle hides itself below `visible`. A value
// that is not a number counts as 0, so the host never gets NaN for a needle.
double dial_needle(NeedleElement& needle, double scale, double limit, double visible) {
    double v = fpu::mul(needle.source.value, scale);
    if (v != v) v = 0.0;
    if (v > limit) v = limit;
    set_hidden(needle.header, v < visible);
    return v;
}

}  // namespace

GAUGE_VAR_CALLBACK(n1_needle_callback_1, source) {
    return dial_needle(n1_needle_1, kN1Scale, kN1Limit, kN1Visible);
}
GAUGE_VAR_CALLBACK(n1_needle_callback_2, source) {
    return dial_needle(n1_needle_2, kN1Scale, kN1Limit, kN1Visible);
}
GAUGE_VAR_CALLBACK(egt_needle_callback_1, source) {
    return dial_needle(egt_needle_1, kEgtScale, kEgtLimit, kEgtVisible);
}
GAUGE_VAR_CALLBACK(egt_needle_callback_2, source) {
    return dial_needle(egt_needle_2, kEgtScale, kEgtLimit, kEgtVisible);
}
