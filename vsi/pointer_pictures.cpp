// The climb and descent pointer pictures: which of the 28 pictures of each icon shows the
// vertical speed (variable 65), by the band that holds the rate in whole ft/min.
#include "vsi.h"

#include "../contract/fpu.h"
#include "../platform/textfmt.h"

namespace {

constexpr int32_t kAndBelow = -2147483647 - 1;
constexpr int32_t kAndAbove = 2147483647;

// A band of whole ft/min, both ends included, written from the end nearer zero as the
// band table reads ("-10 ... -165", "6000 and above").
struct BandRange {
    int32_t from;
    int32_t to;
    constexpr int32_t lowest() const { return from < to ? from : to; }
    constexpr int32_t highest() const { return from < to ? to : from; }
};

struct PictureBand {
    int32_t picture;
    BandRange climb;    // vs_up_icon
    BandRange descent;  // vs_down_icon
};

// One row per picture. The climb bands rise with the picture number and the descent bands
// fall; from picture 2 outward the edges lie 1/12 of 1000 ft/min apart up to 1000 and 1/6
// apart up to 3000. The two columns differ at pictures 0 and 1: the zero line shows for
// every rate from -9 to 9 ft/min, the climb picture 1 covering 0 to 9.
constexpr PictureBand kBands[VS_PICTURE_COUNT] = {
    {.picture =  0, .climb = {  -10, kAndBelow}, .descent = {    0, kAndAbove}},
    {.picture =  1, .climb = {   -9,         9}, .descent = {   -1,        -9}},
    {.picture =  2, .climb = {   10,       165}, .descent = {  -10,      -165}},
    {.picture =  3, .climb = {  166,       249}, .descent = { -166,      -249}},
    {.picture =  4, .climb = {  250,       332}, .descent = { -250,      -332}},
    {.picture =  5, .climb = {  333,       416}, .descent = { -333,      -416}},
    {.picture =  6, .climb = {  417,       499}, .descent = { -417,      -499}},
    {.picture =  7, .climb = {  500,       582}, .descent = { -500,      -582}},
    {.picture =  8, .climb = {  583,       665}, .descent = { -583,      -665}},
    {.picture =  9, .climb = {  666,       749}, .descent = { -666,      -749}},
    {.picture = 10, .climb = {  750,       832}, .descent = { -750,      -832}},
    {.picture = 11, .climb = {  833,       915}, .descent = { -833,      -915}},
    {.picture = 12, .climb = {  916,       999}, .descent = { -916,      -999}},
    {.picture = 13, .climb = { 1000,      1165}, .descent = {-1000,     -1165}},
    {.picture = 14, .climb = { 1166,      1332}, .descent = {-1166,     -1332}},
    {.picture = 15, .climb = { 1333,      1499}, .descent = {-1333,     -1499}},
    {.picture = 16, .climb = { 1500,      1665}, .descent = {-1500,     -1665}},
    {.picture = 17, .climb = { 1666,      1832}, .descent = {-1666,     -1832}},
    {.picture = 18, .climb = { 1833,      1999}, .descent = {-1833,     -1999}},
    {.picture = 19, .climb = { 2000,      2165}, .descent = {-2000,     -2165}},
    {.picture = 20, .climb = { 2166,      2332}, .descent = {-2166,     -2332}},
    {.picture = 21, .climb = { 2333,      2499}, .descent = {-2333,     -2499}},
    {.picture = 22, .climb = { 2500,      2665}, .descent = {-2500,     -2665}},
    {.picture = 23, .climb = { 2666,      2832}, .descent = {-2666,     -2832}},
    {.picture = 24, .climb = { 2833,      2999}, .descent = {-2833,     -2999}},
    {.picture = 25, .climb = { 3000,      3099}, .descent = {-3000,     -3099}},
    {.picture = 26, .climb = { 3100,      5999}, .descent = {-3100,     -5999}},
    {.picture = 27, .climb = { 6000, kAndAbove}, .descent = {-6000, kAndBelow}},
};

// The lookups below rely on the rows being in picture order and each column's bands
// meeting without gap or overlap over every 32-bit rate.
constexpr bool bands_cover_every_rate() {
    if (kBands[0].climb.lowest() != kAndBelow || kBands[0].descent.highest() != kAndAbove)
        return false;
    for (int k = 0; k < VS_PICTURE_COUNT; ++k) {
        if (kBands[k].picture != k) return false;
        if (k == 0) continue;
        if (kBands[k].climb.lowest() != kBands[k - 1].climb.highest() + 1) return false;
        if (kBands[k].descent.highest() != kBands[k - 1].descent.lowest() - 1) return false;
    }
    return kBands[VS_PICTURE_COUNT - 1].climb.highest() == kAndAbove &&
           kBands[VS_PICTURE_COUNT - 1].descent.lowest() == kAndBelow;
}
static_assert(bands_cover_every_rate(), "the band table leaves a gap or overlaps");

// Each band's lower edge, per column, drawn from the table once at build time so that the
// halving below reads one word per step.
struct LowerEdges {
    int32_t climb[VS_PICTURE_COUNT];    // rising with the picture number
    int32_t descent[VS_PICTURE_COUNT];  // falling with the picture number
};
constexpr LowerEdges lower_edges() {
    LowerEdges e{};
    for (int k = 0; k < VS_PICTURE_COUNT; ++k) {
        e.climb[k] = kBands[k].climb.lowest();
        e.descent[k] = kBands[k].descent.lowest();
    }
    return e;
}
constexpr LowerEdges kLowerEdges = lower_edges();

// Rate in whole ft/min, truncated toward zero; NaN gives 0, beyond 32 bits saturates. Only
// the whole number counts: a product out of the double's range truncates the same.
int32_t whole_fpm(const ModuleVar* source) {
    return textfmt::to_int32(source->value * VS_FPM_PER_UNIT);
}

// Halving over the lower edges, five steps for 28 bands.
int32_t climb_picture(int32_t m) {
    int lo = 0, hi = VS_PICTURE_COUNT - 1;  // the band lies in lo..hi
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        if (kLowerEdges.climb[mid] <= m) lo = mid; else hi = mid - 1;
    }
    return kBands[lo].picture;
}

int32_t descent_picture(int32_t m) {
    int lo = 0, hi = VS_PICTURE_COUNT - 1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (kLowerEdges.descent[mid] <= m) hi = mid; else lo = mid + 1;
    }
    return kBands[lo].picture;
}

}  // namespace

GAUGE_VAR_CALLBACK(vs_up_icon_callback, source) { return climb_picture(whole_fpm(source)); }

GAUGE_VAR_CALLBACK(vs_down_icon_callback, source) { return descent_picture(whole_fpm(source)); }
