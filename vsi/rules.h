// Brenik_VSI's rules in one place: the rate band of each of the pointer's 28 pictures, where
// the green and the amber readouts start, and every colour the strip shows. The callbacks,
// the element tree, the art and the fuzz rules take them from here; the checks at the end
// stop the build, naming what disagrees, when a change here leaves them apart.
#pragma once

#include <stdint.h>

// Pictures per pointer icon, in each direction.
constexpr int32_t VS_PICTURE_COUNT = 28;

// The readouts, in ft/min in their own direction: green from VS_GREEN_FROM_FPM, amber from
// VS_AMBER_FROM_FPM, both in whole hundreds of ft/min, the amber one VS_READOUT_MAX at most.
// Each starts where a pointer picture without a label starts (the band table below).
constexpr int32_t VS_GREEN_FROM_FPM = 3100;
constexpr int32_t VS_AMBER_FROM_FPM = 6000;
constexpr int32_t VS_READOUT_MAX = 99;  // hundreds of ft/min
// The readouts' characters (their records' max_chars): the number in two digits, "%2d".
constexpr int32_t VS_READOUT_CHARS = 2;

// The pictures of each direction: 0 no pointer, 1 the zero line, 2 the first pointer line,
// VS_FIRST_LABELLED_PICTURE to the one before VS_GREEN_POINTER_PICTURE a pointer line with
// its band's lower edge as a label, then the green and the amber pointer at the scale's end,
// beside which the readouts show the rate.
constexpr int32_t VS_FIRST_LABELLED_PICTURE = 3;
constexpr int32_t VS_GREEN_POINTER_PICTURE = 26;
constexpr int32_t VS_AMBER_POINTER_PICTURE = 27;

constexpr int32_t VS_AND_BELOW = -2147483647 - 1;
constexpr int32_t VS_AND_ABOVE = 2147483647;

// A band of whole ft/min, both ends included, written from the end nearer zero as the band
// table reads ("-10 ... -165", "6000 and above").
struct VsBandRange {
    int32_t from;
    int32_t to;
    constexpr int32_t lowest() const { return from < to ? from : to; }
    constexpr int32_t highest() const { return from < to ? to : from; }
};

struct VsPictureBand {
    int32_t picture;
    VsBandRange climb;    // vs_up_icon
    VsBandRange descent;  // vs_down_icon
};

// One row per picture. The climb bands rise with the picture number and the descent bands
// fall; from picture 2 outward the edges lie 1/12 of 1000 ft/min apart up to 1000 and 1/6
// apart up to 3000, and a labelled picture's label is its band's lower edge in hundreds,
// halves going up. The two columns differ at pictures 0 and 1: the zero line shows for every
// rate from -9 to 9 ft/min, the climb picture 1 covering 0 to 9.
constexpr VsPictureBand VS_BANDS[VS_PICTURE_COUNT] = {
    {.picture =  0, .climb = {  -10, VS_AND_BELOW}, .descent = {    0, VS_AND_ABOVE}},
    {.picture =  1, .climb = {   -9,            9}, .descent = {   -1,           -9}},
    {.picture =  2, .climb = {   10,          165}, .descent = {  -10,         -165}},
    {.picture =  3, .climb = {  166,          249}, .descent = { -166,         -249}},
    {.picture =  4, .climb = {  250,          332}, .descent = { -250,         -332}},
    {.picture =  5, .climb = {  333,          416}, .descent = { -333,         -416}},
    {.picture =  6, .climb = {  417,          499}, .descent = { -417,         -499}},
    {.picture =  7, .climb = {  500,          582}, .descent = { -500,         -582}},
    {.picture =  8, .climb = {  583,          665}, .descent = { -583,         -665}},
    {.picture =  9, .climb = {  666,          749}, .descent = { -666,         -749}},
    {.picture = 10, .climb = {  750,          832}, .descent = { -750,         -832}},
    {.picture = 11, .climb = {  833,          915}, .descent = { -833,         -915}},
    {.picture = 12, .climb = {  916,          999}, .descent = { -916,         -999}},
    {.picture = 13, .climb = { 1000,         1165}, .descent = {-1000,        -1165}},
    {.picture = 14, .climb = { 1166,         1332}, .descent = {-1166,        -1332}},
    {.picture = 15, .climb = { 1333,         1499}, .descent = {-1333,        -1499}},
    {.picture = 16, .climb = { 1500,         1665}, .descent = {-1500,        -1665}},
    {.picture = 17, .climb = { 1666,         1832}, .descent = {-1666,        -1832}},
    {.picture = 18, .climb = { 1833,         1999}, .descent = {-1833,        -1999}},
    {.picture = 19, .climb = { 2000,         2165}, .descent = {-2000,        -2165}},
    {.picture = 20, .climb = { 2166,         2332}, .descent = {-2166,        -2332}},
    {.picture = 21, .climb = { 2333,         2499}, .descent = {-2333,        -2499}},
    {.picture = 22, .climb = { 2500,         2665}, .descent = {-2500,        -2665}},
    {.picture = 23, .climb = { 2666,         2832}, .descent = {-2666,        -2832}},
    {.picture = 24, .climb = { 2833,         2999}, .descent = {-2833,        -2999}},
    {.picture = 25, .climb = { 3000, VS_GREEN_FROM_FPM - 1}, .descent = {-3000, -(VS_GREEN_FROM_FPM - 1)}},
    {.picture = 26, .climb = {VS_GREEN_FROM_FPM, VS_AMBER_FROM_FPM - 1},
                    .descent = {-VS_GREEN_FROM_FPM, -(VS_AMBER_FROM_FPM - 1)}},
    {.picture = 27, .climb = {VS_AMBER_FROM_FPM, VS_AND_ABOVE}, .descent = {-VS_AMBER_FROM_FPM, VS_AND_BELOW}},
};

// The label a labelled picture carries: its band's lower edge in hundreds of ft/min, the
// nearest whole number with halves going up.
constexpr int32_t vs_label(int32_t picture) { return (VS_BANDS[picture].climb.from + 50) / 100; }

// Colours, as 0x00BBGGRR words. The readouts' text (the records' text and highlight colour):
constexpr uint32_t VS_READOUT_GREEN = 0x00FF00;  // pure green
constexpr uint32_t VS_READOUT_AMBER = 0x0080FF;  // red 255, green 128
// The pictures' (the art's palette), apart from the readouts': the amber of picture 27's line
// is darker than the amber readout beside it.
constexpr uint32_t VS_SCALE_GREY = 0x515151;     // RGB 81, 81, 81: the scale
constexpr uint32_t VS_MARK_GREY = 0xCBCBCB;      // RGB 203, 203, 203: its marks
constexpr uint32_t VS_POINTER_GREEN = 0x3CFC3C;  // RGB 60, 252, 60: pointer lines up to picture 26
constexpr uint32_t VS_LABEL_GREEN = 0x37E737;    // RGB 55, 231, 55: the labels' digits
constexpr uint32_t VS_POINTER_AMBER = 0x0070E0;  // RGB 224, 112, 0: picture 27's line

// ---- the checks: each names what a change left apart ---------------------------------------

namespace vs_rules {

// Rows in picture order, each column's bands meeting without gap or overlap over every
// 32-bit rate.
constexpr bool bands_cover_every_rate() {
    if (VS_BANDS[0].climb.lowest() != VS_AND_BELOW || VS_BANDS[0].descent.highest() != VS_AND_ABOVE)
        return false;
    for (int k = 0; k < VS_PICTURE_COUNT; ++k) {
        if (VS_BANDS[k].picture != k) return false;
        if (k == 0) continue;
        if (VS_BANDS[k].climb.lowest() != VS_BANDS[k - 1].climb.highest() + 1) return false;
        if (VS_BANDS[k].descent.highest() != VS_BANDS[k - 1].descent.lowest() - 1) return false;
    }
    return VS_BANDS[VS_PICTURE_COUNT - 1].climb.highest() == VS_AND_ABOVE &&
           VS_BANDS[VS_PICTURE_COUNT - 1].descent.lowest() == VS_AND_BELOW;
}

// Every band written from its end nearer zero: a band whose ends are the wrong way round
// holds no rate.
constexpr bool bands_written_outward() {
    for (int k = 1; k < VS_PICTURE_COUNT; ++k)
        if (VS_BANDS[k].climb.from > VS_BANDS[k].climb.to || VS_BANDS[k].descent.from < VS_BANDS[k].descent.to)
            return false;
    return true;
}

// From picture 2 outward the descent column is the climb column mirrored about zero.
constexpr bool descent_mirrors_climb() {
    for (int k = 2; k < VS_PICTURE_COUNT; ++k) {
        const VsPictureBand& b = VS_BANDS[k];
        if (b.descent.from != -b.climb.from) return false;
        if (b.climb.to != VS_AND_ABOVE && b.descent.to != -b.climb.to) return false;
    }
    return true;
}

// The labels read upward, each a number of one or two digits.
constexpr bool labels_rise() {
    for (int k = VS_FIRST_LABELLED_PICTURE; k < VS_GREEN_POINTER_PICTURE; ++k) {
        if (vs_label(k) < 1 || vs_label(k) > 99) return false;
        if (k > VS_FIRST_LABELLED_PICTURE && vs_label(k) < vs_label(k - 1)) return false;
    }
    return true;
}

}  // namespace vs_rules

static_assert(VS_GREEN_FROM_FPM % 100 == 0 && VS_AMBER_FROM_FPM % 100 == 0,
              "Brenik_VSI: the readouts count whole hundreds of ft/min, so VS_GREEN_FROM_FPM and "
              "VS_AMBER_FROM_FPM must be whole hundreds, or a readout and the pointer picture beside it "
              "would change at different rates");
static_assert(VS_READOUT_CHARS == 2 && VS_GREEN_FROM_FPM >= 1000 && VS_GREEN_FROM_FPM < VS_AMBER_FROM_FPM &&
                  VS_AMBER_FROM_FPM / 100 <= VS_READOUT_MAX && VS_READOUT_MAX <= 99,
              "Brenik_VSI: the readouts are two digits (VS_READOUT_CHARS 2, \"%2d\"): green from 1000 ft/min "
              "or more, amber above green, and neither past VS_READOUT_MAX, 99 at most");
static_assert(VS_GREEN_FROM_FPM > VS_BANDS[VS_GREEN_POINTER_PICTURE - 1].climb.from,
              "Brenik_VSI: the green readout (VS_GREEN_FROM_FPM) starts at or below the lower edge of "
              "the last labelled pointer picture's band (picture 25 of VS_BANDS): the readout would show "
              "over that picture's label; move the band edges with it");
static_assert(vs_rules::bands_written_outward(),
              "Brenik_VSI: a band of VS_BANDS holds no rate (its ends are the wrong way round)");
static_assert(vs_rules::bands_cover_every_rate(),
              "Brenik_VSI: the bands of VS_BANDS leave a gap or overlap, or a row is out of picture order");
static_assert(vs_rules::descent_mirrors_climb(),
              "Brenik_VSI: from picture 2 outward the descent bands of VS_BANDS must mirror the climb bands");
static_assert(VS_BANDS[VS_GREEN_POINTER_PICTURE].climb.from == VS_GREEN_FROM_FPM &&
                  VS_BANDS[VS_GREEN_POINTER_PICTURE].descent.from == -VS_GREEN_FROM_FPM,
              "Brenik_VSI: the green readout must start where the picture scale ends: the band of the "
              "green pointer picture (26) starts at VS_GREEN_FROM_FPM in both directions");
static_assert(VS_BANDS[VS_AMBER_POINTER_PICTURE].climb.from == VS_AMBER_FROM_FPM &&
                  VS_BANDS[VS_AMBER_POINTER_PICTURE].descent.from == -VS_AMBER_FROM_FPM,
              "Brenik_VSI: the amber readout must start where the amber pointer picture (27) starts, "
              "at VS_AMBER_FROM_FPM in both directions");
static_assert(VS_AMBER_POINTER_PICTURE == VS_PICTURE_COUNT - 1 &&
                  VS_GREEN_POINTER_PICTURE == VS_AMBER_POINTER_PICTURE - 1 &&
                  VS_FIRST_LABELLED_PICTURE > 2 && VS_FIRST_LABELLED_PICTURE < VS_GREEN_POINTER_PICTURE,
              "Brenik_VSI: the pictures run zero line, pointer lines, labelled pointer lines, then the "
              "green and the amber pointer as the last two");
static_assert(vs_rules::labels_rise(),
              "Brenik_VSI: the labels of the labelled pictures must rise and have one or two digits");
