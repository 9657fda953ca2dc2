// Two builds of the gauges run side by side through one scenario, update by update, and what
// every element shows compared (element_compare.h), with what the panel draws it from: its
// place, box, font and calibration, and the pixels of its pictures. The moments that differ
// are drawn on both sides for a contact sheet. A gauge whose two element trees differ in
// shape is compared by the pixels of its frames instead.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/panel_host.h"
#include "image/image.h"
#include "render/bitmaps.h"
#include "sim/element_compare.h"
#include "sim/scenario.h"

namespace sim {

// A gauge module on one side: a .gau (drawn with the bitmaps inside it, `art` empty) or a
// .so with the folder of its bitmaps.
struct GaugeFiles {
    std::string module;
    std::string art;
};

// One gauge as two builds made it.
struct GaugePair {
    std::string name;  // the module's name, "Brenik_VSI"
    GaugeFiles before, after;
};

// How one gauge was compared.
struct GaugeComparison {
    bool by_pixels = false;   // its element trees differ in shape (why says how)
    std::string why;
    uint64_t differing = 0;   // updates in which it differs
};

// An element that differs in at least one update.
struct ElementDifference {
    size_t gauge = 0;                   // in the order of the pairs
    int index = 0;                      // drawing order, the background 0; -1 the whole gauge
    std::string name;                   // its kind, place, inputs and callback, in words
    uint64_t first_update = 0;          // the first update in which it differs
    std::vector<FieldChange> changes;   // what differed then
    std::string before, after;          // what it showed then, each side
    uint64_t updates = 0;               // updates in which it differs
};

// Updates first to last, each of which differs somewhere.
struct DifferingStretch {
    uint64_t first = 0, last = 0;
    std::vector<size_t> elements;  // the ElementDifference that differ in it, by first difference
};

// One update that differs, drawn on both sides: the compared gauges side by side, as `play`
// draws them, not enlarged.
struct DifferingMoment {
    uint64_t update = 0;
    image::Image before, after;
    std::vector<size_t> elements;  // the ElementDifference that differ in it
};

struct FlightDiff {
    uint64_t updates = 0;                     // updates run on each side
    uint64_t differing = 0;                   // updates in which something differs
    std::vector<GaugeComparison> gauges;      // in the order of the pairs
    std::vector<ElementDifference> elements;  // in the order they first differ
    std::vector<DifferingStretch> stretches;  // the first kMaxStretches
    uint64_t stretch_count = 0;
    std::vector<DifferingMoment> moments;     // the first kMaxMoments
};

// Stretches kept in a report, and moments drawn: a moment is an update where a stretch starts
// or an element differs for the first time.
constexpr size_t kMaxStretches = 1000;
constexpr size_t kMaxMoments = 16;

// What the panel draws an element from besides what its callback left, compared once for an
// element of two builds: the fields of its record that place and shape it, and its pictures.
struct DrawnFrom {
    std::vector<FieldChange> layout;    // "place", "box", "font", "style", "calibration"
    std::vector<char> picture_differs;  // an icon's by picture number; another element's one bitmap
};
DrawnFrom drawn_from(const host::ElementRecord& before, const render::BitmapSource& before_bitmaps,
                     const host::ElementRecord& after, const render::BitmapSource& after_bitmaps);

// What differs between two elements as the panel draws them: what they show (element_changes,
// Shown) and, while drawn on both sides, what they are drawn from ("bitmap" for the picture
// shown). Nothing means the panel draws the two the same; the background (the first element)
// is drawn even when hidden.
std::vector<FieldChange> drawn_changes(const host::ElementState& before, const host::ElementState& after,
                                       const DrawnFrom& from, bool background);

// Runs every update of `scenario` on both sides and compares them. Throws PanelError naming
// the file for a module or bitmaps that cannot be loaded and for a gauge that breaks a rule.
FlightDiff diff_flight(const std::vector<GaugePair>& gauges, const Scenario& scenario);

// `after` with every pixel that differs from `before` marked: the picture dimmed to grey, the
// changed pixels in magenta and a yellow frame around them. Pictures of different sizes are
// compared over the larger; `changed` receives how many pixels differ.
image::Image marked_changes(const image::Image& before, const image::Image& after, int64_t* changed);

}  // namespace sim
