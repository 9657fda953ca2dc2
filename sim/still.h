// One state of the gauges as one picture: the inputs of a scenario at a moment (or, without
// a scenario, the inputs held for a second), NAME=VALUE inputs over them, and every update
// that leads to what the gauges show then, as `play` runs them. The picture `gaugeview
// render` writes and the bench's saved picture both come from here.
#pragma once

#include <stdint.h>

#include <optional>

#include "image/image.h"
#include "sim/panel.h"
#include "sim/player.h"
#include "sim/scenario.h"

namespace sim {

// How long inputs given alone are held before the picture: lagging indications (the flap
// label) settle, as they would on a panel left alone.
constexpr double kSteadySeconds = 1;

struct StillState {
    const Scenario* scenario = nullptr;  // none: the inputs alone, held kSteadySeconds
    std::optional<double> at;            // seconds on the scenario; its start when not given
    FixedInputs inputs;                  // raw values, over the scenario's
    int scale = 1;                       // nearest neighbour, 1 to 16
};

struct Still {
    image::Image image;
    double time = 0;       // scenario time of the last update run
    uint64_t updates = 0;  // updates run
};

// Starts the panel's gauges (added, not yet started), runs them through the updates to the
// state, draws the frame, stops them and returns the frame enlarged `scale` times.
Still render_still(Panel& panel, const StillState& state);

}  // namespace sim
