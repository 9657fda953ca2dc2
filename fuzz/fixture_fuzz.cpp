// Fuzz target for the fixture gauge, the harness's own check: the fixture makes no promise
// about hostile values (its needle doubles NaN, its icon shows the raw value), so this
// target must find a fault quickly.
#include "harness.h"

namespace {

const fuzz::GaugeRules kRules = {
    "Fixture",
    {
        {"fixture_background", ELEMENT_STATIC_IMAGE, false, false, false, 0, 0, false, {}, 0, -1, false, ""},
        {"fixture_needle", ELEMENT_NEEDLE, true, false, false, 0, 0, false, {}, 0, -1, false, ""},
        {"fixture_text", ELEMENT_STRING, false, true, false, 0, 0, false, {0x00FF00, 0x0000FF}, 2, 5, false, " -0123456789"},
        {"fixture_icon", ELEMENT_ICON, false, false, false, 0, 2, true, {}, 0, -1, false, ""},
        {"fixture_counter", ELEMENT_ICON, false, false, true, 0, 0, false, {}, 0, -1, false, ""},
    },
    {10, 11, 12},
    false,
    nullptr,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run_input(kRules, GAUGE_MODULE_PATH, data, size);
    return 0;
}
