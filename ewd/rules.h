// Tolmar_EWD's rules in one place: the text colours, widths and XX texts, the dials' tops,
// the readings below which their needles hide and their redlines, the flap lever's settings
// with the pictures that show them, the flap picture bands, the memo pictures and the thrust
// limit. The callbacks, the element tree, the art, the description and the fuzz rules take
// them from here; the checks at the end stop the build, naming what disagrees, when a change
// here leaves them apart. The units of the raw variables are in units.h.
#pragma once

#include <stdint.h>

// ---- texts: colours as 0x00BBGGRR words -----------------------------------------------------
constexpr uint32_t EWD_TEXT_GREEN = 0x008000;       // a valid engine value; every text at start
constexpr uint32_t EWD_TEXT_AMBER = 0x0080FF;       // the XX text of an engine value not positive
constexpr uint32_t EWD_TEXT_BACKGROUND = 0x080808;  // near-black
constexpr uint32_t EWD_TEXT_HIGHLIGHT = 0x5C5C5C;   // grey

// The fixed thrust limit beside the FLX label, percent N1 (written with wsprintfA: no %).
constexpr const char* EWD_THRUST_LIMIT_TEXT = "90.6";

// The characters each text shows at most (its record's max_chars), and the XX text of an
// engine value that is not positive: exactly as many characters, the XX where the number's
// last digits stand (N1, EGT), or toward the label between the two engines (N2, fuel flow:
// engine 1 right-aligned, engine 2 left-aligned).
constexpr int32_t EWD_THRUST_LIMIT_CHARS = 4;
constexpr int32_t EWD_FOB_CHARS = 5;  // tens of pounds and the fixed 0
constexpr int32_t EWD_N1_CHARS = 5;
constexpr int32_t EWD_EGT_CHARS = 4;
constexpr int32_t EWD_N2_CHARS = 5;
constexpr int32_t EWD_FF_CHARS = 5;
constexpr const char* EWD_N1_XX = "  XX ";
constexpr const char* EWD_EGT_XX = " XX ";
constexpr const char* EWD_XX_ENGINE_1 = "   XX";  // N2 and fuel flow of engine 1
constexpr const char* EWD_XX_ENGINE_2 = "XX   ";  // and of engine 2

// ---- dials, in the needles' units: N1 in percent, EGT in degrees Celsius -----------------------
// A needle holds at its dial's top, the value of the last calibration point (layout.cpp); it
// hides below its lowest useful reading; the art draws the dial red from the redline up.
constexpr double EWD_N1_TOP = 112.0;
constexpr double EWD_N1_VISIBLE_FROM = 12.0;
constexpr double EWD_N1_REDLINE = 104.0;
constexpr double EWD_EGT_TOP = 1000.0;
constexpr double EWD_EGT_VISIBLE_FROM = 150.0;
constexpr double EWD_EGT_REDLINE = 900.0;

// ---- flaps and slats ---------------------------------------------------------------------------
constexpr int32_t EWD_FLAP_PICTURE_COUNT = 43;  // flap_picture_icon: 0 clean to 42 FULL
constexpr int32_t EWD_FLAP_LABEL_COUNT = 11;    // flap_label_icon

// The lever's settings, UP to FULL. The lever (variable 328) stands exactly at `lever` or
// `lever_also`; the label shows while the surfaces (variable 329, a lever unit each) lie
// outside `arrived_low` to `arrived_high` (both included): `extending_label` below them,
// `retracting_label` above (-1: none). Once arrived, the flap picture is `settled_picture`,
// which carries the setting's label in green.
struct EwdFlapSetting {
    const char* label;         // as the pictures show it
    const char* detent;        // as the tools take it
    int32_t lever, lever_also;
    int32_t arrived_low, arrived_high;
    int32_t extending_label, retracting_label;
    int32_t settled_picture;
    double slats, flaps;       // the art: where the surfaces lie then, in their scales' steps
};
constexpr int32_t EWD_FLAP_SETTING_COUNT = 6;
constexpr EwdFlapSetting EWD_FLAP_SETTINGS[EWD_FLAP_SETTING_COUNT] = {
    {.label = "UP",   .detent = "up",   .lever =     0, .lever_also =     0, .arrived_low = -2147483647 - 1, .arrived_high = 0,
     .extending_label = -1, .retracting_label =  9, .settled_picture =  0, .slats = 0, .flaps = 0},
    {.label = "1",    .detent = "1",    .lever =  3276, .lever_also =  3279, .arrived_low =  3275, .arrived_high =  3278,
     .extending_label =  1, .retracting_label =  8, .settled_picture =  9, .slats = 1, .flaps = 0},
    {.label = "1+F",  .detent = "1+f",  .lever =  6552, .lever_also =  6555, .arrived_low =  6551, .arrived_high =  6554,
     .extending_label =  2, .retracting_label =  7, .settled_picture = 16, .slats = 1, .flaps = 1},
    {.label = "2",    .detent = "2",    .lever =  9828, .lever_also =  9831, .arrived_low =  9827, .arrived_high =  9830,
     .extending_label =  3, .retracting_label = 10, .settled_picture = 28, .slats = 2, .flaps = 2},
    {.label = "3",    .detent = "3",    .lever = 13104, .lever_also = 13107, .arrived_low = 13103, .arrived_high = 13106,
     .extending_label =  4, .retracting_label =  6, .settled_picture = 36, .slats = 2, .flaps = 3},
    {.label = "FULL", .detent = "full", .lever = 16383, .lever_also = 16383, .arrived_low = 16382, .arrived_high = 2147483647,
     .extending_label =  5, .retracting_label = -1, .settled_picture = 42, .slats = 3, .flaps = 4},
};
// Label picture 0 is never selected; the art draws UP in it, as in picture 9.
constexpr int32_t EWD_FLAP_UNUSED_LABEL = 0;

// The flap picture from the surfaces' position: five open bands; within a band the picture
// is n / divisor + 1 truncated, for the whole position n, so it rises by one every `divisor`
// units and reaches the next setting's settled picture at the band's top.
struct EwdFlapBand {
    double low;      // exclusive
    double high;     // exclusive
    double divisor;  // position units per picture
};
constexpr EwdFlapBand EWD_FLAP_BANDS[5] = {
    {.low =     0.0, .high =  3280.0, .divisor = 364.444444},
    {.low =  3280.0, .high =  6560.0, .divisor = 410},
    {.low =  6560.0, .high =  9832.0, .divisor = 351.1428571},
    {.low =  9832.0, .high = 13110.0, .divisor = 364.1666666},
    {.low = 13110.0, .high = 16384.0, .divisor = 364.1666666},
};
// What the fifth band gives at 16383 and from 16384 up: beyond the last picture, which the
// host then shows.
constexpr double EWD_FLAP_TOP_PICTURE = 45.0;

// ---- memos: the pictures of apu_icon and park_brake_icon ----------------------------------------
constexpr int32_t EWD_APU_STARTING_PICTURE = 0;  // APU STARTING, cyan
constexpr int32_t EWD_APU_AVAIL_PICTURE = 1;     // APU AVAIL, green
constexpr int32_t EWD_APU_PICTURE_COUNT = 2;
constexpr int32_t EWD_PARK_BRAKE_PICTURE = 0;    // PARK BRK, green: the only one

// ---- the checks: each names what a change left apart -------------------------------------------

namespace ewd_rules {

constexpr int32_t chars(const char* s) {
    int32_t n = 0;
    while (s[n]) ++n;
    return n;
}

// The flap picture at the whole position n of band b, as the callback computes it.
constexpr int32_t flap_picture(int32_t n, const EwdFlapBand& b) { return static_cast<int32_t>(n / b.divisor + 1.0); }

// The band holding the whole position n, or null on a limit or outside.
constexpr const EwdFlapBand* flap_band(int32_t n) {
    for (const EwdFlapBand& b : EWD_FLAP_BANDS)
        if (b.low < n && n < b.high) return &b;
    return nullptr;
}

// Within each intermediate setting's arrival window the surfaces show its settled picture.
constexpr bool settled_pictures_where_the_surfaces_arrive() {
    for (int s = 1; s + 1 < EWD_FLAP_SETTING_COUNT; ++s) {
        const EwdFlapSetting& f = EWD_FLAP_SETTINGS[s];
        for (int32_t n = f.arrived_low; n <= f.arrived_high; ++n) {
            const EwdFlapBand* b = flap_band(n);
            if (!b || flap_picture(n, *b) != f.settled_picture) return false;
        }
    }
    return true;
}

// The bands meet, open at their shared limits, from 0 to the top of the lever's travel.
constexpr bool flap_bands_meet() {
    for (int i = 1; i < 5; ++i)
        if (EWD_FLAP_BANDS[i].low != EWD_FLAP_BANDS[i - 1].high) return false;
    return EWD_FLAP_BANDS[0].low == 0.0 && EWD_FLAP_BANDS[4].high == 16384.0;
}

// The settings rise, each lever value belongs to one setting, the windows hold the lever.
constexpr bool settings_in_order() {
    for (int s = 0; s < EWD_FLAP_SETTING_COUNT; ++s) {
        const EwdFlapSetting& f = EWD_FLAP_SETTINGS[s];
        if (f.lever_also < f.lever || f.arrived_low > f.lever || f.arrived_high < f.lever) return false;
        if (s > 0 && (f.lever <= EWD_FLAP_SETTINGS[s - 1].lever_also ||
                      f.settled_picture <= EWD_FLAP_SETTINGS[s - 1].settled_picture))
            return false;
    }
    return true;
}

// Every label picture but the unused one names exactly one setting, in one direction; UP is
// reached only by retracting and FULL only by extending.
constexpr bool labels_name_one_setting_each() {
    for (int k = 0; k < EWD_FLAP_LABEL_COUNT; ++k) {
        int named = 0;
        for (const EwdFlapSetting& f : EWD_FLAP_SETTINGS)
            named += (f.extending_label == k) + (f.retracting_label == k);
        if (named != (k == EWD_FLAP_UNUSED_LABEL ? 0 : 1)) return false;
    }
    return EWD_FLAP_SETTINGS[0].extending_label == -1 &&
           EWD_FLAP_SETTINGS[EWD_FLAP_SETTING_COUNT - 1].retracting_label == -1;
}

}  // namespace ewd_rules

static_assert(ewd_rules::chars(EWD_N1_XX) == EWD_N1_CHARS && ewd_rules::chars(EWD_EGT_XX) == EWD_EGT_CHARS &&
                  ewd_rules::chars(EWD_XX_ENGINE_1) == EWD_N2_CHARS && ewd_rules::chars(EWD_XX_ENGINE_2) == EWD_N2_CHARS &&
                  ewd_rules::chars(EWD_XX_ENGINE_1) == EWD_FF_CHARS && ewd_rules::chars(EWD_XX_ENGINE_2) == EWD_FF_CHARS,
              "Tolmar_EWD: an XX text (EWD_N1_XX, EWD_EGT_XX, EWD_XX_ENGINE_1/2) must fill its text exactly: as "
              "many characters as EWD_N1_CHARS, EWD_EGT_CHARS, EWD_N2_CHARS and EWD_FF_CHARS");
static_assert(ewd_rules::chars(EWD_THRUST_LIMIT_TEXT) <= EWD_THRUST_LIMIT_CHARS,
              "Tolmar_EWD: EWD_THRUST_LIMIT_TEXT is longer than its text holds (EWD_THRUST_LIMIT_CHARS)");
static_assert(ewd_rules::flap_bands_meet(),
              "Tolmar_EWD: the bands of EWD_FLAP_BANDS must meet, from 0 to 16384");
static_assert(ewd_rules::settings_in_order(),
              "Tolmar_EWD: EWD_FLAP_SETTINGS must rise (levers, settled pictures), each window holding "
              "its lever");
static_assert(ewd_rules::settled_pictures_where_the_surfaces_arrive(),
              "Tolmar_EWD: a flap band (EWD_FLAP_BANDS) does not give a setting's settled picture "
              "(EWD_FLAP_SETTINGS) throughout its arrival window: the label would go while the picture "
              "without the setting's label shows");
static_assert(EWD_FLAP_SETTINGS[0].settled_picture == 0 &&
                  EWD_FLAP_SETTINGS[EWD_FLAP_SETTING_COUNT - 1].settled_picture == EWD_FLAP_PICTURE_COUNT - 1 &&
                  ewd_rules::flap_picture(EWD_FLAP_SETTINGS[EWD_FLAP_SETTING_COUNT - 1].arrived_low,
                                          EWD_FLAP_BANDS[4]) >= EWD_FLAP_PICTURE_COUNT - 1 &&
                  EWD_FLAP_TOP_PICTURE == ewd_rules::flap_picture(16383, EWD_FLAP_BANDS[4]),
              "Tolmar_EWD: UP shows flap picture 0, and FULL the last picture (EWD_FLAP_PICTURE_COUNT - 1), "
              "which the top of the fifth flap band reaches");
static_assert(ewd_rules::labels_name_one_setting_each(),
              "Tolmar_EWD: each flap label picture but EWD_FLAP_UNUSED_LABEL must name one setting of "
              "EWD_FLAP_SETTINGS in one direction, within EWD_FLAP_LABEL_COUNT");
static_assert(EWD_N1_VISIBLE_FROM < EWD_N1_REDLINE && EWD_N1_REDLINE < EWD_N1_TOP &&
                  EWD_EGT_VISIBLE_FROM < EWD_EGT_REDLINE && EWD_EGT_REDLINE < EWD_EGT_TOP,
              "Tolmar_EWD: a dial's needle shows from below its redline, which lies below its top");
static_assert(EWD_APU_STARTING_PICTURE != EWD_APU_AVAIL_PICTURE && EWD_APU_STARTING_PICTURE >= 0 &&
                  EWD_APU_AVAIL_PICTURE >= 0 && EWD_APU_STARTING_PICTURE < EWD_APU_PICTURE_COUNT &&
                  EWD_APU_AVAIL_PICTURE < EWD_APU_PICTURE_COUNT,
              "Tolmar_EWD: the APU memo's two pictures must differ and lie within its picture count");
