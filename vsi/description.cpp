// Brenik_VSI as the tools know it: its names and size, the vertical speed a user sets for it
// (in feet per minute, and raw), and what its download says.
#include "registry/gauge.h"
#include "units.h"

const registry::Gauge& vsi_description() {
    static const registry::Gauge gauge = registry::described({
        .module = "Brenik_VSI",
        .key = "vsi",
        .gauge_name = "Brenik_strip",
        .summary = "vertical speed strip",
        .width = 11,
        .height = 119,
        .panel_x = 640,
        .panel_y = 310,
        .shows = "vertical speed strip, 11 x 119 pixels: a pointer and a two-digit\n"
                 "readout in hundreds of feet per minute. Gauge name Brenik_strip.\n",
        // name, variable, block, unit per raw, unit, meaning, low, high, step, holds, detents
        .inputs = {
            {"vs_fpm", 65, nullptr, VS_FPM_PER_UNIT, "ft/min", "vertical speed",            -10000, 10000, 10, false, {}},
            {"vs",     65, nullptr, 1.0,             "raw",    "vertical speed, m/s x 256", -13005, 13005, 1, false, {}},
        },
        .blocks = {},
    });
    return gauge;
}
