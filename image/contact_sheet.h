// A contact sheet of key moments: frames in a grid on a dark ground, each with its time in
// the flight and its caption underneath in the gauges' pixel font.
#pragma once

#include <string>
#include <vector>

#include "image/image.h"

namespace image {

struct Shot {
    double time;          // seconds into the scenario
    std::string caption;  // may be empty
    Image image;
};

// "m:ss" of a time in seconds.
std::string clock_text(double seconds);

// The shots `columns` to a row, the text drawn `scale` times enlarged (the shots are drawn
// as they are).
Image contact_sheet(const std::vector<Shot>& shots, int columns, int scale);

}  // namespace image
