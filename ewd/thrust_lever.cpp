// Thrust-lever markers on the N1 dials and the REV symbols above them, both engines. Reads
// variables 128 and 163: lever travel, negative in reverse.
#include "../contract/fpu.h"
#include "ewd.h"
#include "units.h"

namespace {

constexpr double kLeverScale = EWD_PERCENT_PER_RAW;  // percent of lever travel
constexpr double kReverseFold = -4.0;        // reverse travel shown four times larger

// The marker's value, also left in its own source: forward travel as it is, reverse folded
// onto the forward scale (raw -4096 stands where raw 16384 does).
double lever_marker(NeedleElement& marker) {
    double v = fpu::mul(marker.source.value, kLeverScale);
    if (v != v) v = 0.0;  // never hand the host NaN
    marker.source.value = v;
    if (v < 0.0) {
        v = v * kReverseFold;
        marker.source.value = v;
    }
    return v;
}

// The REV symbol's one picture while the lever is in reverse; its own variable is raw.
int32_t reverse_symbol(const IconElement& symbol) { return fpu::below_zero(symbol.source.value) ? 1 : -1; }

}  // namespace

GAUGE_VAR_CALLBACK(tla_needle_callback_1, source) { return lever_marker(tla_needle_1); }
GAUGE_VAR_CALLBACK(tla_needle_callback_2, source) { return lever_marker(tla_needle_2); }
GAUGE_PICTURE_CALLBACK(rev_icon_callback_1, source) { return reverse_symbol(rev_icon_1); }
GAUGE_PICTURE_CALLBACK(rev_icon_callback_2, source) { return reverse_symbol(rev_icon_2); }
