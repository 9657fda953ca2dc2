// The fuzz target of a registered gauge, <folder>_fuzz: the gauge's module (GAUGE_MODULE_PATH)
// through the harness with the rules its folder's fuzz file gives; see harness.h.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run_input(fuzz::gauge_rules(), GAUGE_MODULE_PATH, data, size);
    return 0;
}
