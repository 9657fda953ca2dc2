// Tolmar_EWD as the tools know it: its names and size, the inputs a user sets for it in a
// pilot's units (each variable also raw), the APU block another gauge publishes for it, and
// what its download says.
#include "registry/gauge.h"
#include "rules.h"
#include "units.h"

namespace {

// Unit per raw step for the N1, N2 and thrust lever rows. The two lever ranges show the scale: raw
// -4096 to 16384 stands beside -25 to 100 %, and -4096 / 16384 is -25 %.
constexpr double kPercent = EWD_PERCENT_PER_RAW;
// A bare factor with no offset, so raw 0 and 0 deg C coincide at the low end of both EGT ranges.
constexpr double kCelsius = EWD_CELSIUS_PER_RAW;
// Shared by the three tank rows only; the fuel flow rows use 1.0 because their raw value is
// already in lb/h.
constexpr double kPounds = EWD_POUNDS_PER_FUEL_UNIT;
// Works out to 20480, the upper limit of the four raw N1 and N2 rows. The percent rows stop at 120
// %, which is 19660.8 on this scale, so the raw rows reach slightly further.
constexpr double kRawN = 16384.0 / 0.8;  // raw engine values up to about 125 % of 100 %

// The lever's settings (rules.h), each at its first lever value.
std::vector<registry::Detent> flap_detents() {
    // Built from the same table that flaps.cpp draws its pictures and labels from, so a setting
    // added there gets its detent here without a second list to maintain.
    std::vector<registry::Detent> out;
    // The cast is spelled out because brace initialisation rejects an implicit narrowing from an
    // integer variable to a double.
    for (const EwdFlapSetting& s : EWD_FLAP_SETTINGS) out.push_back({s.detent, static_cast<double>(s.lever)});
    return out;
}
// The gauge treats the brake as set while the variable is positive, so 1 is enough for "on" and
// the row's range ends there.
const std::vector<registry::Detent> kBrakeDetents = {{"off", 0}, {"on", 1}};
// These values must stay within the 0 to 2 range of the apu row, and the block's help text spells
// out 1 and 2 literally, so a new state means changing all three.
const std::vector<registry::Detent> kApuDetents = {{"off", 0}, {"starting", EWD_APU_STARTING},
                                                   {"avail", EWD_APU_AVAILABLE}};
// Names the block both in the apu input and in the blocks entry, which keeps the two in step. The
// apu row has variable 0 because its value lives in this block.
constexpr const char* kApu = EWD_APU_BLOCK_NAME;

}  // namespace

const registry::Gauge& ewd_description() {
    // Built once, on the first call, which must come after the detent vectors above are
    // constructed at startup. Most quantities have two rows on one variable, such as n1_1_pct and
    // n1_1 on 136: two ways to set one value, not two values. The rows with detents are the ones
    // that hold. Designated initialisers must keep the declaration order of the struct's members.
    static const registry::Gauge gauge = registry::described({
        .module = "Tolmar_EWD",
        .key = "ewd",
        .gauge_name = "Tolmar_EWD",
        .summary = "engine and warning display",
        .width = 189,
        .height = 189,
        .panel_x = 420,
        .panel_y = 300,
        .shows = "engine and warning display, 189 x 189 pixels: N1 and EGT dials,\n"
                 "N1, EGT, N2 and fuel flow of both engines, FLX thrust limit, fuel on\n"
                 "board, flaps and slats, PARK BRK and APU memos. Gauge name Tolmar_EWD.\n",
        // name, variable, block, unit per raw, unit, meaning, low, high, step, holds, detents
        .inputs = {
            {"n1_1_pct",       136, nullptr, kPercent, "%",      "engine 1 N1",             0, 120, 0.5, false, {}},
            {"n1_2_pct",       171, nullptr, kPercent, "%",      "engine 2 N1",             0, 120, 0.5, false, {}},
            {"n2_1_pct",       135, nullptr, kPercent, "%",      "engine 1 N2",             0, 120, 0.5, false, {}},
            {"n2_2_pct",       170, nullptr, kPercent, "%",      "engine 2 N2",             0, 120, 0.5, false, {}},
            {"egt_1_c",        144, nullptr, kCelsius, "deg C",  "engine 1 EGT",            0, 1200, 5, false, {}},
            {"egt_2_c",        179, nullptr, kCelsius, "deg C",  "engine 2 EGT",            0, 1200, 5, false, {}},
            {"ff_1",           138, nullptr, 1.0,      "lb/h",   "engine 1 fuel flow",      0, 10000, 10, false, {}},
            {"ff_2",           173, nullptr, 1.0,      "lb/h",   "engine 2 fuel flow",      0, 10000, 10, false, {}},
            {"tla_1_pct",      128, nullptr, kPercent, "%",      "engine 1 thrust lever, -25 full reverse", -25, 100, 0.5, false, {}},
            {"tla_2_pct",      163, nullptr, kPercent, "%",      "engine 2 thrust lever, -25 full reverse", -25, 100, 0.5, false, {}},
            {"fuel_left_lb",   303, nullptr, kPounds,  "lb",     "left tank quantity",      0, 20000, 10, false, {}},
            {"fuel_center_lb", 304, nullptr, kPounds,  "lb",     "center tank quantity",    0, 20000, 10, false, {}},
            {"fuel_right_lb",  305, nullptr, kPounds,  "lb",     "right tank quantity",     0, 20000, 10, false, {}},
            {"park_brake",     323, nullptr, 1.0,      "raw",    "parking brake, set while positive", 0, 1, 1, true, kBrakeDetents},
            {"flap_lever",     328, nullptr, 1.0,      "raw",    "flap lever",              0, 16383, 1, true, flap_detents()},
            {"flap_pos",       329, nullptr, 1.0,      "raw",    "flap and slat surface position", 0, 16383, 1, false, {}},
            {"apu",              0, kApu,    1.0,      "word",   "APU state word another gauge publishes", 0, 2, 1, true, kApuDetents},
            {"n1_1",           136, nullptr, 1.0,      "raw",    "engine 1 N1",             0, kRawN, 1, false, {}},
            {"n1_2",           171, nullptr, 1.0,      "raw",    "engine 2 N1",             0, kRawN, 1, false, {}},
            {"n2_1",           135, nullptr, 1.0,      "raw",    "engine 1 N2",             0, kRawN, 1, false, {}},
            {"n2_2",           170, nullptr, 1.0,      "raw",    "engine 2 N2",             0, kRawN, 1, false, {}},
            {"egt_1",          144, nullptr, 1.0,      "raw",    "engine 1 EGT",            0, 22862, 1, false, {}},
            {"egt_2",          179, nullptr, 1.0,      "raw",    "engine 2 EGT",            0, 22862, 1, false, {}},
            {"tla_1",          128, nullptr, 1.0,      "raw",    "engine 1 thrust lever",   -4096, 16384, 1, false, {}},
            {"tla_2",          163, nullptr, 1.0,      "raw",    "engine 2 thrust lever",   -4096, 16384, 1, false, {}},
            {"fuel_left",      303, nullptr, 1.0,      "raw",    "left tank quantity",      0, 3041, 1, false, {}},
            {"fuel_center",    304, nullptr, 1.0,      "raw",    "center tank quantity",    0, 3041, 1, false, {}},
            {"fuel_right",     305, nullptr, 1.0,      "raw",    "right tank quantity",     0, 3041, 1, false, {}},
        },
        .blocks = {{kApu, EWD_APU_BLOCK_BYTES,
                    "The APU memo shows what another gauge of the panel publishes in the 4-byte named shared\n"
                    "block VexoAPU (1: APU starting, 2: APU available). Without such a gauge the memo stays\n"
                    "dark; everything else works on its own.\n"}},
    });
    // Every call returns this same object, which lives until the program exits, so callers may
    // keep the reference.
    return gauge;
}
