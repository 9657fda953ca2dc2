// Where the renderer finds a gauge's pictures: a folder of BMP files written by the artwork
// generator, or the bitmap resources inside a .gau file. Both decode every picture once,
// when the source is made, and keep it ready for drawing.
#pragma once

#include <map>
#include <string>

#include "image.h"
#include "render.h"

namespace host {

// A picture set held in memory, keyed by resource identifier. Gauge bitmaps have no
// transparency of their own, so every picture is stored opaque (alpha 255).
class ImageSet : public BitmapSource {
public:
    const Image* find(int resource_id) const override;
    void add(int resource_id, Image image);
    size_t size() const { return images_.size(); }

private:
    std::map<int, Image> images_;
};

}  // namespace host
