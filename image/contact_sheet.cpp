// A contact sheet of key moments; see contact_sheet.h.
#include "image/contact_sheet.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>

#include "image/pixel_font.h"

namespace image {

namespace {

// Lays shots out in a grid of equal cells, sized by the widest and the tallest shot, with a line
// of text below each. contact_sheet paints the whole ground first, then for each shot copies the
// picture with blit, builds the text from clock_text and the caption, and has caption draw it
// straight into the sheet.
constexpr uint8_t kGround[3] = {24, 24, 28};
constexpr uint8_t kInk[3] = {230, 230, 230};

// A caption under a cell, cut to the cell's width.
void caption(Image& img, int x0, int y0, int width, int scale, const std::string& text) {
    std::string_view t = text;
    // The fit is measured in unscaled font pixels: a cell 100 wide at scale 3 has room for 33.
    t = t.substr(0, pixel_text_fit(t, width / scale));
    pixel_text(t, 0, 0, [&](int x, int y) {
        for (int dy = 0; dy < scale; ++dy)
            for (int dx = 0; dx < scale; ++dx) {
                int px = x0 + x * scale + dx, py = y0 + y * scale + dy;
                if (px < 0 || py < 0 || px >= img.width || py >= img.height) continue;
                uint8_t* p = img.at(px, py);
                p[0] = kInk[0], p[1] = kInk[1], p[2] = kInk[2], p[3] = 255;
            }
    });
}

}  // namespace

std::string clock_text(double seconds) {
    // The small addition keeps 59.9999999999 from showing as 0:59. Minutes are not carried into
    // hours: 3725 gives 62:05.
    int s = static_cast<int>(std::floor(seconds + 1e-9));
    char buf[32];
    snprintf(buf, sizeof buf, "%d:%02d", s / 60, s % 60);
    return buf;
}

Image contact_sheet(const std::vector<Shot>& shots, int columns, int scale) {
    int cw = 0, ch = 0;
    for (const Shot& s : shots) {
        cw = std::max(cw, s.image.width);
        ch = std::max(ch, s.image.height);
    }
    int pad = 4 * scale, text_h = (pixel_font_height() + 3) * scale;
    int cols = std::min<int>(columns, static_cast<int>(shots.size()));
    // Rounds up: 5 shots in 3 columns take (5 + 2) / 3 = 2 rows.
    int rows = (static_cast<int>(shots.size()) + cols - 1) / cols;
    Image sheet(pad + cols * (cw + pad), pad + rows * (ch + text_h + pad));
    for (size_t i = 0; i < sheet.rgba.size(); i += 4) {
        sheet.rgba[i] = kGround[0], sheet.rgba[i + 1] = kGround[1], sheet.rgba[i + 2] = kGround[2];
        sheet.rgba[i + 3] = 255;
    }
    for (size_t i = 0; i < shots.size(); ++i) {
        int x = pad + static_cast<int>(i % cols) * (cw + pad);
        int y = pad + static_cast<int>(i / cols) * (ch + text_h + pad);
        blit(sheet, shots[i].image, x, y);
        std::string text = clock_text(shots[i].time) + (shots[i].caption.empty() ? "" : " " + shots[i].caption);
        // Placed by the tallest shot's height, so the captions of a row line up under shorter
        // shots too.
        caption(sheet, x, y + ch + 2 * scale, cw, scale, text);
    }
    return sheet;
}

}  // namespace image
