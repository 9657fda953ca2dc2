// The inputs of the two gauges as every tool names them: one table of the simulator's
// variables (and the shared APU word) with a name, the unit a pilot reads them in, the
// range worth showing, and names for the detents of levers and switches. Scenario columns,
// command-line NAME=VALUE inputs and the bench's controls are all read through it.
#pragma once

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A named position of a lever or switch, in the input's raw unit.
struct Detent {
    const char* name;  // as a user types it (any case)
    double raw;
};

struct Input {
    const char* name;      // e.g. "n1_1_pct"
    int token;             // simulator variable; 0 for the shared APU word
    double unit_per_raw;   // value in `unit` = raw value x unit_per_raw
    const char* unit;      // "%", "deg C", "lb/h", "lb", "ft/min", or "raw" and "word"
    const char* meaning;
    const char* gauge;     // "Tolmar_EWD" or "Brenik_VSI"
    double low, high;      // the range a pilot sets, in `unit`
    double step;           // a small step, in `unit` (a slider's or an arrow key's)
    bool holds;            // a lever or switch: holds its value between scenario rows
    std::vector<Detent> detents;
    bool apu() const { return token == 0; }
};

// Every named input, those of Tolmar_EWD first, each variable once in pilot units and once
// raw where the two differ.
const std::vector<Input>& inputs();

// The input of a name (any case), or null.
const Input* find_input(std::string_view name);

constexpr int kMaxVariable = 65535;  // variable numbers are 1 to 65535

// A NAME=VALUE input or a scenario column: a named input, or a simulator variable by number
// ("136"), raw. Throws std::invalid_argument saying what is wrong.
struct InputRef {
    std::string name;             // as written
    const Input* input = nullptr;  // null for a variable given by number
    int token = 0;                // the variable; 0 for the APU word
    bool apu() const { return input && input->apu(); }
    bool holds() const;           // levers and switches, also given by number
    double unit_per_raw() const { return input ? input->unit_per_raw : 1.0; }
};
InputRef input_ref(std::string_view name);

// A value written for an input, in the input's unit, as its raw value: a decimal number,
// nan, inf, -inf, -0, or the name of one of its detents (any case). The APU word takes a
// whole 32-bit number or a detent. Throws std::invalid_argument saying what is wrong.
double input_value(const InputRef& ref, std::string_view text);

// The table for --help and list-inputs: one line per input with its variable, unit, range,
// detents and meaning.
std::string inputs_table_text();

}  // namespace sim
