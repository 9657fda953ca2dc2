/*
 * Keeps one colour per pixel, row after row from the top, and draws every shape through pixel(),
 * whose bounds test does all the clipping. frame() and arc() are built from line(), and text()
 * gives the pixel font a callback that sets single pixels.
 */
#include "art/canvas.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "image/pixel_font.h"

namespace art {

Canvas::Canvas(int width, int height, Rgb ground) : width_(width), height_(height) {
    // Checked before the allocation, which caps a canvas at 4096 x 4096 pixels and keeps an empty
    // one from existing.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
        throw std::invalid_argument("canvas size out of range");
    pixels_.assign(static_cast<size_t>(width) * height, ground);
}

Rgb Canvas::get(int x, int y) const {
    return inside(x, y) ? pixels_[static_cast<size_t>(y) * width_ + x] : kBlack;
}

void Canvas::pixel(int x, int y, Rgb c) {
    if (inside(x, y)) pixels_[static_cast<size_t>(y) * width_ + x] = c;
}

void Canvas::line(int x0, int y0, int x1, int y1, Rgb c) {
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    // err weighs the two directions against each other, and both tests use the same e2, so one
    // pass may step diagonally. From (0,0) to (2,1) it starts at 1 and sets (0,0), (1,1) and
    // (2,1).
    int err = dx + dy;
    for (;;) {
        pixel(x0, y0, c);
        if (x0 == x1 && y0 == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) { err += dy; x0 += sx; }
        if (e2 <= dx) { err += dx; y0 += sy; }
    }
}

void Canvas::box(int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
        for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) pixel(x, y, c);
}

void Canvas::frame(int x0, int y0, int x1, int y1, Rgb c) {
    line(x0, y0, x1, y0, c);
    line(x1, y0, x1, y1, c);
    line(x1, y1, x0, y1, c);
    line(x0, y1, x0, y0, c);
}

void Canvas::arc(double cx, double cy, double r, double a0, double a1, Rgb c) {
    constexpr double kDeg = 3.14159265358979323846 / 180.0;
    // Enough steps that neighbouring samples are at most a pixel apart.
    const int steps = std::max(1, static_cast<int>(std::ceil(std::abs(a1 - a0) * kDeg * r * 2)));
    int px = 0, py = 0;
    // Runs to steps inclusive so that both end angles are sampled. Joining the rounded samples
    // with line() keeps the arc free of gaps.
    for (int i = 0; i <= steps; ++i) {
        const double a = (a0 + (a1 - a0) * i / steps) * kDeg;
        const int x = static_cast<int>(std::lround(cx + r * std::cos(a)));
        const int y = static_cast<int>(std::lround(cy - r * std::sin(a)));
        if (i == 0) pixel(x, y, c);
        else if (x != px || y != py) line(px, py, x, y, c);
        px = x;
        py = y;
    }
}

void Canvas::text(std::string_view s, int x, int y, Rgb c) {
    image::pixel_text(s, x, y, [&](int px, int py) { pixel(px, py, c); });
}

void Canvas::text_centred(std::string_view s, int cx, int y, Rgb c) {
    // A width of 7 centred on column 20 starts at 17 and ends at 23.
    text(s, cx - (image::pixel_text_width(s) - 1) / 2, y, c);
}

}  // namespace art
