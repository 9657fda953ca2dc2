// The pictures of one gauge, as its art (the gauge folder's art/) draws them: each gauge's
// art defines draw_pictures(), and art_generate writes what it returns.
#pragma once

#include <vector>

#include "art/canvas.h"

namespace art {

struct Picture {
    int id;         // bitmap resource identifier
    Canvas canvas;
};

// Every bitmap of the gauge, fitted to its element records.
std::vector<Picture> draw_pictures();

}  // namespace art
