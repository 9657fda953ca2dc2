// Drives a gauge module through the native panel host with arbitrary variable values and
// checks, around every callback and after every update, that the gauge keeps to the gauge
// contract: texts inside their buffers, flags changed only in ELEMENT_HIDDEN, no record but
// the element's own written, icon pictures and needle values the gauge can produce, and the
// shared APU word never written.
#pragma once

#include <stddef.h>
#include <float.h>
#include <math.h>
#include <stdint.h>

#include <vector>

#include "contract/gauge.h"

namespace host {
struct Snapshot;
}

namespace fuzz {

// What the gauge may do to one element of its chain, by drawing position.
struct ElementRule {
    const char* name;
    int32_t type;            // ELEMENT_*
    bool may_hide;           // the callback sets and clears ELEMENT_HIDDEN
    bool may_color;          // the callback rewrites text_color
    bool may_source;         // the callback stores into its own source value
    // Icons: the results the callback can give, lo to hi (whole numbers), and -1 if or_none.
    int icon_lo, icon_hi;
    bool or_none;
    // Strings: the colours the text may have (0 entries: any), and the text's length after a
    // call (-1: any length up to max_chars; visible_only: checked only while shown).
    uint32_t colors[2];
    int color_count;
    int exact_len;
    bool visible_only;
    const char* charset;     // characters a text may hold
};

struct GaugeRules {
    const char* gauge_name;            // as the header names it
    std::vector<ElementRule> elements; // the whole chain, root first
    std::vector<int32_t> tokens;       // the variables the gauge reads
    bool apu_link;                     // the gauge maps the "VexoAPU" block
    // Checks over the whole gauge after an update; returns a message or null.
    const char* (*whole)(const host::Snapshot& s);
};

// A registered gauge's rules, which its folder's fuzz file gives (add_gauge_module ... FUZZ):
// fuzz/gauge_target.cpp runs them as the gauge's fuzz target, <folder>_fuzz.
const GaugeRules& gauge_rules();

// Runs one input: a sequence of variable values, APU words, updates and kill/initialize
// cycles (see harness.cpp for the encoding). Aborts with a message on the first fault.
void run_input(const GaugeRules& rules, const char* module_path, const uint8_t* data, size_t size);

// Input encoding, shared with the seed writer.
enum Op : uint8_t {
    OP_RAW = 0 << 5,       // + variable index; 8 bytes: the value's IEEE bits, little-endian
    OP_INT32 = 1 << 5,     // + index; 4 bytes: a signed whole value
    OP_FIXED = 2 << 5,     // + index; 2 bytes signed whole part, 1 byte of 1/256ths
    OP_SPECIAL = 3 << 5,   // + index; 1 byte: entry of the special value table
    OP_APU = 4 << 5,       // 4 bytes: the APU word
    OP_STEP = 5 << 5,      // one update (update, generate, draw) and the checks
    OP_CYCLE = 6 << 5,     // + 0 kill/initialize, 1 with creation failing, 2 with mapping failing
    OP_STEPS = 7 << 5,     // + n: n + 1 updates with the same values
};

// The special values OP_SPECIAL picks from (index modulo the count).
inline constexpr double kSpecials[] = {
    0.0,          -0.0,          NAN,          -NAN,           INFINITY,     -INFINITY,
    DBL_MAX,      -DBL_MAX,      DBL_MIN,      -DBL_MIN,       4.9e-324,     -4.9e-324,
    0.5,          -0.5,          1.0,          -1.0,           2147483647.0, -2147483648.0,
    2147483648.0, -2147483649.0, 9.3e18,       -9.3e18,        1e300,        -1e300,
    4294967296.0, 1e-300,        16383.0,      16384.0,        65535.0,      -65536.0,
};
inline constexpr int kSpecialCount = sizeof kSpecials / sizeof kSpecials[0];

}  // namespace fuzz
