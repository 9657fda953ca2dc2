// The renderer: composes a gauge from its snapshot the way the simulator's panel system
// does; see render.h. Pictures are drawn root first, each over the earlier ones, with pure
// black (0,0,0) transparent in every picture but the background.
#include "render/render.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <string_view>

#include "contract/gauge.h"
#include "image/pixel_font.h"
#include "render/bitmaps.h"
#include "render/frame.h"
#include "render/text.h"

namespace render {

using image::Image;

using host::ElementRecord;
using image::ImageError;
using host::ElementState;
using host::PointRec;
using host::Snapshot;

namespace {


// Alpha 255 everywhere, a word at a time (alpha is the high byte of a little-endian pixel).
void make_opaque(Image& img) {
    static_assert(std::endian::native == std::endian::little);
    uint8_t* p = img.rgba.data();
    for (size_t i = 0; i + 4 <= img.rgba.size(); i += 4) {
        uint32_t w;
        std::memcpy(&w, p + i, 4);
        w |= 0xFF000000u;
        std::memcpy(p + i, &w, 4);
    }
}

// The pictures of a source with their sprites: a picture set's own, or, for any other
// source, opaque copies and sprites made on first use.
class Pictures {
public:
    explicit Pictures(const BitmapSource& source)
        : source_(source), set_(dynamic_cast<const ImageSet*>(&source)) {}
    struct Found {
        const Image* image = nullptr;
        const Sprite* sprite = nullptr;
    };
    Found get(int64_t id) {
        if (id < INT32_MIN || id > INT32_MAX) return {};
        int key = static_cast<int>(id);
        if (set_) {
            const Image* image = set_->find(key);
            return {image, image ? set_->sprite(key) : nullptr};
        }
        const Image* image = source_.find(key);
        if (!image) return {};
        auto [it, fresh] = local_.try_emplace(key);
        if (fresh) {
            it->second.image = *image;
            make_opaque(it->second.image);
            it->second.sprite = Sprite::of(it->second.image);
        }
        return {&it->second.image, &it->second.sprite};
    }

private:
    struct Local {
        Image image;
        Sprite sprite;
    };
    const BitmapSource& source_;
    const ImageSet* set_;
    std::map<int, Local> local_;
};


// Copies n pixels (n > 0). Most runs of a picture are a few pixels long: those are copied
// as two fixed-size blocks that overlap, rather than through a call.
inline void copy_pixels(uint8_t* d, const uint8_t* s, size_t n) {
    if (n > 8) {
        std::memcpy(d, s, n * 4);
    } else if (n >= 4) {
        std::memcpy(d, s, 16);
        std::memcpy(d + n * 4 - 16, s + n * 4 - 16, 16);
    } else if (n >= 2) {
        std::memcpy(d, s, 8);
        std::memcpy(d + n * 4 - 8, s + n * 4 - 8, 8);
    } else {
        std::memcpy(d, s, 4);
    }
}

// A picture over the frame at (left, top): its runs of drawn pixels copied, pure black left out.
void draw_picture(Image& out, const Pictures::Found& pic, int64_t left, int64_t top, Drawn* drawn) {
    if (pic.sprite->empty()) return;
    if (drawn) {
        const Sprite& ink = *pic.sprite;
        int64_t x0 = std::max<int64_t>(0, left + ink.ink_x0), x1 = std::min<int64_t>(out.width, left + ink.ink_x1);
        int64_t y0 = std::max<int64_t>(0, top + ink.ink_y0), y1 = std::min<int64_t>(out.height, top + ink.ink_y1);
        if (x0 < x1 && y0 < y1)
            drawn->add_rows(out, {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1)});
    }
    for (const Sprite::Run& run : pic.sprite->runs) {
        int64_t y = top + run.y;
        if (y < 0 || y >= out.height) continue;
        int64_t x0 = std::max<int64_t>(0, left + run.x0), x1 = std::min<int64_t>(out.width, left + run.x1);
        if (x0 >= x1) continue;
        copy_pixels(out.at(static_cast<int>(x0), static_cast<int>(y)),
                    pic.image->at(static_cast<int>(x0 - left), run.y), static_cast<size_t>(x1 - x0));
    }
}

// The needle's direction for a value, in radians in frame coordinates (y downward): the
// angles of the calibration points about the pivot, interpolated linearly by value between
// neighbouring points and held at the first and last point. Each step between neighbours
// turns the short way round, so a dial may pass through the left (180 degrees).
// A needle's calibration as angles: the first point's angle and the turn to each next
// point. Worked out once per calibration table (a gauge's tables are static data), not per
// frame.
struct Calibration {
    int32_t x, y;
    std::vector<PointRec> points;
    double first = 0;
    std::vector<double> steps;
};

bool same_points(const std::vector<PointRec>& a, const std::vector<PointRec>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || std::memcmp(&a[i].value, &b[i].value, sizeof(double)) != 0)
            return false;
    return true;
}

const Calibration& calibration(const ElementRecord& rec) {
    // A few needles per gauge; the oldest table makes way past that.
    constexpr size_t kKept = 32;
    thread_local std::vector<Calibration> kept;
    for (const Calibration& c : kept)
        if (c.x == rec.x && c.y == rec.y && same_points(c.points, rec.points)) return c;
    if (kept.size() >= kKept) kept.erase(kept.begin());
    Calibration c{rec.x, rec.y, rec.points, 0, {}};
    const auto& pts = rec.points;
    auto angle_of = [&](const PointRec& p) {
        return std::atan2(static_cast<double>(p.y) - rec.y, static_cast<double>(p.x) - rec.x);
    };
    c.first = angle_of(pts[0]);
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        c.steps.push_back(std::remainder(angle_of(pts[i + 1]) - angle_of(pts[i]), 2 * std::numbers::pi));
    kept.push_back(std::move(c));
    return kept.back();
}

double needle_angle(const ElementRecord& rec, double value) {
    const auto& pts = rec.points;
    if (pts.empty()) return 0.0;
    const Calibration& cal = calibration(rec);
    double a = cal.first;
    if (!(value > pts[0].value)) return a;  // at or below the first point, or NaN
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        double step = cal.steps[i];
        double v0 = pts[i].value, v1 = pts[i + 1].value;
        if (value <= v1) {
            if (!(v1 > v0)) return a + step;  // a table out of order: no interpolation
            return a + step * ((value - v0) / (v1 - v0));
        }
        a += step;
    }
    return a;
}

// A needle bitmap turned about its origin pixel, which lands on the element's position; its
// top row (the bitmap's x axis) points along the angle. Every frame pixel inside the turned
// bitmap takes the bitmap pixel under its centre (nearest neighbour). Only the needle's ink
// (its bitmap's drawn pixels) needs turning.
//
// A frame pixel takes the bitmap pixel under its centre, so only pixels whose centre lands on
// a run of ink can be drawn. For each run, the rows its turned rectangle crosses, and in each
// row the span of centres inside it, are worked out beforehand with margins against
// rounding; the test of each pixel in a span decides, so the spans only need to hold every
// pixel that passes it.
struct NeedleTurn {
    const Image& pic;
    Image& out;
    double c, s;                 // cosine and sine of the angle
    double px, py;               // pivot, frame coordinates
    double ox, oy;               // pivot, bitmap coordinates
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // frame pixels the turned ink can reach
    double margin = 0;           // in bitmap pixels
    double flat = 0;             // a rate that moves a coordinate less than this counts as none
    bool u_moves = false, v_moves = false;
    double y_far = 0;            // the largest frame row, in magnitude, of the bounds
};

// The turn of a needle's ink over the frame, or false when none of it lands there.
bool turn_needle(const Image& pic, const Sprite& ink, Image& out, const ElementRecord& rec, double angle,
                 NeedleTurn& t) {
    t.c = std::cos(angle), t.s = std::sin(angle);
    t.px = rec.x + 0.5, t.py = rec.y + 0.5;
    t.ox = rec.origin_x + 0.5, t.oy = rec.origin_y + 0.5;
    // Frame bounds of the turned ink.
    double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
    for (int corner = 0; corner < 4; ++corner) {
        double u = (corner & 1 ? ink.ink_x1 : ink.ink_x0) - t.ox, v = (corner & 2 ? ink.ink_y1 : ink.ink_y0) - t.oy;
        double fx = t.px + u * t.c - v * t.s, fy = t.py + u * t.s + v * t.c;
        min_x = std::min(min_x, fx), max_x = std::max(max_x, fx);
        min_y = std::min(min_y, fy), max_y = std::max(max_y, fy);
    }
    Clip clip = image_clip(out);
    if (!(max_x > clip.x0 && min_x < clip.x1 && max_y > clip.y0 && min_y < clip.y1)) return false;
    t.x0 = static_cast<int>(std::max<double>(clip.x0, std::floor(min_x)));
    t.x1 = static_cast<int>(std::min<double>(clip.x1, std::ceil(max_x)));
    t.y0 = static_cast<int>(std::max<double>(clip.y0, std::floor(min_y)));
    t.y1 = static_cast<int>(std::min<double>(clip.y1, std::ceil(max_y)));
    t.margin = 1e-9 * (1 + std::fabs(t.ox) + std::fabs(t.oy) + std::fabs(t.px) + std::fabs(t.py) + pic.width +
                       pic.height + out.width + out.height);
    // Along a frame row u changes by c and v by -s per pixel. A rate this small moves the
    // coordinate by less than `flat` across the whole frame: it counts as not moving.
    constexpr double kTiny = 1e-12;
    t.flat = kTiny * (std::fabs(t.px) + std::fabs(t.py) + out.width + out.height + 1);
    t.u_moves = std::fabs(t.c) > kTiny, t.v_moves = std::fabs(t.s) > kTiny;
    t.y_far = std::max(std::fabs(double(t.y0)), std::fabs(double(t.y1)));
    return true;
}

// Candidate pixels, gathered first and tested in one pass: the spans are mostly one or two
// pixels long, and one long loop runs faster than many short ones.
class CandidateBatch {
public:
    explicit CandidateBatch(const NeedleTurn& t) : t_(t) {}

    // Pixels from..from + count - 1 of row y.
    void add(int from, int count, int y) {
        if (count > kBatch - n_) {
            test();
            for (; count > kBatch; count -= kBatch, from += kBatch) {
                for (int k = 0; k < kBatch; ++k) batch_[n_++] = {from + k, y};
                test();
            }
        }
        for (int k = 0; k < count; ++k) batch_[n_++] = {from + k, y};
    }

    // Each pixel takes the bitmap pixel under its centre; pure black is transparent.
    void test() {
        // Held in locals: the pixel stores below may not make the loop read them again.
        const double px = t_.px, py = t_.py, ox = t_.ox, oy = t_.oy, c = t_.c, s = t_.s;
        const Image& pic = t_.pic;
        Image& out = t_.out;
        for (int i = 0; i < n_; ++i) {
            const int x = batch_[i].x, y = batch_[i].y;
            double dx = x + 0.5 - px, dy = y + 0.5 - py;
            double u = ox + dx * c + dy * s;
            double v = oy - dx * s + dy * c;
            // Truncation is the floor here: negative coordinates are outside anyway.
            if (!(u >= 0 && v >= 0 && u < pic.width && v < pic.height)) continue;
            uint32_t word;
            std::memcpy(&word, pic.at(static_cast<int>(u), static_cast<int>(v)), 4);
            if ((word & 0xFFFFFFu) == 0) continue;
            word |= 0xFF000000u;
            std::memcpy(out.at(x, y), &word, 4);
        }
        n_ = 0;
    }

private:
    struct Candidate {
        int x, y;
    };
    static constexpr int kBatch = 256;
    const NeedleTurn& t_;
    Candidate batch_[kBatch];
    int n_ = 0;
};

// Spans are clamped to the needle's frame bounds before conversion; those are not negative,
// so truncation is the floor.
inline int ceil_in(double v, double lo, double hi) {
    v = std::min(std::max(v, lo), hi);
    int t = static_cast<int>(v);
    return t + (t < v);
}
inline int floor_in(double v, double lo, double hi) { return static_cast<int>(std::min(std::max(v, lo), hi)); }

// Where a row's centres fall along one bitmap axis, for the range [k0, k1) of a run: the
// frame x of the span's ends as a + b * y, widened by the margins (every centre that can land
// in the range is inside) and narrowed by them (every centre inside lands in the range,
// whatever the rounding of the test). For an axis that does not move along the row: all of
// the row or none of it, by the value at + d_at * y the row has there.
constexpr double kNone = 1e300;  // an empty span is [kNone, -kNone]
struct AxisBand {
    bool moves;
    double lo, hi, in_lo, in_hi, b;  // x of the ends, widened and narrowed, at y = 0; per y
    double at, d_at;                 // the axis value of the row, when it does not move
    double k0, k1;                   // the range on the axis
};

// The axis value at frame pixel (x, y) is base + (y + 0.5 - py) * along_y + dx * rate.
AxisBand axis_band(const NeedleTurn& t, bool moves, double base, double along_y, double rate, double k0, double k1) {
    AxisBand bd{moves, 0, 0, 0, 0, 0, 0, 0, k0, k1};
    double at_y0 = base + (0.5 - t.py) * along_y;  // the value at dx = 0 of row y = 0
    if (!moves) {
        bd.at = at_y0, bd.d_at = along_y;
        return bd;
    }
    double inv = 1 / rate;
    auto end = [&](double k) { return (k - at_y0) * inv + t.px - 0.5; };
    double e0 = end(k0 - t.margin), e1 = end(k1 + t.margin), i0 = end(k0 + t.margin), i1 = end(k1 - t.margin);
    bd.lo = std::min(e0, e1), bd.hi = std::max(e0, e1);
    bd.in_lo = std::min(i0, i1), bd.in_hi = std::max(i0, i1);
    if (!(k1 - k0 > 2 * t.margin)) bd.in_lo = kNone, bd.in_hi = -kNone;
    bd.b = -along_y * inv;
    return bd;
}

// Narrows [lo, hi] to the centres of row yd that can land in the band's range, and
// [in_lo, in_hi] to those that surely do.
inline void limit(const NeedleTurn& t, const AxisBand& bd, double yd, double& lo, double& hi, double& in_lo,
                  double& in_hi) {
    if (bd.moves) {
        double step = bd.b * yd;
        lo = std::max(lo, bd.lo + step), hi = std::min(hi, bd.hi + step);
        in_lo = std::max(in_lo, bd.in_lo + step), in_hi = std::min(in_hi, bd.in_hi + step);
    } else {
        double at = bd.at + bd.d_at * yd;
        if (!(at >= bd.k0 - t.margin - t.flat && at <= bd.k1 + t.margin + t.flat)) lo = kNone, hi = -kNone;
        if (!(at >= bd.k0 + t.margin + t.flat && at <= bd.k1 - t.margin - t.flat)) in_lo = kNone, in_hi = -kNone;
    }
}

// One run of the needle's ink over the frame: a run of one colour fills the pixels that
// surely land on it; the others go to the batch to be tested.
void draw_run(const NeedleTurn& t, const Sprite::Run& run, CandidateBatch& batch, Drawn* drawn) {
    const double fx0 = t.x0, fx1 = t.x1, fy0 = t.y0, fy1 = t.y1;
    // Frame rows whose centres can fall on the run's rectangle.
    double top = 1e300, bottom = -1e300;
    for (int corner = 0; corner < 4; ++corner) {
        double u = (corner & 1 ? run.x1 + t.margin : run.x0 - t.margin) - t.ox;
        double v = (corner & 2 ? run.y + 1 + t.margin : run.y - t.margin) - t.oy;
        double fy = t.py + u * t.s + v * t.c;
        top = std::min(top, fy), bottom = std::max(bottom, fy);
    }
    int ya = ceil_in(top - 0.5 - t.margin, fy0, fy1);
    int yb = std::min(t.y1, floor_in(bottom - 0.5 + t.margin, fy0, fy1) + 1);
    if (ya >= yb) return;
    uint32_t colour;
    std::memcpy(&colour, t.pic.at(run.x0, run.y), 4);
    colour |= 0xFF000000u;
    // u = ox + dy * s + dx * c, v = oy + dy * c - dx * s.
    const AxisBand bu = axis_band(t, t.u_moves, t.ox, t.s, t.c, run.x0, run.x1);
    const AxisBand bv = axis_band(t, t.v_moves, t.oy, t.c, -t.s, run.y, run.y + 1);
    // The ends computed as a + b * y carry rounding in proportion to their terms.
    const double slack = 1e-9 * (1 + std::max({std::fabs(bu.lo), std::fabs(bu.hi), std::fabs(bv.lo), std::fabs(bv.hi)}) +
                                 std::max(std::fabs(bu.b), std::fabs(bv.b)) * t.y_far);
    for (int y = ya; y < yb; ++y) {
        const double yd = y;
        double lo = fx0, hi = fx1, in_lo = fx0, in_hi = fx1;
        limit(t, bu, yd, lo, hi, in_lo, in_hi);
        limit(t, bv, yd, lo, hi, in_lo, in_hi);
        int xa = ceil_in(lo - slack, fx0, fx1);
        int xb = std::min(t.x1, floor_in(hi + slack, fx0, fx1) + 1);
        if (xa >= xb) continue;
        if (drawn) drawn->add(t.out, xa, xb, y);
        int fa = xb, fb = xb;  // filled without a test
        if (run.one_colour) {
            fa = std::clamp(ceil_in(in_lo + slack, fx0, fx1), xa, xb);
            fb = std::clamp(std::min(t.x1, floor_in(in_hi - slack, fx0, fx1) + 1), fa, xb);
            uint8_t* line = t.out.at(0, y);
            for (int x = fa; x < fb; ++x) std::memcpy(line + 4 * x, &colour, 4);
        }
        // The rest of the span, [xa, fa) and [fb, xb), pixel by pixel.
        if (fa > xa) batch.add(xa, fa - xa, y);
        if (xb > fb) batch.add(fb, xb - fb, y);
    }
}

void draw_needle(Image& out, const Pictures::Found& found, const ElementRecord& rec, double angle, Drawn* drawn) {
    const Sprite& ink = *found.sprite;
    if (ink.empty()) return;
    NeedleTurn t{*found.image, out, 0, 0, 0, 0, 0, 0};
    if (!turn_needle(*found.image, ink, out, rec, angle, t)) return;
    CandidateBatch batch(t);
    for (const Sprite::Run& run : ink.runs) draw_run(t, run, batch, drawn);
    batch.test();
}


// The background a snapshot is drawn over: its first element's bitmap.
const Image& background_of(const Snapshot& snapshot, const BitmapSource& bitmaps) {
    if (snapshot.elements.empty()) throw ImageError(snapshot.gauge_name + ": no elements to draw");
    const ElementRecord& root = snapshot.elements.front().record;
    const Image* background = bitmaps.find(root.resource_id);
    if (!background)
        throw ImageError(snapshot.gauge_name + ": background bitmap " +
                         std::to_string(root.resource_id) + " missing");
    return *background;
}

// Every element but the root over `out`, in the order of the chain; with `drawn`, notes
// where.
void draw_elements(Image& out, const Snapshot& snapshot, Pictures& pictures, Drawn* drawn) {
    for (size_t i = 1; i < snapshot.elements.size(); ++i) {
        const ElementState& e = snapshot.elements[i];
        if (e.hidden) continue;  // its children are still drawn
        const ElementRecord& rec = e.record;
        int64_t left = int64_t{rec.x} - rec.origin_x, top = int64_t{rec.y} - rec.origin_y;
        switch (rec.type) {
        case ELEMENT_STATIC_IMAGE:
            if (auto pic = pictures.get(rec.resource_id); pic.image) draw_picture(out, pic, left, top, drawn);
            break;
        case ELEMENT_ICON:
            if (e.picture >= 0) {
                auto pic = pictures.get(icon_picture_resource(rec.resource_id, e.picture));
                if (pic.image) draw_picture(out, pic, left, top, drawn);
            }
            break;
        case ELEMENT_NEEDLE:
            if (auto pic = pictures.get(rec.resource_id); pic.image)
                draw_needle(out, pic, rec, needle_angle(rec, e.result), drawn);
            break;
        case ELEMENT_STRING:
            draw_text(out, e, drawn);
            break;
        default:
            break;  // no other element kind is drawn
        }
    }
}

}  // namespace

Image render_gauge(const Snapshot& snapshot, const BitmapSource& bitmaps) {
    Image out = background_of(snapshot, bitmaps);
    // A picture set holds opaque pictures already (see ImageSet::add).
    if (!dynamic_cast<const ImageSet*>(&bitmaps)) make_opaque(out);
    Pictures pictures(bitmaps);
    draw_elements(out, snapshot, pictures, nullptr);
    return out;
}

struct GaugeRenderer::Kept {
    explicit Kept(const BitmapSource& source)
        : source(source), set(dynamic_cast<const ImageSet*>(&source)), pictures(source) {}
    const BitmapSource& source;
    const ImageSet* set;
    Pictures pictures;
    const Image* background = nullptr;  // the source's, that `frame` lies over
    Image opaque;                       // its opaque copy, for a source other than a picture set
    Image frame;
    Drawn drawn;                        // where `frame` differs from the background
    bool whole = false;                 // false: `frame` is to be drawn from a fresh background
};

GaugeRenderer::GaugeRenderer(const BitmapSource& bitmaps) : kept_(std::make_unique<Kept>(bitmaps)) {}
GaugeRenderer::~GaugeRenderer() = default;

const Image& GaugeRenderer::render(const Snapshot& snapshot) {
    Kept& k = *kept_;
    const Image& background = background_of(snapshot, k.source);
    if (&background != k.background) {
        k.whole = false;
        k.background = &background;
        if (!k.set) {
            k.opaque = background;
            make_opaque(k.opaque);
        }
    }
    const Image& base = k.set ? background : k.opaque;
    if (k.whole) {
        for (const Drawn::Span& sp : k.drawn.spans)
            copy_pixels(k.frame.rgba.data() + 4 * sp.offset, base.rgba.data() + 4 * sp.offset, sp.count);
    } else {
        k.frame = base;
    }
    // Until the elements are all drawn, `drawn` may miss some of what is: a frame left
    // half drawn by an error starts again from the background.
    k.whole = false;
    k.drawn.spans.clear();
    draw_elements(k.frame, snapshot, k.pictures, &k.drawn);
    k.whole = true;
    return k.frame;
}


}  // namespace render
