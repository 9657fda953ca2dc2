// Texts of string elements as the panel draws them: one line centred both ways in the
// element's box, in "Arial" (Liberation Sans through FreeType, unsmoothed) or in the gauges'
// own pixel font for "Small Fonts".
#pragma once

#include "host/panel_host.h"
#include "render/frame.h"

namespace render {

// The element's text over `out`, clipped to its box; with `drawn`, notes where.
void draw_text(Image& out, const host::ElementState& e, Drawn* drawn);

}  // namespace render
