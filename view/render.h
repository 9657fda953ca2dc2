// The renderer: draws what a gauge shows, from its snapshot and its pictures, the way the
// simulator's panel system composes a 2D panel gauge.
#pragma once

#include <memory>
#include <string>

#include "host/panel_host.h"
#include "view/bitmaps.h"
#include "view/image.h"

namespace view {

// Draws what the snapshot shows, the size of its background (the first element's bitmap).
Image render_gauge(const host::Snapshot& snapshot, const BitmapSource& bitmaps);
Image scale_nearest(const Image& image, int factor);
// Copies src onto dst at (x, y), pixels with alpha 0 skipped (for side-by-side frames).
void blit(Image& dst, const Image& src, int x, int y);

}  // namespace view
