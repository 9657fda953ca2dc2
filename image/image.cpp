// Bitmap decoding, enlarging and copying pictures; see image.h.
#include "image/image.h"

#include <algorithm>
#include <cstring>

#include "image/output.h"

namespace image {

namespace {
// Turns 8-bit palette bitmaps into RGBA pictures, and enlarges, copies and saves such pictures.
// decode_bmp reads its header fields through le32 and le16, which throw rather than read past the
// end, and checks the sides, palette and data extent before it allocates the picture. Its pixel
// loops then index the bytes directly and rely on those checks.
uint32_t le32(const std::vector<uint8_t>& b, size_t o) {
    if (o > b.size() || b.size() - o < 4) throw ImageError("bitmap truncated");
    return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t o) {
    if (o > b.size() || b.size() - o < 2) throw ImageError("bitmap truncated");
    return static_cast<uint16_t>(b[o] | b[o + 1] << 8);
}
}  // namespace

Image decode_bmp(const std::vector<uint8_t>& b) {
    size_t dib = 0;
    size_t pixels_at = 0;
    bool file = b.size() >= 2 && b[0] == 'B' && b[1] == 'M';
    if (file) {
        // The file header takes 14 bytes and gives the pixel offset at byte 10; in a bare bitmap
        // the pixels follow the palette.
        dib = 14;
        pixels_at = le32(b, 10);
    }
    uint32_t header_size = le32(b, dib);
    if (header_size < 40 || header_size > 124) throw ImageError("unsupported bitmap header");
    int32_t w = static_cast<int32_t>(le32(b, dib + 4));
    int32_t h = static_cast<int32_t>(le32(b, dib + 8));
    uint16_t bpp = le16(b, dib + 14);
    uint32_t compression = le32(b, dib + 16);
    uint32_t colors = le32(b, dib + 32);
    if (bpp != 8) throw ImageError("bitmap is not 8 bits per pixel");
    if (compression != 0) throw ImageError("bitmap is compressed");
    // The height is bounded on both sides of zero, so negating it further down cannot overflow.
    if (w <= 0 || w > kMaxBitmapSide || h == 0 || h > kMaxBitmapSide || h < -kMaxBitmapSide)
        throw ImageError("bitmap of " + std::to_string(w) + " x " + std::to_string(h) + " pixels: each side must be 1 to " +
                         std::to_string(kMaxBitmapSide));
    // 4096 x 1024 is exactly the limit and passes; 4096 x 1025 is refused.
    if (int64_t{w} * (h < 0 ? -int64_t{h} : h) > kMaxBitmapPixels)
        throw ImageError("bitmap of " + std::to_string(w) + " x " + std::to_string(h) + " pixels, more than " +
                         std::to_string(kMaxBitmapPixels >> 20) + " Mpx");
    // Zero means the full 256 entries. The cap that follows keeps the fixed table of 256 from
    // being overrun.
    if (colors == 0) colors = 256;
    if (colors > 256) throw ImageError("bitmap palette larger than 256 colours");
    size_t palette_at = dib + header_size;
    if (!file) pixels_at = palette_at + 4 * colors;
    // A positive height means the bottom row is stored first, so output row 0 comes from the last
    // stored row.
    bool bottom_up = h > 0;
    int height = bottom_up ? h : -h;
    // Stored rows are padded to a multiple of 4 bytes: a width of 5 takes (5 + 3) & ~3 = 8.
    size_t stride = (static_cast<size_t>(w) + 3) & ~size_t{3};
    if (pixels_at + stride * height > b.size() || palette_at + 4 * colors > b.size())
        throw ImageError("bitmap truncated");
    // The palette as RGBA, opaque; an index past its colours marks the bitmap damaged.
    uint8_t rgba[256][4];
    for (uint32_t i = 0; i < colors; ++i) {
        const uint8_t* q = &b[palette_at + 4 * i];  // blue, green, red, reserved
        rgba[i][0] = q[2], rgba[i][1] = q[1], rgba[i][2] = q[0], rgba[i][3] = 255;
    }
    Image img(w, height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = b.data() + pixels_at + stride * static_cast<size_t>(bottom_up ? height - 1 - y : y);
        uint8_t* p = img.at(0, y);
        for (int x = 0; x < w; ++x, p += 4) {
            uint8_t i = row[x];
            // Table entries from colors upward were never filled, so they must not be copied.
            if (i >= colors) throw ImageError("pixel outside the palette");
            memcpy(p, rgba[i], 4);
        }
    }
    return img;
}

void write_png(const std::string& path, const Image& image) { write_file(path, encode_png(image)); }

Image scale_nearest(const Image& image, int factor) {
    if (factor < 1 || factor > 64) throw ImageError("scale factor " + std::to_string(factor) + " outside 1 to 64");
    Image out(image.width * factor, image.height * factor);
    for (int y = 0; y < out.height; ++y) {
        const uint8_t* row = image.at(0, y / factor);
        uint8_t* d = out.at(0, y);
        for (int x = 0; x < out.width; ++x, d += 4) std::copy_n(row + 4 * (x / factor), 4, d);
    }
    return out;
}

void blit(Image& dst, const Image& src, int x, int y) {
    // Clips to the part that overlaps, in 64 bits so that x + src.width cannot overflow. With x =
    // -3, column 0 of dst takes column 3 of src; without overlap the loops do nothing.
    int64_t x0 = std::max<int64_t>(0, x), y0 = std::max<int64_t>(0, y);
    int64_t x1 = std::min<int64_t>(dst.width, int64_t{x} + src.width);
    int64_t y1 = std::min<int64_t>(dst.height, int64_t{y} + src.height);
    for (int64_t yy = y0; yy < y1; ++yy)
        for (int64_t xx = x0; xx < x1; ++xx) {
            const uint8_t* s = src.at(static_cast<int>(xx - x), static_cast<int>(yy - y));
            // Other pixels are copied whole, not blended: a half-transparent one replaces what was
            // there, alpha included.
            if (s[3] == 0) continue;
            std::copy_n(s, 4, dst.at(static_cast<int>(xx), static_cast<int>(yy)));
        }
}

}  // namespace image
