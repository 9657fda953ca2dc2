// One state of the gauges as one picture: the inputs of a scenario at a moment (or none),
// NAME=VALUE inputs over them, and the updates that lead to what the gauges show then. The
// picture `gaugeview render` writes and the bench's saved picture both come from here.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "view/image.h"
#include "view/inputs.h"
#include "view/panel.h"
#include "view/scenario.h"

namespace view {

struct StillState {
    const Scenario* scenario = nullptr;  // none: every variable starts at 0
    std::optional<double> at;            // seconds on the scenario; its start when not given
    std::vector<std::pair<InputRef, double>> inputs;  // raw values, over the scenario's
    int scale = 1;                       // nearest neighbour, 1 to 16
};

// Starts the panel's gauges (added, not yet started), runs them to the state, draws the
// frame, stops them and returns the frame enlarged `scale` times.
Image render_still(Panel& panel, const StillState& state);

}  // namespace view
