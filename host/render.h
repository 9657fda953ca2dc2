// The renderer: draws what a gauge shows, from its snapshot and its pictures, the way the
// simulator's panel system composes a 2D panel gauge.
#pragma once

#include <memory>
#include <string>

#include "image.h"
#include "panel_host.h"

namespace host {

// The pictures of one gauge by resource identifier.
class BitmapSource {
public:
    virtual ~BitmapSource() = default;
    virtual const Image* find(int resource_id) const = 0;  // null when missing
};

// <dir>/<id>.bmp, decoded with decode_bmp; throws ImageError naming the file.
std::unique_ptr<BitmapSource> folder_bitmaps(const std::string& dir);
// The bitmap resources of a .gau file (PE resource type 2, bare device-independent bitmaps).
std::unique_ptr<BitmapSource> gau_bitmaps(const std::string& gau_path);

// Draws what the snapshot shows, the size of its background (the first element's bitmap).
Image render_gauge(const Snapshot& snapshot, const BitmapSource& bitmaps);
Image scale_nearest(const Image& image, int factor);
// Copies src onto dst at (x, y), pixels with alpha 0 skipped (for side-by-side frames).
void blit(Image& dst, const Image& src, int x, int y);

}  // namespace host
