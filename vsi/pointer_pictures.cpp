// The climb and descent pointer pictures: which of the 28 pictures of each icon shows the
// vertical speed (variable 65), by the band that holds the rate in whole ft/min.
#include "vsi.h"

#include "../contract/fpu.h"
#include "../platform/textfmt.h"

namespace {

// Each band's lower edge, per column, drawn from the band table (rules.h) once at build time
// so that the halving below reads one word per step.
struct LowerEdges {
    int32_t climb[VS_PICTURE_COUNT];    // rising with the picture number
    int32_t descent[VS_PICTURE_COUNT];  // falling with the picture number
};
constexpr LowerEdges lower_edges() {
    LowerEdges e{};
    for (int k = 0; k < VS_PICTURE_COUNT; ++k) {
        e.climb[k] = VS_BANDS[k].climb.lowest();
        e.descent[k] = VS_BANDS[k].descent.lowest();
    }
    return e;
}
constexpr LowerEdges kLowerEdges = lower_edges();

// Rate in whole ft/min, truncated toward zero; NaN gives 0, beyond 32 bits saturates. Only
// the whole number counts: a product out of the double's range truncates the same.
int32_t whole_fpm(const ModuleVar* source) {
    return textfmt::to_int32(source->value * VS_FPM_PER_UNIT);
}

// Halving over the lower edges, five steps for 28 bands; rules.h checks that the rows are in
// picture order and that each column's bands meet without gap or overlap.
int32_t climb_picture(int32_t m) {
    int lo = 0, hi = VS_PICTURE_COUNT - 1;  // the band lies in lo..hi
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        if (kLowerEdges.climb[mid] <= m) lo = mid; else hi = mid - 1;
    }
    return VS_BANDS[lo].picture;
}

int32_t descent_picture(int32_t m) {
    int lo = 0, hi = VS_PICTURE_COUNT - 1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (kLowerEdges.descent[mid] <= m) hi = mid; else lo = mid + 1;
    }
    return VS_BANDS[lo].picture;
}

}  // namespace

GAUGE_VAR_CALLBACK(vs_up_icon_callback, source) { return climb_picture(whole_fpm(source)); }

GAUGE_VAR_CALLBACK(vs_down_icon_callback, source) { return descent_picture(whole_fpm(source)); }
