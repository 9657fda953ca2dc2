// Fuzz target for Brenik_VSI: the vertical speed, variable 65, takes arbitrary values; see
// harness.h for what is checked.
#include "harness.h"
#include "host/panel_host.h"

namespace {

constexpr uint32_t kGreen = 0x00FF00, kAmber = 0x0080FF;

using fuzz::ElementRule;
constexpr ElementRule readout(const char* n, uint32_t color) {
    // Shown readouts hold two digits: the numbers written are 31 to 99.
    return {n, ELEMENT_STRING, true, false, false, 0, 0, false, {color, 0}, 1, 2, true, "0123456789"};
}
constexpr ElementRule pointer(const char* n) {
    return {n, ELEMENT_ICON, false, false, false, 0, 27, false, {}, 0, -1, false, ""};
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run_input(kRules, GAUGE_MODULE_PATH, data, size);
    return 0;
}
