// Where the pictures go: the element positions, text boxes, needle pivots, calibration
// points and picture identifiers the artwork must fit, read from a built gauge module
// through the panel host.
#pragma once

#include <string>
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

// Tolmar_EWD; index 0 is engine 1, the left column.
struct EwdLayout {
    int background_id = 0;
    int width = 189, height = 189;
    Needle n1[2], egt[2], tla[2];
    Box n1_text[2], egt_text[2], n2_text[2], ff_text[2];
    Box thrust_limit_text, fob_text;
    Icon rev[2], flap_picture, flap_label, apu, park_brake;
};

// Brenik_VSI.
struct VsiLayout {
    int background_id = 0;
    int width = 11, height = 119;
    Icon up, down;  // climb pictures over rows from up.y, descent pictures from down.y
};

// Throws std::runtime_error naming what the module lacks when its tree is not the
// display's.
EwdLayout ewd_layout_from_module(const std::string& path);
VsiLayout vsi_layout_from_module(const std::string& path);

}  // namespace art
