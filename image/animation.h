// Animated GIF output for played scenarios. Frames are kept as the rectangles that changed
// since the frame before (unchanged pixels inside them transparent), and the palette is
// chosen from every colour of every frame when the file is written: exact while the whole
// animation has at most 255 colours, otherwise a pixel-weighted median cut, each colour
// drawn with its nearest palette entry.
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "image/image.h"

namespace image {

class GifAnimation {
public:
    // Frames of width x height pixels, written enlarged `scale` times (nearest neighbour):
    // comparing and storing the frames at their own size is what keeps long animations cheap.
    GifAnimation(int width, int height, int scale = 1);

    // Adds a frame shown for delay_cs hundredths of a second (at least 1; any length); a
    // frame equal to the one before only lengthens that one. Throws ImageError when the size
    // differs.
    void add(const Image& frame, int64_t delay_cs);
    // Writes the animation, looping forever: ImageError when it cannot be encoded,
    // WriteError (output.h) when the file cannot be written.
    void write(const std::string& path) const;

    size_t frame_count() const { return frames_.size(); }
    int64_t duration_cs() const {  // hundredths of a second, all frames
        int64_t cs = 0;
        for (const Frame& f : frames_) cs += f.delay_cs;
        return cs;
    }
    size_t colour_count() const { return colours_.size(); }

private:
    struct Frame {
        int x = 0, y = 0, w = 0, h = 0;
        int64_t delay_cs = 0;
        std::vector<uint32_t> pixels;  // packed 0xRRGGBB, kTransparent where unchanged
    };
    static constexpr uint32_t kTransparent = 0xFF000000u;

    int width_, height_, scale_;
    std::vector<Frame> frames_;
    std::vector<uint32_t> last_;                  // the previous frame, packed
    std::unordered_map<uint32_t, uint64_t> colours_;  // colour -> pixels drawn with it
};

}  // namespace image
