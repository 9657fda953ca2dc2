// The two memo lines in the lower right corner: PARK BRK while the parking brake is set
// (variable 323), and APU STARTING or APU AVAIL from the state word another gauge publishes
// in the shared block "VexoAPU". Copies variable 1 into the APU memo's own source.
#include "../contract/fpu.h"
#include "ewd.h"
#include "rules.h"
#include "units.h"

namespace {
constexpr int32_t kStartingPicture = EWD_APU_STARTING_PICTURE;
constexpr int32_t kAvailablePicture = EWD_APU_AVAIL_PICTURE;
constexpr int32_t kShown = EWD_PARK_BRAKE_PICTURE + 1;  // one-picture icon: past its last picture
constexpr int32_t kNoPicture = -1;
}  // namespace

// No arithmetic here: variable 1 is copied as it is, bit for bit.
GAUGE_PICTURE_CALLBACK(apu_icon_callback, source) {
    if (HostServices* host = ewd_host()) host->var_lookup(&module_var_1);
    __builtin_memcpy(&apu_icon.source.value, &module_var_1.value, sizeof(double));
    // Without a mapped block there is no state to read: no memo, as for an unknown state.
    if (!apu_link.view) return kNoPicture;
    int32_t state = *static_cast<const int32_t*>(apu_link.view);
    if (state == EWD_APU_STARTING) return kStartingPicture;
    if (state == EWD_APU_AVAILABLE) return kAvailablePicture;
    return kNoPicture;
}

GAUGE_PICTURE_CALLBACK(park_brake_icon_callback, source) {
    return fpu::above_zero(park_brake_icon.source.value) ? kShown : kNoPicture;
}
