// What Tolmar_EWD's raw variables stand for in a pilot's units, and the named block of the
// APU word: the gauge's callbacks scale by these, and hosts that feed the gauge convert
// engineering values back with them.
#pragma once

#include <stdint.h>

// N1, N2 and thrust lever: percent per raw unit (about 100 % at 16384). Slightly below
// 100/16384, as the display has always scaled.
constexpr double EWD_PERCENT_PER_RAW = 0.006103515;
// EGT: degrees Celsius per raw unit (about 860 at 16384).
constexpr double EWD_CELSIUS_PER_RAW = 0.052490234;
// Fuel on board: pounds per unit of the summed quantities of variables 303, 304 and 305.
constexpr double EWD_POUNDS_PER_FUEL_UNIT = 6.578;

// The shared block in which another gauge publishes the APU state word at offset 0.
constexpr const char* EWD_APU_BLOCK_NAME = "VexoAPU";
constexpr uint32_t EWD_APU_BLOCK_BYTES = 4;
constexpr int32_t EWD_APU_STARTING = 1;   // state word values
constexpr int32_t EWD_APU_AVAILABLE = 2;
