// The harness run on faulty_gauge.cpp: every fault that gauge can be told to make must stop
// this target with a message naming it (scripts/fuzz.sh checks each one before fuzzing).
#include "harness.h"

namespace {

const fuzz::GaugeRules kRules = {
    "Faulty",
    {
        {"faulty_background", ELEMENT_STATIC_IMAGE, false, false, false, 0, 0, false, {}, 0, -1, false, ""},
        {"faulty_needle", ELEMENT_NEEDLE, true, false, false, 0, 0, false, {}, 0, -1, false, ""},
        {"faulty_text", ELEMENT_STRING, false, false, false, 0, 0, false, {0x00FF00, 0}, 1, 5, false, " -0123456789"},
        {"faulty_icon", ELEMENT_ICON, false, false, false, 0, 2, true, {}, 0, -1, false, ""},
    },
    {10, 11, 12, 13},
    false,
    nullptr,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run_input(kRules, GAUGE_MODULE_PATH, data, size);
    return 0;
}
