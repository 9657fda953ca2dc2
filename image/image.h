// Pictures on the host side: RGBA images, the gauges' 8-bit device-independent bitmaps
// decoded into them, and PNG output.
#pragma once

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace image {

struct ImageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An RGBA picture, row 0 at the top, 4 bytes per pixel (red, green, blue, alpha).
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;

    Image() = default;
    Image(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}
    uint8_t* at(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Limits far above any gauge picture (a panel background is at most a screen: 1600 x 1200),
// so that a hostile bitmap cannot make the decoder take unbounded memory: each side at
// most 4096 pixels and the whole picture at most 4 Mpx (16 MiB decoded).
constexpr int kMaxBitmapSide = 4096;
constexpr int64_t kMaxBitmapPixels = int64_t{4} << 20;

// Decodes an uncompressed 8-bit palette bitmap: a .bmp file (with its "BM" file header) or
// a bare device-independent bitmap as stored in a resource. Every pixel gets alpha 255.
// Every size, offset and palette index is checked against the bytes: throws ImageError
// naming what is wrong with a damaged or unsupported bitmap.
Image decode_bmp(const std::vector<uint8_t>& bytes);

// The PNG file of an RGBA picture (png.cpp).
std::string encode_png(const Image& image);
// The PNG file of the picture enlarged `factor` times (1 to 64), nearest neighbour: the bytes
// of encode_png(scale_nearest(image, factor)), made without the enlarged picture, in a small
// fraction of its time.
std::string encode_png_scaled(const Image& image, int factor);
// Writes it through write_file (output.h): complete or not at all; throws WriteError.
void write_png(const std::string& path, const Image& image);

// The picture enlarged `factor` times (1 to 64), nearest neighbour.
Image scale_nearest(const Image& image, int factor);
// Copies src onto dst at (x, y), pixels with alpha 0 skipped (for side-by-side frames).
void blit(Image& dst, const Image& src, int x, int y);

}  // namespace image
