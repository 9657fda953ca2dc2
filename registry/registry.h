// The gauges the build makes, for every tool: gaugeview, gaurun, the bench, gaugepack, the
// fuzz seeds and the instruction-set audit take the gauges and their facts from here. The
// list itself is gauges.def, one line a gauge.
#pragma once

#include <string_view>
#include <vector>

#include "registry/gauge.h"

namespace registry {

// In the panel's order, left to right.
const std::vector<const Gauge*>& gauges();

// The folder each of gauges() is built from, as its line in the list names it: its key.
const std::vector<std::string_view>& folders();

// The gauge of a key ("ewd") or module name ("Tolmar_EWD"), or null.
const Gauge* find_gauge(std::string_view key_or_module);

// The gauge whose name the simulator knows (the module's header), or null.
const Gauge* gauge_named(std::string_view gauge_name);

// The named blocks any gauge reads, each once, in the order of the gauges.
std::vector<const Block*> blocks();

}  // namespace registry
