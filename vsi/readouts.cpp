// The two-digit readouts of the rate in hundreds of ft/min from variable 65: green from
// 3100 to below 6000 ft/min, amber from 6000 (99 at most; the thresholds are in rules.h),
// above the strip in a climb and below it in a descent. At each place at most one shows.
#include "vsi.h"

#include "../contract/fpu.h"
#include "../platform/textfmt.h"
#include "../platform/win32.h"

namespace {

constexpr double kClimb = 0.01;     // hundreds of ft/min, positive upward
constexpr double kDescent = -0.01;  // hundreds of ft/min, positive downward
constexpr int32_t kGreenFrom = VS_GREEN_FROM_FPM / 100;  // hundreds of ft/min (rules.h)
constexpr int32_t kAmberFrom = VS_AMBER_FROM_FPM / 100;

// The rate in hundreds of ft/min in the readout's own direction, truncated toward zero. Only
// the whole number counts: a product out of the double's range truncates the same.
int32_t hundreds(double value, double scale) {
    return textfmt::to_int32(value * VS_FPM_PER_UNIT * scale);
}

// Shows h (always two digits here); the text stays as it was while the host has not yet
// handed the element its buffer.
void show(StringElement& e, int32_t h) {
    set_hidden(e.header, false);
    if (e.text) wsprintfA(e.text, "%2d", h);
}

// From the amber threshold up to VS_READOUT_MAX; hidden below, keeping the last text.
// Returns the clamped h.
double amber(StringElement& e, double value, double scale) {
    int32_t h = hundreds(value, scale);
    if (h > VS_READOUT_MAX) h = VS_READOUT_MAX;
    if (h >= kAmberFrom) show(e, h);
    else set_hidden(e.header, true);
    return h;
}

// From the green threshold to below the amber one; hidden outside, keeping the last text.
// Returns h unclamped.
double green(StringElement& e, double value, double scale) {
    int32_t h = hundreds(value, scale);
    if (h >= kGreenFrom && h < kAmberFrom) show(e, h);
    else set_hidden(e.header, true);
    return h;
}

}  // namespace

GAUGE_TEXT_CALLBACK(vs_climb_green_text_callback, value) {
    return green(vs_climb_green_text, value, kClimb);
}

GAUGE_TEXT_CALLBACK(vs_climb_amber_text_callback, value) {
    return amber(vs_climb_amber_text, value, kClimb);
}

GAUGE_TEXT_CALLBACK(vs_descent_green_text_callback, value) {
    return green(vs_descent_green_text, value, kDescent);
}

GAUGE_TEXT_CALLBACK(vs_descent_amber_text_callback, value) {
    return amber(vs_descent_amber_text, value, kDescent);
}
