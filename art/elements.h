// Where the pictures go: the element positions, text boxes, needle pivots, calibration
// points and picture identifiers the artwork must fit, read from the element records of the
// gauge itself (its art is built with its sources, so it names its elements).
#pragma once

#include <vector>

#include "contract/gauge.h"

namespace art {

struct DialPoint {
    int x = 0, y = 0;  // gauge pixel the needle points at
    double value = 0;  // percent or degrees Celsius
};

struct Needle {
    int resource_id = 0;
    int x = 0, y = 0;                // where the needle bitmap's origin pixel goes
    int origin_x = 0, origin_y = 0;  // that pixel in the needle bitmap
    std::vector<DialPoint> points;
};

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w - 1; }
    int bottom() const { return y + h - 1; }
    int centre_x() const { return x + (w - 1) / 2; }
};

struct Icon {
    int resource_id = 0;
    int picture_count = 0;
    int x = 0, y = 0;
    // Picture k's bitmap.
    int id(int k) const { return static_cast<int>(icon_picture_resource(resource_id, k)); }
};

// Each from the element record a gauge declares; throws std::runtime_error naming what does
// not fit (a needle needs two calibration points).
Needle needle_of(const NeedleElement& e);
Box box_of(const StringElement& e);
Icon icon_of(const IconElement& e);

}  // namespace art
