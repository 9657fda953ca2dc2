// Flap and slat position: one of 43 pictures from the surfaces' position, and the cyan
// lever label drawn over it while the surfaces travel. Reads variable 329 (surfaces, 0 clean
// to 16383 full) and 328 (lever), and the module-level 329 of the previous update.
#include "../contract/fpu.h"
#include "ewd.h"
#include "rules.h"

namespace {

// The band table and the settings are the rules of rules.h, which checks that each band
// reaches the settled picture of the next setting at its top.
constexpr double kTopPicture = EWD_FLAP_TOP_PICTURE;  // what the fifth band gives at 16383 and 16384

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
constexpr Setting setting(const EwdFlapSetting& s) {
    return {.lever_a = static_cast<double>(s.lever), .lever_b = static_cast<double>(s.lever_also),
            .window_low = static_cast<double>(s.arrived_low), .window_high = static_cast<double>(s.arrived_high),
            .extending = static_cast<double>(s.extending_label), .retracting = static_cast<double>(s.retracting_label)};
}
constexpr Setting kSettings[4] = {
    setting(EWD_FLAP_SETTINGS[1]),  // 1
    setting(EWD_FLAP_SETTINGS[2]),  // 1+F
    setting(EWD_FLAP_SETTINGS[3]),  // 2
    setting(EWD_FLAP_SETTINGS[4]),  // 3
};
constexpr const EwdFlapSetting& kUp = EWD_FLAP_SETTINGS[0];
constexpr const EwdFlapSetting& kFull = EWD_FLAP_SETTINGS[EWD_FLAP_SETTING_COUNT - 1];
constexpr double kLeverUp = kUp.lever;
constexpr double kLeverFull = kFull.lever;
constexpr double kFullArrived = kFull.arrived_low;  // FULL label disappears from here up
constexpr double kUpArrived = kUp.arrived_high;     // and UP's from here down
constexpr double kUpLabel = kUp.retracting_label;
constexpr double kFullLabel = kFull.extending_label;
constexpr double kNoPicture = -1.0;

// The label callback reads UP and FULL with one lever value and a window open on one side.
static_assert(EWD_FLAP_SETTING_COUNT == 6 && kUp.lever_also == kUp.lever && kUp.arrived_low == -2147483647 - 1 &&
                  kFull.lever_also == kFull.lever && kFull.arrived_high == 2147483647,
              "Tolmar_EWD: flap_label_callback reads EWD_FLAP_SETTINGS as UP, four settings, FULL");

}  // namespace

GAUGE_VAR_CALLBACK(flap_picture_callback, source) {
    double v = flap_picture_icon.source.value;
    if (!(v > 0.0)) return 0.0;  // clean; also below 0 and not a number
    if (v >= EWD_FLAP_BANDS[4].high) return kTopPicture;
    for (const EwdFlapBand& b : EWD_FLAP_BANDS)
        if (b.low < v && v < b.high) return picture(fpu::trunc_int32(v), b.divisor);
    // Exactly on an inner band limit: what the whole position one below it shows, so the
    // picture never jumps to an index its neighbours do not show.
    for (const EwdFlapBand& b : EWD_FLAP_BANDS)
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
    if (x == kLeverUp) return p > kUpArrived ? kUpLabel : kNoPicture;
    return kNoPicture;
}
