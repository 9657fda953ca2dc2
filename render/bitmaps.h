// Where the renderer finds a gauge's pictures: a folder of BMP files written by the artwork
// generator, or the bitmap resources inside a .gau file. Both decode every picture once,
// when the source is made, and keep it ready for drawing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <memory>

#include "image/image.h"

namespace render {

// The pictures of one gauge by resource identifier.
class BitmapSource {
public:
    virtual ~BitmapSource() = default;
    virtual const image::Image* find(int resource_id) const = 0;  // null when missing
};

// Limits of a folder of bitmaps: each <id>.bmp a regular file of at most 16 MiB (a 4 Mpx
// picture with its palette and headers), at most 4096 of them and 64 MiB in all.
constexpr uint64_t kMaxBitmapFileBytes = 16u << 20;
constexpr size_t kMaxFolderBitmaps = 4096;
constexpr uint64_t kMaxFolderBytes = 64u << 20;

// <dir>/<id>.bmp, decoded with decode_bmp; other names are left alone. Throws image::ImageError
// naming the file for a damaged bitmap, one that is not a regular file (a folder, device,
// pipe) and one past the limits, before reading it.
std::unique_ptr<BitmapSource> folder_bitmaps(const std::string& dir);
// The bitmap resources of a .gau file (PE resource type 2, bare device-independent bitmaps).
std::unique_ptr<BitmapSource> gau_bitmaps(const std::string& gau_path);

// A picture prepared for drawing: its drawn (not pure black) pixels as runs along rows, and
// the bounds of those pixels. Made once per picture, so that a frame copies runs only.
struct Sprite {
    struct Run {
        int y, x0, x1;            // pixels x0 to x1 - 1 of row y
        bool one_colour = false;  // every pixel of the run the same colour
    };
    std::vector<Run> runs;  // row by row, left to right
    int ink_x0 = 0, ink_y0 = 0, ink_x1 = 0, ink_y1 = 0;  // bounds; empty when no pixel is drawn
    bool empty() const { return runs.empty(); }
    static Sprite of(const image::Image& picture);
};

// A picture set held in memory, keyed by resource identifier. Gauge bitmaps have no
// transparency of their own, so every picture is stored opaque (alpha 255), with its sprite.
class ImageSet : public BitmapSource {
public:
    const image::Image* find(int resource_id) const override;
    const Sprite* sprite(int resource_id) const;
    void add(int resource_id, image::Image image);
    size_t size() const { return entries_.size(); }
    std::vector<int> ids() const;  // in increasing order

private:
    struct Entry {
        image::Image image;
        Sprite sprite;
    };
    const Entry* entry(int resource_id) const;
    std::map<int, Entry> entries_;
    // Resource identifiers are 16-bit numbers: a frame finds its pictures by index here
    // rather than by searching the map.
    static constexpr int kIndexed = 65536;
    std::vector<const Entry*> index_;  // by identifier, up to the largest added
};

}  // namespace render
