// Where the pictures go, from the element records; see elements.h.
#include "art/elements.h"

#include <stdexcept>

namespace art {

Needle needle_of(const NeedleElement& e) {
    Needle n{e.header.resource_id, e.header.position.x, e.header.position.y, e.header.origin.x, e.header.origin.y, {}};
    // A null table adds no points, whatever point_count says, and so ends in the exception below.
    for (int32_t k = 0; e.points && k < e.point_count; ++k) n.points.push_back({e.points[k].x, e.points[k].y, e.points[k].value});
    if (n.points.size() < 2)
        throw std::runtime_error("the needle of bitmap " + std::to_string(n.resource_id) +
                                 " has fewer than two calibration points");
    return n;
}

// Position and size are taken over unchanged; Box works out its inclusive right and bottom edges
// itself, so x 10 and width 5 end at 14.
Box box_of(const StringElement& e) { return {e.header.position.x, e.header.position.y, e.size.x, e.size.y}; }

Icon icon_of(const IconElement& e) {
    return {e.header.resource_id, e.picture_count, e.header.position.x, e.header.position.y};
}

}  // namespace art
