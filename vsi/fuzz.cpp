// Brenik_VSI's fuzz rules (the target vsi_fuzz): the vertical speed, variable 65, takes
// arbitrary values; see fuzz/harness.h for what is checked.
#include "fuzz/harness.h"
#include "host/panel_host.h"
#include "rules.h"

namespace {

constexpr uint32_t kGreen = VS_READOUT_GREEN, kAmber = VS_READOUT_AMBER;

using fuzz::ElementRule;
constexpr ElementRule readout(const char* n, uint32_t color) {
    // Shown readouts hold two digits: rules.h keeps the thresholds and the clamp to two.
    return {n, ELEMENT_STRING, true, false, false, 0, 0, false, {color, 0}, 1, VS_READOUT_CHARS, true, "0123456789"};
}
constexpr ElementRule pointer(const char* n) {
    return {n, ELEMENT_ICON, false, false, false, 0, VS_PICTURE_COUNT - 1, false, {}, 0, -1, false, ""};
}

enum { kClimbGreen = 3, kClimbAmber, kDescentGreen, kDescentAmber };

// At each readout place at most one readout shows, and never one in each direction.
const char* whole(const host::Snapshot& s) {
    bool cg = !s.at(kClimbGreen).hidden, ca = !s.at(kClimbAmber).hidden;
    bool dg = !s.at(kDescentGreen).hidden, da = !s.at(kDescentAmber).hidden;
    if (cg && ca) return "both climb readouts shown";
    if (dg && da) return "both descent readouts shown";
    if ((cg || ca) && (dg || da)) return "a climb and a descent readout shown together";
    return nullptr;
}

const fuzz::GaugeRules kRules = {
    "Brenik_strip",
    {
        {"vs_background", ELEMENT_STATIC_IMAGE, false, false, false, 0, 0, false, {}, 0, -1, false, ""},
        pointer("vs_down_icon"),
        pointer("vs_up_icon"),
        readout("vs_climb_green_text", kGreen),
        readout("vs_climb_amber_text", kAmber),
        readout("vs_descent_green_text", kGreen),
        readout("vs_descent_amber_text", kAmber),
    },
    {65},
    false,
    whole,
};

}  // namespace

const fuzz::GaugeRules& fuzz::gauge_rules() { return kRules; }
