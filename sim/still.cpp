// One state of the gauges as one picture; see still.h.
#include "sim/still.h"

#include "render/render.h"

namespace sim {

using image::scale_nearest;

Still render_still(Panel& panel, const StillState& state) {
    const Scenario steady = Scenario::steady(kSteadySeconds);
    const Scenario& scenario = state.scenario ? *state.scenario : steady;
    // Without a scenario the moment is the end of the steady one: update_at gives update 18, so 19
    // updates run and the inputs have been held for the full second.
    double at = state.at ? *state.at : state.scenario ? scenario.start_time() : scenario.end_time();
    panel.start();
    Player player(panel, scenario, state.inputs);
    player.run_through(update_at(scenario, at));
    Still out{scale_nearest(panel.frame(), state.scale), player.time(), player.done()};
    panel.stop();
    return out;
}

}  // namespace sim
