// Every bitmap of the two gauges, drawn from the layout the pictures must fit.
#pragma once

#include <vector>

#include "art/canvas.h"
#include "art/layout.h"

namespace art {

struct Picture {
    int id;         // bitmap resource identifier
    Canvas canvas;
};

std::vector<Picture> draw_ewd(const EwdLayout& layout);
std::vector<Picture> draw_vsi(const VsiLayout& layout);

}  // namespace art
