// Texts of string elements; see text.h.
#include "render/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>

#include "image/pixel_font.h"

namespace render {

using image::Image;

using host::ElementRecord;
using host::ElementState;
using image::ImageError;

namespace {

constexpr char kArialFile[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

void put(Image& out, const Clip& clip, int x, int y, Rgb col) {
    if (!clip.contains(x, y)) return;
    uint8_t* d = out.at(x, y);
    d[0] = col.r;
    d[1] = col.g;
    d[2] = col.b;
    d[3] = 255;
}

// "Arial": Liberation Sans through FreeType, one-bit glyphs (as the panel's unsmoothed
// text), at the largest pixel size whose digits fit the box. Loaded on first use.
class ArialFont {
public:
    static ArialFont& get() {
        static ArialFont font;
        return font;
    }

    void draw(Image& out, const Clip& box, std::string_view text, int max_chars, Rgb col, Drawn* drawn) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!face_) throw ImageError(std::string(kArialFile) + ": cannot load the Arial face");
        int size = fitting_size(box.x1 - box.x0, box.y1 - box.y0, max_chars);
        if (size <= 0) return;
        Layout& lay = layout(size);
        int width = 0;
        for (unsigned char ch : text) width += glyph(lay, size, ch).advance;
        int left = box.x0 + floor_div(box.x1 - box.x0 - width, 2);
        int top = box.y0 + floor_div(box.y1 - box.y0 - lay.line_height, 2);
        int baseline = top + lay.ascent;
        Clip clip = intersect(box, image_clip(out));
        if (drawn) drawn->add_rows(out, clip);
        int pen = left;
        for (unsigned char ch : text) {
            const Glyph& g = glyph(lay, size, ch);
            for (int r = 0; r < g.rows; ++r)
                for (int k = 0; k < g.width; ++k)
                    if (g.bits[static_cast<size_t>(r) * g.width + k])
                        put(out, clip, pen + g.left + k, baseline - g.top + r, col);
            pen += g.advance;
        }
    }

private:
    struct Glyph {
        int left = 0, top = 0, width = 0, rows = 0, advance = 0;
        std::vector<uint8_t> bits;  // one byte per pixel, row by row
    };
    struct Layout {
        int ascent = 0, line_height = 0;
        std::map<unsigned char, Glyph> glyphs;
    };

    ArialFont() {
        if (FT_Init_FreeType(&library_) != 0) return;
        if (FT_New_Face(library_, kArialFile, 0, &face_) != 0) face_ = nullptr;
    }
    ~ArialFont() {
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }

    Layout& layout(int size) {
        auto it = layouts_.find(size);
        if (it != layouts_.end()) return it->second;
        Layout& lay = layouts_[size];
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(size));
        const FT_Size_Metrics& m = face_->size->metrics;
        lay.ascent = static_cast<int>((m.ascender + 63) >> 6);
        lay.line_height = lay.ascent + static_cast<int>((-m.descender + 63) >> 6);
        return lay;
    }

    const Glyph& glyph(Layout& lay, int size, unsigned char ch) {
        auto it = lay.glyphs.find(ch);
        if (it != lay.glyphs.end()) return it->second;
        Glyph& g = lay.glyphs[ch];
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(size));
        // Bytes 128 and up are Windows-1252; Latin-1 agrees for the letters a gauge uses.
        if (FT_Load_Char(face_, ch, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0)
            return g;
        const FT_GlyphSlot slot = face_->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = static_cast<int>(bm.width);
        g.rows = static_cast<int>(bm.rows);
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        g.bits.assign(static_cast<size_t>(g.width) * g.rows, 0);
        for (int r = 0; r < g.rows; ++r) {
            const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
            for (int k = 0; k < g.width; ++k)
                g.bits[static_cast<size_t>(r) * g.width + k] = (row[k >> 3] >> (7 - (k & 7))) & 1;
        }
        return g;
    }

    // The largest pixel size at which max_chars of the widest digit fit the box's width and
    // a digit's ink fits its height.
    int fitting_size(int w, int h, int max_chars) {
        auto key = std::make_tuple(w, h, max_chars);
        auto it = sizes_.find(key);
        if (it != sizes_.end()) return it->second;
        int chosen = 0;
        int n = std::max(1, max_chars);
        for (int size = std::min(h, 64) * 2; size >= 4 && chosen == 0; --size) {
            Layout& lay = layout(size);
            int widest = 0, ink_top = 0, ink_bottom = 0;
            for (unsigned char d = '0'; d <= '9'; ++d) {
                const Glyph& g = glyph(lay, size, d);
                widest = std::max(widest, g.advance);
                ink_top = std::max(ink_top, g.top);
                ink_bottom = std::max(ink_bottom, g.rows - g.top);
            }
            if (int64_t{widest} * n <= w && ink_top + ink_bottom <= h) chosen = size;
        }
        sizes_[key] = chosen;
        return chosen;
    }

    std::mutex mutex_;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    std::map<int, Layout> layouts_;
    std::map<std::tuple<int, int, int>, int> sizes_;
};

// "Small Fonts": the gauges' own pixel font, whose glyph cells are as high as the font.
// Each glyph row's lit bits are drawn straight into the frame, clipped to the box; a glyph
// wholly inside the box needs no clipping.
void draw_small_fonts(Image& out, const Clip& box, std::string_view text, Rgb col, Drawn* drawn) {
    const int width = image::pixel_text_width(text);
    int left = box.x0 + floor_div(box.x1 - box.x0 - width, 2);
    int top = box.y0 + floor_div(box.y1 - box.y0 - image::pixel_font_height(), 2);
    Clip clip = intersect(box, image_clip(out));
    const int rows = image::pixel_font_height();
    if (drawn) {
        // The glyph cells, clipped.
        int64_t x0 = std::max<int64_t>(clip.x0, left), x1 = std::min<int64_t>(clip.x1, int64_t{left} + width);
        for (int y = std::max(clip.y0, top); y < std::min<int64_t>(clip.y1, int64_t{top} + rows); ++y)
            drawn->add(out, static_cast<int>(x0), static_cast<int>(x1), y);
    }
    const uint32_t word = col.r | uint32_t{col.g} << 8 | uint32_t{col.b} << 16 | 0xFF000000u;
    const bool rows_inside = top >= clip.y0 && top + rows <= clip.y1;
    int x = left;
    for (char c : text) {
        const image::PixelGlyphBits& g = image::pixel_glyph_bits(c);
        if (rows_inside && x >= clip.x0 && x + g.width <= clip.x1) {
            for (int row = 0; row < rows; ++row) {
                uint8_t* line = out.at(x, top + row);
                for (unsigned bits = g.rows[row]; bits; bits &= bits - 1)
                    std::memcpy(line + 4 * std::countr_zero(bits), &word, 4);
            }
        } else {
            for (int row = 0; row < rows; ++row) {
                int y = top + row;
                if (y < clip.y0 || y >= clip.y1) continue;
                for (unsigned bits = g.rows[row]; bits; bits &= bits - 1) {
                    int px = x + std::countr_zero(bits);
                    if (px < clip.x0 || px >= clip.x1) continue;
                    std::memcpy(out.at(px, y), &word, 4);
                }
            }
        }
        x += g.width + image::kPixelGlyphSpacing;
    }
}

}  // namespace

// One line centred both ways in the element's box, clipped to the box.
void draw_text(Image& out, const ElementState& e, Drawn* drawn) {
    const ElementRecord& rec = e.record;
    if (rec.width <= 0 || rec.height <= 0 || e.text.empty()) return;
    int64_t x1 = int64_t{rec.x} + rec.width, y1 = int64_t{rec.y} + rec.height;
    Clip box{rec.x, rec.y, static_cast<int>(std::min<int64_t>(x1, INT32_MAX)),
             static_cast<int>(std::min<int64_t>(y1, INT32_MAX))};
    Clip visible = intersect(box, image_clip(out));
    if (visible.x0 >= visible.x1 || visible.y0 >= visible.y1) return;
    // The host's buffer never holds more than max_chars characters for a well-behaved gauge;
    // show no more than that whatever the buffer holds.
    std::string_view text = e.text;
    if (rec.max_chars >= 0 && text.size() > static_cast<size_t>(rec.max_chars))
        text = text.substr(0, static_cast<size_t>(rec.max_chars));
    Rgb col = colour_of(e.text_color);
    if (rec.font_face == "Arial")
        ArialFont::get().draw(out, box, text, rec.max_chars, col, drawn);
    else
        draw_small_fonts(out, box, text, col, drawn);
}

}  // namespace render
