// The inputs of the two gauges; see inputs.h.
#include "sim/inputs.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/text.h"
#include "ewd/units.h"
#include "vsi/units.h"

namespace sim {

namespace {

constexpr double kPercent = EWD_PERCENT_PER_RAW;
constexpr double kCelsius = EWD_CELSIUS_PER_RAW;
constexpr double kPounds = EWD_POUNDS_PER_FUEL_UNIT;
constexpr double kFpm = VS_FPM_PER_UNIT;
constexpr double kRawN = 16384.0 / 0.8;  // raw engine values up to about 125 % of 100 %

constexpr int kParkBrake = 323, kFlapLever = 328;

const std::vector<Detent> kFlapDetents = {{"up", 0},     {"1", 3276},     {"1+f", 6552},
                                          {"2", 9828},   {"3", 13104},    {"full", 16383}};
const std::vector<Detent> kBrakeDetents = {{"off", 0}, {"on", 1}};
const std::vector<Detent> kApuDetents = {{"off", 0}, {"starting", EWD_APU_STARTING},
                                         {"avail", EWD_APU_AVAILABLE}};

const char kEwd[] = "Tolmar_EWD", kVsi[] = "Brenik_VSI";

bool same_word(std::string_view a, const char* b) {
    return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// A decimal number, all of the text; also nan, inf and -inf (any case, with a sign).
bool parse_number(std::string_view s, double& out) {
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (same_word(body, "nan")) {
        out = negative ? -NAN : NAN;
        return true;
    }
    if (same_word(body, "inf") || same_word(body, "infinity")) {
        out = negative ? -INFINITY : INFINITY;
        return true;
    }
    if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.')) return false;
    double v = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != body.data() + body.size()) return false;
    out = negative ? -v : v;
    return true;
}

std::string number_text(double v) {
    char b[32];
    snprintf(b, sizeof b, "%g", v);
    return b;
}

}  // namespace

const std::vector<Input>& inputs() {
    // name, variable, unit per raw, unit, meaning, gauge, low, high, step, holds, detents
    static const std::vector<Input> table = {
        {"n1_1_pct",       136, kPercent, "%",      "engine 1 N1",             kEwd, 0, 120, 0.5, false, {}},
        {"n1_2_pct",       171, kPercent, "%",      "engine 2 N1",             kEwd, 0, 120, 0.5, false, {}},
        {"n2_1_pct",       135, kPercent, "%",      "engine 1 N2",             kEwd, 0, 120, 0.5, false, {}},
        {"n2_2_pct",       170, kPercent, "%",      "engine 2 N2",             kEwd, 0, 120, 0.5, false, {}},
        {"egt_1_c",        144, kCelsius, "deg C",  "engine 1 EGT",            kEwd, 0, 1200, 5, false, {}},
        {"egt_2_c",        179, kCelsius, "deg C",  "engine 2 EGT",            kEwd, 0, 1200, 5, false, {}},
        {"ff_1",           138, 1.0,      "lb/h",   "engine 1 fuel flow",      kEwd, 0, 10000, 10, false, {}},
        {"ff_2",           173, 1.0,      "lb/h",   "engine 2 fuel flow",      kEwd, 0, 10000, 10, false, {}},
        {"tla_1_pct",      128, kPercent, "%",      "engine 1 thrust lever, -25 full reverse", kEwd, -25, 100, 0.5, false, {}},
        {"tla_2_pct",      163, kPercent, "%",      "engine 2 thrust lever, -25 full reverse", kEwd, -25, 100, 0.5, false, {}},
        {"fuel_left_lb",   303, kPounds,  "lb",     "left tank quantity",      kEwd, 0, 20000, 10, false, {}},
        {"fuel_center_lb", 304, kPounds,  "lb",     "center tank quantity",    kEwd, 0, 20000, 10, false, {}},
        {"fuel_right_lb",  305, kPounds,  "lb",     "right tank quantity",     kEwd, 0, 20000, 10, false, {}},
        {"park_brake",     323, 1.0,      "raw",    "parking brake, set while positive", kEwd, 0, 1, 1, true, kBrakeDetents},
        {"flap_lever",     328, 1.0,      "raw",    "flap lever",              kEwd, 0, 16383, 1, true, kFlapDetents},
        {"flap_pos",       329, 1.0,      "raw",    "flap and slat surface position", kEwd, 0, 16383, 1, false, {}},
        {"apu",              0, 1.0,      "word",   "APU state word another gauge publishes", kEwd, 0, 2, 1, true, kApuDetents},
        {"vs_fpm",          65, kFpm,     "ft/min", "vertical speed",          kVsi, -10000, 10000, 10, false, {}},
        {"n1_1",           136, 1.0,      "raw",    "engine 1 N1",             kEwd, 0, kRawN, 1, false, {}},
        {"n1_2",           171, 1.0,      "raw",    "engine 2 N1",             kEwd, 0, kRawN, 1, false, {}},
        {"n2_1",           135, 1.0,      "raw",    "engine 1 N2",             kEwd, 0, kRawN, 1, false, {}},
        {"n2_2",           170, 1.0,      "raw",    "engine 2 N2",             kEwd, 0, kRawN, 1, false, {}},
        {"egt_1",          144, 1.0,      "raw",    "engine 1 EGT",            kEwd, 0, 22862, 1, false, {}},
        {"egt_2",          179, 1.0,      "raw",    "engine 2 EGT",            kEwd, 0, 22862, 1, false, {}},
        {"tla_1",          128, 1.0,      "raw",    "engine 1 thrust lever",   kEwd, -4096, 16384, 1, false, {}},
        {"tla_2",          163, 1.0,      "raw",    "engine 2 thrust lever",   kEwd, -4096, 16384, 1, false, {}},
        {"fuel_left",      303, 1.0,      "raw",    "left tank quantity",      kEwd, 0, 3041, 1, false, {}},
        {"fuel_center",    304, 1.0,      "raw",    "center tank quantity",    kEwd, 0, 3041, 1, false, {}},
        {"fuel_right",     305, 1.0,      "raw",    "right tank quantity",     kEwd, 0, 3041, 1, false, {}},
        {"vs",              65, 1.0,      "raw",    "vertical speed, m/s x 256", kVsi, -13005, 13005, 1, false, {}},
    };
    return table;
}

const Input* find_input(std::string_view name) {
    for (const Input& in : inputs())
        if (same_word(name, in.name)) return &in;
    return nullptr;
}

bool InputRef::holds() const { return input ? input->holds : token == kParkBrake || token == kFlapLever; }

InputRef input_ref(std::string_view name) {
    InputRef ref;
    ref.name = std::string(name);
    if (name.empty()) throw std::invalid_argument("an input needs a name");
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        long token = name.size() > 5 ? kMaxVariable + 1 : std::stol(std::string(name));
        if (token < 1 || token > kMaxVariable)
            throw std::invalid_argument("variable number " + base::quoted(name, 40) + " is not between 1 and " +
                                        std::to_string(kMaxVariable));
        ref.token = static_cast<int>(token);
        return ref;
    }
    ref.input = find_input(name);
    if (!ref.input)
        throw std::invalid_argument("unknown input " + base::quoted(name, 40) +
                                    " (an input name or a variable number; list-inputs shows the names)");
    ref.token = ref.input->token;
    return ref;
}

double input_value(const InputRef& ref, std::string_view text) {
    if (ref.input)
        for (const Detent& d : ref.input->detents)
            if (same_word(text, d.name)) return d.raw;
    double v = 0;
    if (!parse_number(text, v)) {
        std::string names;
        if (ref.input)
            for (const Detent& d : ref.input->detents) names += std::string(names.empty() ? "" : ", ") + d.name;
        throw std::invalid_argument("value " + base::quoted(text, 40) + " of " + ref.name + " is not a number" +
                                    (names.empty() ? std::string() : " nor one of " + names));
    }
    if (ref.apu()) {
        if (v != std::floor(v) || v < -2147483648.0 || v > 4294967295.0)
            throw std::invalid_argument("APU word " + base::quoted(text, 40) + " is not a whole 32-bit number");
        return v;
    }
    double raw = v / ref.unit_per_raw();
    if (std::isinf(raw) && std::isfinite(v))
        throw std::invalid_argument("value " + base::quoted(text, 40) + " of " + ref.name + " is out of range");
    return raw;
}

std::string inputs_table_text() {
    std::string out;
    char line[512];
    snprintf(line, sizeof line, "  %-15s %-8s %-7s %-17s %s\n", "input", "variable", "unit", "range", "what it is");
    out += line;
    for (const Input& in : inputs()) {
        std::string var = in.apu() ? "VexoAPU" : std::to_string(in.token);
        std::string range = number_text(in.low) + " to " + number_text(in.high);
        if (in.unit == std::string("raw") && in.unit_per_raw == 1.0 && !in.detents.empty()) range = "";
        std::string what = std::string(in.meaning) + " (" + in.gauge + ")";
        if (!in.detents.empty()) {
            what += "; ";
            for (size_t i = 0; i < in.detents.size(); ++i)
                what += std::string(i ? ", " : "") + in.detents[i].name + " " + number_text(in.detents[i].raw);
        }
        snprintf(line, sizeof line, "  %-15s %-8s %-7s %-17s %s\n", in.name, var.c_str(), in.unit, range.c_str(),
                 what.c_str());
        out += line;
    }
    out += "  or a variable number (1 to 65535), raw. A value is a number in the input's unit, nan, inf,\n"
           "  -inf or -0, or a detent's name (flap_lever=full, park_brake=on, apu=avail).\n";
    return out;
}

}  // namespace sim
