// The gauges' pixel font: glyphs five pixels high, drawn one pixel apart, small enough
// for the 5-pixel memo pictures and the scale labels, and used by the panel host to draw
// "Small Fonts" texts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string_view>

namespace image {

int pixel_font_height();                       // rows of a glyph cell
int pixel_text_width(std::string_view text);   // pixels, spacing included
// A glyph's lit pixels as bits, for drawing without a call per pixel: bit `col` of
// rows[row] is set when pixel (col, row) of the glyph is lit.
struct PixelGlyphBits {
    int width;
    uint16_t rows[5];
};
const PixelGlyphBits& pixel_glyph_bits(char c);
constexpr int kPixelGlyphSpacing = 1;  // pixels between glyphs

// How many characters from the start of text fit in max_width pixels.
size_t pixel_text_fit(std::string_view text, int max_width);
// Calls set_pixel(x, y) for every lit pixel of text, its top-left cell corner at (x, y).
void pixel_text(std::string_view text, int x, int y,
                const std::function<void(int, int)>& set_pixel);

}  // namespace image
