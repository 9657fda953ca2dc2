// An indexed-colour drawing surface for the gauges' bitmaps and the few operations the
// pictures are drawn with. Coordinates are pixels, (0,0) the top-left corner; drawing off
// the canvas is clipped.
#pragma once

#include <stdint.h>

#include <string_view>
#include <vector>

namespace art {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A colour as a gauge's rules write it: a Windows colour word, 0x00BBGGRR.
constexpr Rgb rgb_of(uint32_t colour_word) {
    return {static_cast<uint8_t>(colour_word), static_cast<uint8_t>(colour_word >> 8),
            static_cast<uint8_t>(colour_word >> 16)};
}

// The colours of the artwork.
inline constexpr Rgb kBlack{0, 0, 0};        // left transparent over other pictures
inline constexpr Rgb kCover{2, 2, 2};        // near-black that hides what lies beneath
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kGreen{0, 220, 0};      // live values and settled states
inline constexpr Rgb kCyan{0, 220, 220};     // selections and targets
inline constexpr Rgb kRed{230, 0, 0};

class Canvas {
public:
    Canvas(int width, int height, Rgb ground = kBlack);

    int width() const { return width_; }
    int height() const { return height_; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
    Rgb get(int x, int y) const;  // black off the canvas

    void pixel(int x, int y, Rgb c);
    void line(int x0, int y0, int x1, int y1, Rgb c);  // both ends included
    void box(int x0, int y0, int x1, int y1, Rgb c);   // filled, corners included
    void frame(int x0, int y0, int x1, int y1, Rgb c); // one-pixel outline
    // Circle arc about (cx, cy) of radius r from angle a0 to a1 (degrees, 0 to the right,
    // 90 up, counter-clockwise), as a connected pixel line.
    void arc(double cx, double cy, double r, double a0, double a1, Rgb c);
    // Text in the pixel font, its top-left cell corner at (x, y).
    void text(std::string_view s, int x, int y, Rgb c);
    // The same, centred on column cx (the middle of the text's width).
    void text_centred(std::string_view s, int cx, int y, Rgb c);

    const std::vector<Rgb>& pixels() const { return pixels_; }

private:
    int width_, height_;
    std::vector<Rgb> pixels_;
};

}  // namespace art
