// What a gauge module declares, described for people and programs: the module's records and
// its element tree from the background down, each element with its kind, place, flags by
// name, pictures, variables (with their input names and units), text style, colours as
// RGB, calibration points, failures and callback. One description, printed as text or JSON.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/backend.h"
#include "host/panel_host.h"

namespace sim {

struct VariableDescription {
    int32_t token = 0;
    std::string meaning;             // what the variable is, "" when no input names it
    std::vector<std::string> names;  // input names that set it, with their units
};

struct ElementDescription {
    int index = 0;                       // drawing order, the background 0
    int parent = -1;                     // the element it hangs below, -1 for the background
    host::ElementRecord record;
    std::vector<std::string> flag_names;  // e.g. "draw options 0x7", "hidden", "unknown 0x100"
    std::vector<int64_t> pictures;       // bitmap identifiers it draws, picture 0 first
    int64_t pictures_left_out = 0;       // pictures beyond the listed ones
    std::vector<VariableDescription> variables;  // the tokens of its sources, in order
    std::string callback;                // the callback's function name, or its address
};

struct ModuleDescription {
    std::string path;
    host::ModuleRecords module;
    std::vector<ElementDescription> elements;  // drawing order
};

// Describes the module a host has loaded; `path` names it in the description.
ModuleDescription describe_module(host::PanelHost& host, const std::string& path);

std::string describe_text(const ModuleDescription& d);
std::string describe_json(const ModuleDescription& d);

// A Windows colour word (0x00BBGGRR) as "#RRGGBB".
std::string rgb_text(uint32_t colour_word);

}  // namespace sim
