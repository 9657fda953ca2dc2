// Flap and slat position: one of 43 pictures from the surfaces' position, and the cyan
// lever label drawn over it while the surfaces travel. Reads variable 329 (surfaces, 0 clean
// to 16383 full) and 328 (lever), and the module-level 329 of the previous update.
#include "../contract/fpu.h"
#include "ewd.h"

namespace {

// Five open bands of the surfaces' position; within a band the picture rises by one every
// `divisor` units, reaching the labelled pictures 9, 16, 28 and 36 at the band tops.
struct Band {
    double low;      // exclusive
    double high;     // exclusive
    double divisor;  // position units per picture
};
constexpr Band kBands[5] = {
    {.low =     0.0, .high =  3280.0, .divisor = 364.444444},
    {.low =  3280.0, .high =  6560.0, .divisor = 410},
    {.low =  6560.0, .high =  9832.0, .divisor = 351.1428571},
    {.low =  9832.0, .high = 13110.0, .divisor = 364.1666666},
    {.low = 13110.0, .high = 16384.0, .divisor = 364.1666666},
};
constexpr double kTopPicture = 45.0;  // what the fifth band gives at 16383 and 16384

// n / divisor + 1.0 stays in the double's normal range, where the x87 rounds as doubles do.
double picture(int32_t n, double divisor) {
    return static_cast<double>(fpu::trunc_int32(n / divisor + 1.0));
}

// One lever setting between UP and FULL: its two lever values, the window of surface
// positions in which the label disappears, and the label pictures while extending toward it
// and while retracting toward it.
struct Setting {
    double lever_a, lever_b;
    double window_low, window_high;  // inclusive
    double extending, retracting;
};
constexpr Setting kSettings[4] = {
    {.lever_a =  3276, .lever_b =  3279, .window_low =  3275, .window_high =  3278, .extending = 1.0, .retracting =  8.0},  // 1
    {.lever_a =  6552, .lever_b =  6555, .window_low =  6551, .window_high =  6554, .extending = 2.0, .retracting =  7.0},  // 1+F
    {.lever_a =  9828, .lever_b =  9831, .window_low =  9827, .window_high =  9830, .extending = 3.0, .retracting = 10.0},  // 2
    {.lever_a = 13104, .lever_b = 13107, .window_low = 13103, .window_high = 13106, .extending = 4.0, .retracting =  6.0},  // 3
};
constexpr double kLeverUp = 0.0;
constexpr double kLeverFull = 16383.0;
constexpr double kFullArrived = 16382.0;  // FULL label disappears from here up
constexpr double kUpLabel = 9.0;
constexpr double kFullLabel = 5.0;
constexpr double kNoPicture = -1.0;

}  // namespace

GAUGE_VAR_CALLBACK(flap_picture_callback, source) {
    double v = flap_picture_icon.source.value;
    if (!(v > 0.0)) return 0.0;  // clean; also below 0 and not a number
    if (v >= kBands[4].high) return kTopPicture;
    for (const Band& b : kBands)
        if (b.low < v && v < b.high) return picture(fpu::trunc_int32(v), b.divisor);
    // Exactly on an inner band limit: what the whole position one below it shows, so the
    // picture never jumps to an index its neighbours do not show.
    for (const Band& b : kBands)
        if (v == b.high) return picture(static_cast<int32_t>(b.high) - 1, b.divisor);
    return 0.0;  // not reached: every positive value below 16384 is in a band or on a limit
}

GAUGE_VAR_CALLBACK(flap_label_callback, source) {
    double x = flap_label_icon.source.value;  // lever, refreshed for this update
    double p = flap_position_var.value;       // surfaces, as of the previous update
    for (const Setting& s : kSettings) {
        if (x != s.lever_a && x != s.lever_b) continue;
        if (p < s.window_low) return s.extending;
        if (p > s.window_high) return s.retracting;
        return kNoPicture;  // arrived (or a position that is not a number)
    }
    if (x == kLeverFull) return p < kFullArrived ? kFullLabel : kNoPicture;
    if (x == kLeverUp) return p > 0.0 ? kUpLabel : kNoPicture;
    return kNoPicture;
}
