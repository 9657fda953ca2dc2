// What the renderer's drawing steps share: colours, clipping rectangles and the record of
// where a frame was drawn.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <vector>

#include "image/image.h"

namespace render {

using image::Image;

struct Rgb {
    uint8_t r, g, b;
};

// Windows colour words are 0x00BBGGRR.
inline Rgb colour_of(uint32_t word) {
    return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word >> 16)};
}

// Integer division rounding toward minus infinity (centring a text wider than its box).
inline int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Clipping rectangle, right and bottom exclusive.
struct Clip {
    int x0, y0, x1, y1;
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

inline Clip image_clip(const Image& img) { return {0, 0, img.width, img.height}; }

inline Clip intersect(const Clip& a, const Clip& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Where a frame was drawn, as row spans that hold every pixel written (and maybe more): a
// kept frame is put back to its background there and nowhere else.
struct Drawn {
    struct Span {
        size_t offset;  // first pixel, row by row from the top left
        size_t count;   // pixels
    };
    std::vector<Span> spans;
    void add(const Image& out, int x0, int x1, int y) {
        if (x0 < x1) spans.push_back({static_cast<size_t>(y) * static_cast<size_t>(out.width) + static_cast<size_t>(x0),
                                      static_cast<size_t>(x1 - x0)});
    }
    void add_rows(const Image& out, const Clip& c) {
        for (int y = c.y0; y < c.y1; ++y) add(out, c.x0, c.x1, y);
    }
};

}  // namespace render
