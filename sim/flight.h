// The built-in flight: a 12-minute scenario from cold and dark at the gate to shut-down
// after landing, which takes every element of both gauges through its states.
#pragma once

#include <string_view>

#include "sim/scenario.h"

namespace sim {

// The flight as scenario text (the format of scenario.h).
std::string_view builtin_flight_text();
Scenario builtin_flight();

}  // namespace sim
