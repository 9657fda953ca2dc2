// One state of the gauges as one picture; see still.h.
#include "view/still.h"

#include "view/render.h"

namespace view {

Image render_still(Panel& panel, const StillState& state) {
    if (state.scenario) {
        double t = state.at ? *state.at : state.scenario->start_time();
        if (auto word = state.scenario->apply(t, panel.variables())) panel.set_apu_word(*word);
    }
    for (const auto& [column, raw] : state.inputs) {
        if (column.apu())
            panel.set_apu_word(static_cast<uint32_t>(static_cast<int64_t>(raw)));
        else
            panel.variables().set(column.token, raw);
    }
    panel.start();
    // Two updates at the same inputs: the flap label compares the lever with the surfaces'
    // position of the update before.
    panel.step();
    panel.step();
    Image img = scale_nearest(panel.frame(), state.scale);
    panel.stop();
    return img;
}

}  // namespace view
