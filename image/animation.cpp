// Animated GIF output; see animation.h.
#include "image/animation.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/output.h"

namespace image {

namespace {

// Builds an animated GIF in two stages. add() compares a picture with last_, stores the rectangle
// that changed in frames_ and counts the newly drawn colours in colours_; write() then turns those
// counts into one palette shared by all frames and encodes the stored rectangles. At least one
// frame has to be added before writing. The encoder's output gathers in a string, and the file is
// touched once that string is complete, so an encoding error leaves the path as it was.
constexpr int kTransparentIndex = 255;  // the palette's last entry: "unchanged"
constexpr int64_t kMaxDelay = 65535;     // hundredths of a second, the most one GIF frame holds

// Alpha is dropped, so the top byte is zero and no packed pixel can equal kTransparent
// (0xFF000000).
uint32_t pack(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int err = 0;
        if (gif) EGifCloseFile(gif, &err);
    }
};

int channel(uint32_t c, int k) { return static_cast<int>(c >> (16 - 8 * k) & 255); }

// At most `limit` colours standing for `colours` (colour -> pixel count): all of them when
// they fit; otherwise boxes of colour space split at the pixel-weighted median of their
// widest channel until there are `limit`, each box giving its weighted mean colour.
std::vector<uint32_t> choose_palette(const std::unordered_map<uint32_t, uint64_t>& colours, size_t limit) {
    std::vector<std::pair<uint32_t, uint64_t>> all(colours.begin(), colours.end());
    // The map iterates in no fixed order; sorting makes equal counts give the same palette.
    std::sort(all.begin(), all.end());
    std::vector<uint32_t> out;
    if (all.size() <= limit) {
        for (const auto& [c, n] : all) out.push_back(c);
        return out;
    }
    struct Box {
        size_t begin, end;  // a range of `all`
        int widest = 0, range = 0;
    };
    auto measure = [&](Box& b) {
        b.range = -1;
        for (int k = 0; k < 3; ++k) {
            int lo = 255, hi = 0;
            for (size_t i = b.begin; i < b.end; ++i) {
                lo = std::min(lo, channel(all[i].first, k));
                hi = std::max(hi, channel(all[i].first, k));
            }
            if (hi - lo > b.range) b.range = hi - lo, b.widest = k;
        }
    };
    std::vector<Box> boxes = {{0, all.size()}};
    measure(boxes[0]);
    while (boxes.size() < limit) {
        auto it = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.range < b.range; });
        // The colours are distinct, so a widest range of 0 means that each box is down to one
        // colour and none can be split.
        if (it->range <= 0) break;
        Box b = *it;
        int k = b.widest;
        std::sort(all.begin() + static_cast<long>(b.begin), all.begin() + static_cast<long>(b.end),
                  [k](const auto& x, const auto& y) { return channel(x.first, k) < channel(y.first, k); });
        uint64_t total = 0, half = 0;
        for (size_t i = b.begin; i < b.end; ++i) total += all[i].second;
        // Cuts after the colour that brings the running count to half the pixels, stopping one
        // short of the end so that neither side is empty. Counts 5, 1, 1, 1 cut after the first
        // (10 >= 8); counts 1, 1, 1, 9 never reach half and cut before the last.
        size_t cut = b.begin + 1;
        for (size_t i = b.begin; i + 1 < b.end; ++i) {
            half += all[i].second;
            cut = i + 1;
            if (half * 2 >= total) break;
        }
        Box lo{b.begin, cut}, hi{cut, b.end};
        measure(lo);
        measure(hi);
        *it = lo;
        // push_back may move the boxes and invalidate `it`, so the lower half has to be stored
        // through it first.
        boxes.push_back(hi);
    }
    for (const Box& b : boxes) {
        // No box is empty and each count is at least 1, so weight is not zero. Red 10 on 3 pixels
        // and 20 on 1 gives 50 / 4 = 12.5, rounded to 13.
        double sum[3] = {0, 0, 0}, weight = 0;
        for (size_t i = b.begin; i < b.end; ++i) {
            for (int k = 0; k < 3; ++k) sum[k] += static_cast<double>(channel(all[i].first, k)) * all[i].second;
            weight += static_cast<double>(all[i].second);
        }
        uint32_t c = 0;
        for (int k = 0; k < 3; ++k) c = c << 8 | static_cast<uint32_t>(std::lround(sum[k] / weight));
        out.push_back(c);
    }
    return out;
}

}  // namespace

GifAnimation::GifAnimation(int width, int height, int scale) : width_(width), height_(height), scale_(scale) {
    // GIF stores sizes in 16 bits, so the enlarged size is what must fit: a width of 1024 passes
    // at scale 63 (64512) but not at 64 (65536).
    if (width <= 0 || height <= 0 || scale < 1 || scale > 64 || static_cast<long>(width) * scale > 65535 ||
        static_cast<long>(height) * scale > 65535)
        throw ImageError("animation size " + std::to_string(width) + " x " + std::to_string(height) + " at scale " +
                         std::to_string(scale) + " out of range");
}

void GifAnimation::add(const Image& frame, int64_t delay_cs) {
    if (frame.width != width_ || frame.height != height_)
        throw ImageError("animation frame of " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                         " in an animation of " + std::to_string(width_) + " x " + std::to_string(height_));
    delay_cs = std::max<int64_t>(delay_cs, 1);
    std::vector<uint32_t> now(static_cast<size_t>(width_) * height_);
    const uint8_t* src = frame.rgba.data();
    for (size_t i = 0; i < now.size(); ++i, src += 4) now[i] = pack(src);

    // The rectangle of pixels that changed (the whole frame for the first one).
    int x0 = width_, y0 = height_, x1 = -1, y1 = -1;
    if (last_.empty()) {
        x0 = y0 = 0;
        x1 = width_ - 1;
        y1 = height_ - 1;
    } else {
        for (int y = 0; y < height_; ++y) {
            const uint32_t* a = &now[static_cast<size_t>(y) * width_];
            const uint32_t* b = &last_[static_cast<size_t>(y) * width_];
            if (std::memcmp(a, b, sizeof(uint32_t) * width_) == 0) continue;
            y0 = std::min(y0, y);
            y1 = y;
            for (int x = 0; x < width_; ++x)
                if (a[x] != b[x]) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                }
        }
    }
    // The first frame sets x1 to at least 0, so here an earlier frame exists and frames_.back() is
    // valid. last_ already equals this picture and can stay.
    if (x1 < 0) {  // nothing changed: show the previous frame longer
        Frame& prev = frames_.back();
        prev.delay_cs += delay_cs;
        return;
    }
    Frame f;
    f.x = x0;
    f.y = y0;
    f.w = x1 - x0 + 1;
    f.h = y1 - y0 + 1;
    f.delay_cs = delay_cs;
    f.pixels.resize(static_cast<size_t>(f.w) * f.h);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            size_t i = static_cast<size_t>(y0 + y) * width_ + (x0 + x);
            bool same = !last_.empty() && now[i] == last_[i];
            uint32_t c = same ? kTransparent : now[i];
            f.pixels[static_cast<size_t>(y) * f.w + x] = c;
            // Counts just the pixels that are drawn, so still areas do not add weight again with
            // each frame, and kTransparent never becomes a colour to choose.
            if (!same) ++colours_[c];
        }
    frames_.push_back(std::move(f));
    last_ = std::move(now);
}

void GifAnimation::write(const std::string& path) const {
    if (frames_.empty()) throw ImageError("no frames to write to " + path);

    // The palette: every colour when they fit, else a median cut of all of them.
    std::vector<uint32_t> chosen = choose_palette(colours_, kTransparentIndex);
    // Starts with the palette's own colours; lookup() adds every other colour it resolves, so each
    // is searched for once.
    std::unordered_map<uint32_t, uint8_t> index;
    GifColorType palette[256] = {};
    for (size_t i = 0; i < chosen.size(); ++i) {
        uint32_t c = chosen[i];
        palette[i] = {static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8), static_cast<GifByteType>(c)};
        index[c] = static_cast<uint8_t>(i);
    }
    auto lookup = [&](uint32_t c) -> uint8_t {
        if (c == kTransparent) return kTransparentIndex;
        auto it = index.find(c);
        if (it != index.end()) return it->second;
        int r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
        long best = -1;
        uint8_t best_i = 0;
        for (size_t i = 0; i < chosen.size(); ++i) {
            long dr = r - palette[i].Red, dg = g - palette[i].Green, db = b - palette[i].Blue;
            // Squared distance weighted by channel: a difference of 10 costs 300 in red, 400 in
            // green and 200 in blue. On a tie the lower index stays.
            long d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
            if (best < 0 || d < best) {
                best = d;
                best_i = static_cast<uint8_t>(i);
            }
        }
        index[c] = best_i;
        return best_i;
    };

    std::string bytes;
    auto append = [](GifFileType* g, const GifByteType* data, int n) {
        static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
        return n;
    };
    int err = 0;
    // Declared after `bytes` so that it is destroyed first: closing the encoder still appends to
    // that string.
    GifCloser out{EGifOpen(&bytes, append, &err)};
    if (!out.gif) throw ImageError("cannot encode " + path + ": " + GifErrorString(err));
    auto check = [&](int rc) {
        if (rc != GIF_OK) throw ImageError("cannot encode " + path + ": " + GifErrorString(out.gif->Error));
    };
    // The loop and frame delay extensions belong to GIF89a, and the version goes out with the
    // screen descriptor, so it is set before that.
    EGifSetGifVersion(out.gif, true);
    ColorMapObject* map = GifMakeMapObject(256, palette);
    if (!map) throw ImageError("out of memory writing " + path);
    int rc = EGifPutScreenDesc(out.gif, width_ * scale_, height_ * scale_, 8, 0, map);
    // Freed before rc is checked, because check() may throw; the encoder keeps its own copy.
    GifFreeMapObject(map);
    check(rc);
    // Loop forever.
    check(EGifPutExtensionLeader(out.gif, APPLICATION_EXT_FUNC_CODE));
    check(EGifPutExtensionBlock(out.gif, 11, "NETSCAPE2.0"));
    const GifByteType loop[3] = {1, 0, 0};
    check(EGifPutExtensionBlock(out.gif, 3, loop));
    check(EGifPutExtensionTrailer(out.gif));

    // A frame's delay, in pieces a GIF can hold: the frame itself shows for up to 65535
    // hundredths of a second, then single unchanged (transparent) pixels carry the rest.
    auto put_delay = [&](int64_t cs) {
        GraphicsControlBlock gcb = {};
        // Leaves each image on the canvas, which the transparent pixels of later frames rely on to
        // show through.
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.UserInputFlag = false;
        // No piece below 2: viewers show shorter delays as a tenth of a second.
        int64_t piece = cs > kMaxDelay && cs - kMaxDelay < 2 ? cs - 2 : std::min(cs, kMaxDelay);
        // A delay of 70000 gives 65535 and leaves 4465; 65536 gives 65534, so that the rest is 2
        // and not 1.
        gcb.DelayTime = static_cast<int>(piece);
        gcb.TransparentColor = kTransparentIndex;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        // This block applies to the image that follows it, hence put_delay() runs before each
        // EGifPutImageDesc.
        check(EGifPutExtension(out.gif, GRAPHICS_EXT_FUNC_CODE, 4, ext));
        return cs - gcb.DelayTime;
    };
    std::vector<GifPixelType> row;
    for (const Frame& f : frames_) {
        int64_t rest = put_delay(f.delay_cs);
        const int s = scale_;
        check(EGifPutImageDesc(out.gif, f.x * s, f.y * s, f.w * s, f.h * s, false, nullptr));
        row.resize(static_cast<size_t>(f.w) * s);
        for (int y = 0; y < f.h; ++y) {
            for (int x = 0; x < f.w; ++x) {
                GifPixelType c = lookup(f.pixels[static_cast<size_t>(y) * f.w + x]);
                for (int k = 0; k < s; ++k) row[static_cast<size_t>(x) * s + k] = c;
            }
            for (int k = 0; k < s; ++k) check(EGifPutLine(out.gif, row.data(), f.w * s));
        }
        // A delay of 140000 leaves 74465 after the frame itself, then takes one filler of 65535
        // and one of 8930.
        while (rest > 0) {
            rest = put_delay(rest);
            GifPixelType unchanged = kTransparentIndex;
            check(EGifPutImageDesc(out.gif, 0, 0, 1, 1, false, nullptr));
            check(EGifPutLine(out.gif, &unchanged, 1));
        }
    }
    GifFileType* gif = out.gif;
    // Cleared first so that GifCloser does not close it again if the close fails and throws.
    // Closing writes the GIF trailer, so `bytes` is complete only afterwards.
    out.gif = nullptr;
    if (EGifCloseFile(gif, &err) != GIF_OK) throw ImageError("cannot encode " + path + ": " + GifErrorString(err));
    write_file(path, bytes);
}

}  // namespace image
