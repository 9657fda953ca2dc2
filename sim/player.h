// Plays a scenario through a panel of gauges as the simulator would: update k sets the
// inputs the scenario gives at its time (start + k / 18 s), then the inputs held fixed over
// it, and runs one update of every gauge. `gaugeview render` and `play` both step through
// it, so a rendered moment is the frame play shows at that moment, lag and all.
#pragma once

#include <stdint.h>

#include <utility>
#include <vector>

#include "sim/inputs.h"
#include "sim/panel.h"
#include "sim/scenario.h"

namespace sim {

// The update whose frame shows the moment t: the first at or after t, within the scenario.
uint64_t update_at(const Scenario& scenario, double t);

// The frames of an animation of `updates` updates, one every `every` updates, played `speed`
// times faster than the flight: each frame's update and how long it shows, in hundredths of
// a second. The animation's clock is rounded, not each frame, so the frames together last
// the flight's length (updates / 18 s) divided by the speed. No frame lasts less than
// kMinFrameDelay (browsers show shorter ones for a tenth of a second): a frame due sooner is
// left out, the frame before it shown longer.
struct AnimationFrame {
    uint64_t update;
    int64_t delay_cs;
};
constexpr int64_t kMinFrameDelay = 2;
std::vector<AnimationFrame> animation_frames(uint64_t updates, int every, double speed);

class Player {
public:
    // The panel must have been started; the player only updates it.
    Player(Panel& panel, const Scenario& scenario, FixedInputs fixed = {});

    uint64_t update_count() const { return count_; }
    uint64_t done() const { return done_; }  // updates run so far
    bool finished() const { return done_ == count_; }
    // Scenario time of the last update run.
    double time() const { return scenario_.update_time(done_ == 0 ? 0 : done_ - 1); }

    void step();                   // runs the next update
    void run_through(uint64_t k);  // runs every update up to and including update k

private:
    Panel& panel_;
    const Scenario& scenario_;
    FixedInputs fixed_;
    uint64_t count_;
    uint64_t done_ = 0;
};

}  // namespace sim
