// What the tools know of a gauge, written in the gauge's own folder (its description.cpp):
// its names and size, what a user sets for it (simulator variables and the words of named
// blocks, in a pilot's units, with ranges and detents), the named blocks other gauges of the
// panel publish for it, and what its download says about it. registry.h lists the gauges.
#pragma once

#include <stdint.h>

#include <vector>

namespace registry {

// A named position of a lever or switch, in the input's raw unit.
struct Detent {
    const char* name;  // as a user types it (any case)
    double raw;
};

// One input of a gauge: a simulator variable, or the 32-bit word at the start of a named
// block that another gauge of the panel publishes.
struct Input {
    const char* name;          // as every tool takes it: "n1_1_pct", "apu"
    int token;                 // the simulator variable, 1 to 65535; 0 for a block word
    const char* block;         // the named block of the word; null for a variable
    double unit_per_raw;       // value in `unit` = raw value x unit_per_raw
    const char* unit;          // "%", "deg C", "lb/h", "lb", "ft/min", or "raw" and "word"
    const char* meaning;
    double low, high;          // the range a pilot sets, in `unit`
    double step;               // a small step, in `unit` (a slider's or an arrow key's)
    bool holds;                // a lever or switch: holds its value between scenario rows
    std::vector<Detent> detents;
    const char* gauge = nullptr;  // the gauge's module name (see described())

    bool block_word() const { return block != nullptr; }
};

// A named shared block the gauge reads, which another gauge of the panel publishes.
struct Block {
    const char* name;     // "VexoAPU"
    uint32_t bytes;       // its size
    const char* install;  // what the download's Install.txt says of it (lines end in '\n')
};

struct Gauge {
    const char* module;      // "Tolmar_EWD": the file Tolmar_EWD.gau, the native Tolmar_EWD.so
    const char* key;         // "ewd": its folder, gaugeview's --ewd FILE and `inspect ewd`
    const char* gauge_name;  // the name the simulator knows, after the '!' in panel.cfg
    const char* summary;     // "engine and warning display"
    int width, height;       // pixels, its background's size
    int panel_x, panel_y;    // where the download's panel.cfg lines place it
    const char* shows;       // Install.txt's lines about the gauge, after its file name
    std::vector<Input> inputs;  // each variable once in pilot units and once raw where they differ
    std::vector<Block> blocks;
};

// A gauge's description as its folder writes it, with each input naming its gauge.
inline Gauge described(Gauge g) {
    for (Input& in : g.inputs) in.gauge = g.module;
    return g;
}

}  // namespace registry
