// art_sheet: a contact sheet of one gauge's pictures, for looking at the artwork: every
// <id>.bmp of a folder, enlarged 4x on a dark grey ground, its identifier under it.
//   art_sheet BITMAP_DIR OUT.png
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/pixel_font.h"

namespace fs = std::filesystem;

namespace {

constexpr int kZoom = 4;         // picture enlargement
constexpr int kTextZoom = 2;     // identifier enlargement
constexpr int kMargin = 12;
constexpr int kMaxRowWidth = 1600;
constexpr uint8_t kGround[3] = {48, 48, 48};

struct Entry {
    int id;
    image::Image image;
};

// Clips like a canvas does and makes the pixel opaque.
void put(image::Image& img, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    uint8_t* p = img.at(x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
}

}  // namespace

// Works in two passes, because the sheet's size is known only once every cell has its place: the
// first fills cells, parallel to entries, and the second paints. Returns 2 for wrong arguments and
// 1 for any failure.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: art_sheet BITMAP_DIR OUT.png\n");
        return 2;
    }
    try {
        std::vector<Entry> entries;
        for (const auto& f : fs::directory_iterator(argv[1])) {
            if (f.path().extension() != ".bmp") continue;
            std::ifstream in(f.path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
            const std::string stem = f.path().stem().string();
            // Digits only, since std::stoi alone would accept a sign or stop quietly at the first
            // letter. A number too large for int still makes it throw, which ends the run.
            if (stem.empty() || stem.find_first_not_of("0123456789") != std::string::npos)
                throw std::runtime_error(f.path().string() + ": not named <identifier>.bmp");
            // The iterators read from the stream's buffer and do not set its end-of-file flag, so
            // a file read to its end passes here, while one that failed to open does not.
            if (!in) throw std::runtime_error("cannot read " + f.path().string());
            try {
                entries.push_back({std::stoi(stem), image::decode_bmp(bytes)});
            } catch (const image::ImageError& e) {
                // Thrown again to put the file's name in front of the decoder's reason.
                throw std::runtime_error(f.path().string() + ": " + e.what());
            }
        }
        if (entries.empty()) throw std::runtime_error(std::string("no bitmaps in ") + argv[1]);
        // A directory is listed in no particular order. Comparing numbers, not names, puts 9
        // before 10.
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.id < b.id; });

        // Lay the cells out in rows.
        const int label_h = image::pixel_font_height() * kTextZoom;
        struct Cell {
            int x, y;
        };
        std::vector<Cell> cells;
        int x = kMargin, y = kMargin, row_h = 0, width = 0;
        for (const Entry& e : entries) {
            // The wider of picture and label, so that a long identifier under a narrow picture
            // does not run into the next cell.
            const int w = std::max(e.image.width * kZoom,
                                   image::pixel_text_width(std::to_string(e.id)) * kTextZoom);
            const int h = e.image.height * kZoom + 4 + label_h;
            // The first cell of a row is never moved down, so a picture wider than the limit gets
            // a row of its own instead of leaving an empty one above it.
            if (x > kMargin && x + w > kMaxRowWidth) {
                x = kMargin;
                y += row_h + kMargin;
                row_h = 0;
            }
            cells.push_back({x, y});
            x += w + kMargin;
            row_h = std::max(row_h, h);
            // x already includes the margin after the cell, so the widest row brings its own right
            // margin: a single cell 44 wide gives 12 + 44 + 12 = 68.
            width = std::max(width, x);
        }
        // y is still the top of the last row, so that row's height and a bottom margin are added.
        image::Image sheet(width, y + row_h + kMargin);
        for (int py = 0; py < sheet.height; ++py)
            for (int px = 0; px < sheet.width; ++px)
                put(sheet, px, py, kGround[0], kGround[1], kGround[2]);
        for (size_t i = 0; i < entries.size(); ++i) {
            const image::Image& img = entries[i].image;
            const Cell c = cells[i];
            for (int py = 0; py < img.height * kZoom; ++py)
                for (int px = 0; px < img.width * kZoom; ++px) {
                    // Integer division repeats each source pixel over a 4 x 4 block: px 0 to 3
                    // read column 0, px 4 to 7 column 1.
                    const uint8_t* s = img.at(px / kZoom, py / kZoom);
                    put(sheet, c.x + px, c.y + py, s[0], s[1], s[2]);
                }
            const int ty = c.y + img.height * kZoom + 4;
            // Drawn at the origin so that gx and gy are plain font pixels. Each is then scaled to
            // a 2 x 2 square and moved under the picture.
            image::pixel_text(std::to_string(entries[i].id), 0, 0, [&](int gx, int gy) {
                for (int dy = 0; dy < kTextZoom; ++dy)
                    for (int dx = 0; dx < kTextZoom; ++dx)
                        put(sheet, c.x + gx * kTextZoom + dx, ty + gy * kTextZoom + dy, 220, 220, 220);
            });
        }
        // Reached only after every bitmap has been decoded, so a bad input stops the run before
        // any output.
        image::write_png(argv[2], sheet);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "art_sheet: %s\n", ex.what());
        return 1;
    }
    return 0;
}
