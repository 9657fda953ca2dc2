// Writer of Windows device-independent bitmaps as the gauges store them: 8 bits per pixel,
// uncompressed, bottom-up rows, a 256-entry palette of the picture's own, in a "BM" file.
#pragma once

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "art/canvas.h"

namespace art {

struct BmpError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The palette a picture gets: black first, then every other colour in the order the rows
// first use it (top row first, left to right), unused entries black. The same canvas always
// gives the same palette. Throws BmpError past 256 colours.
std::vector<Rgb> picture_palette(const Canvas& canvas);

// The whole .bmp file.
std::vector<uint8_t> encode_bmp(const Canvas& canvas);

// Writes the file unless it already holds exactly these bytes (so a build that depends on
// it is not redone for nothing), whole or not at all; throws image::WriteError naming the file
// and the reason when it cannot be written.
void write_file_if_changed(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace art
