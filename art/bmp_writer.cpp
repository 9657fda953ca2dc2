/*
 * Turns a canvas into the bytes of a palette bitmap and puts them on disk when they differ from
 * what is there. encode_bmp takes its colour table from picture_palette, then appends headers,
 * table and pixel rows in file order. Each pixel is stored as the position of its colour in that
 * same table, so every lookup finds an entry.
 */
#include "art/bmp_writer.h"

#include <fstream>
#include <iterator>

#include "image/output.h"

namespace art {
namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kPaletteEntries = 256;

// Low byte first, as the format wants on any host: 0x1234 goes out as 34 12. Bits above the
// sixteenth are dropped.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

int palette_index(const std::vector<Rgb>& palette, Rgb c) {
    for (size_t i = 0; i < palette.size(); ++i)
        if (palette[i] == c) return static_cast<int>(i);
    return -1;
}

}  // namespace

std::vector<Rgb> picture_palette(const Canvas& canvas) {
    std::vector<Rgb> palette{kBlack};
    for (const Rgb& c : canvas.pixels()) {
        if (palette_index(palette, c) >= 0) continue;
        // Tested only once the colour is known to be new, so exactly 256 entries still pass. Black
        // holds entry 0 even when no pixel uses it, which leaves room for 255 others.
        if (palette.size() == kPaletteEntries) throw BmpError("picture has more than 256 colours");
        palette.push_back(c);
    }
    return palette;
}

std::vector<uint8_t> encode_bmp(const Canvas& canvas) {
    const std::vector<Rgb> palette = picture_palette(canvas);
    const uint32_t w = static_cast<uint32_t>(canvas.width());
    const uint32_t h = static_cast<uint32_t>(canvas.height());
    // Width 189 gives 192 and width 11 gives 12; a multiple of four stays as it is.
    const uint32_t stride = (w + 3) & ~3u;  // rows padded to whole 32-bit words
    const uint32_t pixel_offset = kFileHeaderBytes + kInfoHeaderBytes + kPaletteEntries * 4;
    const uint32_t file_size = pixel_offset + stride * h;

    std::vector<uint8_t> out;
    out.reserve(file_size);
    // File header.
    out.push_back('B');
    out.push_back('M');
    put32(out, file_size);
    put32(out, 0);                // reserved
    put32(out, pixel_offset);
    // Info header.
    put32(out, kInfoHeaderBytes);
    put32(out, w);
    put32(out, h);                // positive: bottom row first
    put16(out, 1);                // planes
    put16(out, 8);                // bits per pixel
    put32(out, 0);                // uncompressed
    put32(out, stride * h);
    put32(out, 2835);             // 72 dots per inch, in pixels per metre
    put32(out, 2835);
    put32(out, kPaletteEntries);  // colours used
    put32(out, 0);                // all important
    // Palette: blue, green, red, zero.
    for (uint32_t i = 0; i < kPaletteEntries; ++i) {
        const Rgb c = i < palette.size() ? palette[i] : kBlack;
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }
    // The test reads row before lowering it, so the body sees h - 1 down to 0 and the unsigned
    // counter still ends the loop.
    for (uint32_t row = h; row-- > 0;) {
        for (uint32_t x = 0; x < w; ++x)
            out.push_back(static_cast<uint8_t>(palette_index(palette, canvas.get(x, row))));
        for (uint32_t x = w; x < stride; ++x) out.push_back(0);
    }
    return out;
}

void write_file_if_changed(const std::string& path, const std::vector<uint8_t>& bytes) {
    {
        // The inner block closes this reader before the file is written. A file that cannot be
        // opened counts as changed.
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::vector<uint8_t> old((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
            if (old == bytes) return;
        }
    }
    image::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace art
