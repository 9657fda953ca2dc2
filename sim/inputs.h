// The inputs of the registered gauges as every tool names them: one table of the simulator's
// variables (and the words of named blocks) with a name, the unit a pilot reads them in, the
// range worth showing, and names for the detents of levers and switches, as each gauge's
// description gives them. Scenario columns, command-line NAME=VALUE inputs and the bench's
// controls are all read through it.
#pragma once

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "registry/gauge.h"

namespace sim {

using registry::Detent;
using registry::Input;

// Every named input, gauge by gauge in the registry's order.
const std::vector<Input>& inputs();

// The input of a name (any case), or null.
const Input* find_input(std::string_view name);

constexpr int kMaxVariable = 65535;  // variable numbers are 1 to 65535

// A NAME=VALUE input or a scenario column: a named input, or a simulator variable by number
// ("136"), raw. Throws std::invalid_argument saying what is wrong.
struct InputRef {
    std::string name;              // as written
    const Input* input = nullptr;  // null for a variable given by number or a block by name
    int token = 0;                 // the variable; 0 for a block word
    std::string block;             // the named block of a word; empty for a variable
    bool block_word() const { return !block.empty(); }
    bool holds() const;            // levers and switches (a block word too), also by number
    double unit_per_raw() const { return input ? input->unit_per_raw : 1.0; }
};
InputRef input_ref(std::string_view name);

// Inputs that keep one raw value throughout, over a scenario's own.
using FixedInputs = std::vector<std::pair<InputRef, double>>;
// The word of a named block given by its name alone, as gaurun's -b BLOCK=WORD does.
InputRef block_ref(std::string_view block);

// A value written for an input, in the input's unit, as its raw value: a decimal number,
// nan, inf, -inf, -0, or the name of one of its detents (any case). A block word takes a
// whole 32-bit number or a detent. Throws std::invalid_argument saying what is wrong.
double input_value(const InputRef& ref, std::string_view text);

// The table for --help and list-inputs: one line per input with its variable, unit, range,
// detents and meaning.
std::string inputs_table_text();

}  // namespace sim
