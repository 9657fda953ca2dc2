// The renderer: draws what a gauge shows, from its snapshot and its pictures, the way the
// simulator's panel system composes a 2D panel gauge.
#pragma once

#include <memory>
#include <string>

#include "host/panel_host.h"
#include "image/image.h"
#include "render/bitmaps.h"

namespace render {

// Draws what the snapshot shows, the size of its background (the first element's bitmap).
image::Image render_gauge(const host::Snapshot& snapshot, const BitmapSource& bitmaps);

// Draws one gauge's frames one after another, as a viewer that shows every update does. It
// keeps its frame and, before drawing the next, puts the background back only where the last
// frame drew, rather than copying it whole: every frame equals render_gauge's for the same
// snapshot. The pictures of `bitmaps` must stay as they are while the renderer draws them.
class GaugeRenderer {
public:
    explicit GaugeRenderer(const BitmapSource& bitmaps);
    ~GaugeRenderer();
    GaugeRenderer(const GaugeRenderer&) = delete;
    GaugeRenderer& operator=(const GaugeRenderer&) = delete;
    // The frame for this snapshot, valid until the next call.
    const image::Image& render(const host::Snapshot& snapshot);

private:
    struct Kept;
    std::unique_ptr<Kept> kept_;
};

}  // namespace render
