// The two memo lines in the lower right corner: PARK BRK while the parking brake is set
// (variable 323), and APU STARTING or APU AVAIL from the state word another gauge publishes
// in the shared block "VexoAPU". Copies variable 1 into the APU memo's own source.
#include "ewd.h"

namespace {
constexpr int32_t kApuStarting = 1;     // state word values the writer publishes
constexpr int32_t kApuAvailable = 2;
constexpr double kStartingPicture = 0.0;
constexpr double kAvailablePicture = 1.0;
constexpr double kShown = 1.0;          // one-picture icon: at or past its last picture
constexpr double kNoPicture = -1.0;
}  // namespace

double GAUGE_CALL apu_icon_callback(ModuleVar*) {
    if (HostServices* host = ewd_host()) host->var_lookup(&module_var_1);
    apu_icon.source.value = module_var_1.value;
    // Without a mapped block there is no state to read: no memo, as for an unknown state.
    if (!apu_link.view) return kNoPicture;
    int32_t state = *static_cast<const int32_t*>(apu_link.view);
    if (state == kApuStarting) return kStartingPicture;
    if (state == kApuAvailable) return kAvailablePicture;
    return kNoPicture;
}

double GAUGE_CALL park_brake_icon_callback(ModuleVar*) {
    return park_brake_icon.source.value > 0.0 ? kShown : kNoPicture;
}
