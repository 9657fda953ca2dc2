// The pictures inside a .gau: its bitmap resources, decoded, so that a real gauge file can
// be previewed without the artwork it was built from.
#pragma once

#include <map>
#include <string>

#include "image/image.h"

namespace render {

// The bitmap resources (type 2) of a .gau by resource identifier. Throws PeError for a
// damaged file and image::ImageError naming the resource for a damaged bitmap.
std::map<int, image::Image> load_gau_bitmaps(const std::string& path);

}  // namespace render
