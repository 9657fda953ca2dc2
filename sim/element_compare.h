// What two elements show after an update, compared field by field: as the panel draws them
// (hidden or not, and while shown a needle's value, an icon's picture, a text and its colour),
// or every field the host reads back, doubles bit for bit (a native module against its .gau).
#pragma once

#include <string>
#include <vector>

#include "host/panel_host.h"

namespace sim {

enum class Compared {
    Shown,  // what the panel draws: a hidden element shows nothing, whatever its fields hold
    Every,  // flags, callback called, picture, result bits, text, colour, source value bits
};

// One field that differs, each side in words.
struct FieldChange {
    std::string field;  // "hidden", "needle", "picture", "text", "colour"; with Every also
                        // "flags", "called", "result", "source 0" to "source 2"
    std::string before, after;
};

// The fields of `after` that differ from `before`, in the order above; none when the two
// show the same. Elements of different kinds differ in "kind".
std::vector<FieldChange> element_changes(const host::ElementState& before, const host::ElementState& after,
                                         Compared what);

// What an element shows, in words: "hidden", "needle 95", "picture 3", "no picture",
// "text \" 45\" #00FF00", "shown" (a static image).
std::string shown_text(const host::ElementState& e);

}  // namespace sim
