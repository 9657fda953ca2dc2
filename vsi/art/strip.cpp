// The vertical speed strip: the grey scale with its marks, and the climb and descent
// pointer pictures, each descent picture the climb picture mirrored about the zero row.
#include <stdexcept>
#include <string>

#include "../vsi.h"
#include "art/elements.h"
#include "art/pictures.h"
#include "registry/gauge.h"

const registry::Gauge& vsi_description();

namespace art {
namespace {

// Where the strip's pictures go, from its own records.
struct VsiLayout {
    int background_id = 0;
    int width = 0, height = 0;
    Icon up, down;  // climb pictures over rows from up.y, descent pictures from down.y
};

VsiLayout vsi_layout() {
    return {vs_background.header.resource_id, vsi_description().width, vsi_description().height,
            icon_of(vs_up_icon), icon_of(vs_down_icon)};
}

// The strip's colours (rules.h).
constexpr Rgb kScale = rgb_of(VS_SCALE_GREY);
constexpr Rgb kMark = rgb_of(VS_MARK_GREY);
constexpr Rgb kPointer = rgb_of(VS_POINTER_GREEN);
constexpr Rgb kLabel = rgb_of(VS_LABEL_GREEN);
constexpr Rgb kAmber = rgb_of(VS_POINTER_AMBER);

constexpr int kScaleHalf = 49;  // the scale reaches 49 rows either side of the zero row
constexpr int kFullHalf = 29;   // and has the strip's full width within 29 rows of it

// Pointer picture k (from 2 to the last labelled one) ends this many rows from the zero row.
constexpr int pointer_rows(int k) { return 2 * (k - 1); }

// The scale's marks, at the rows of the pointer pictures whose bands start at their rates
// (the band table of rules.h): the zero, 1000 and 2000 ft/min marks are 3 pixels long, the
// 500, 1500 and 2500 ones 2.
struct Mark {
    int fpm, length;
};
constexpr Mark kMarks[] = {{0, 3}, {500, 2}, {1000, 3}, {1500, 2}, {2000, 3}, {2500, 2}};

int mark_rows(int fpm) {
    if (fpm == 0) return 0;
    for (int k = 2; k < VS_GREEN_POINTER_PICTURE; ++k)
        if (VS_BANDS[k].climb.from == fpm) return pointer_rows(k);
    throw std::runtime_error("vertical speed scale: no pointer band starts at the mark of " +
                             std::to_string(fpm) + " ft/min");
}

constexpr int kPointerPivot = 40;  // pointer lines aim at a point this far right of the left edge
constexpr int kLabelRows = 7;      // label box: the digits with a row of margin above and below

Canvas strip(int width, int height, int zero) {
    Canvas c(width, height);
    for (int d = -kScaleHalf; d <= kScaleHalf; ++d) {
        const int a = d < 0 ? -d : d;
        const int w = a <= kFullHalf ? width : width - (a - kFullHalf + 1) / 2;
        c.box(0, zero + d, w - 1, zero + d, kScale);
    }
    for (const Mark& m : kMarks) {
        const int rows = mark_rows(m.fpm);
        c.box(0, zero - rows, m.length - 1, zero - rows, kMark);
        c.box(0, zero + rows, m.length - 1, zero + rows, kMark);
    }
    return c;
}

// Pointer picture k of `rows` rows, drawn over the strip: rows counted away from the zero
// row `zero` in direction `dir` (-1 up for a climb, +1 down for a descent). Everything but
// the pointer and its label stays black, so the strip shows through.
Canvas pointer(int width, int rows, int k, int zero, int dir) {
    Canvas c(width, rows);
    const int w = width;
    auto row = [&](int rows_out) { return zero + dir * rows_out; };
    if (k == 1) {
        c.line(0, zero, w - 1, zero, kPointer);
    } else if (k >= 2 && k < VS_GREEN_POINTER_PICTURE) {
        const int h = pointer_rows(k);
        const int fall = (h * (w - 1) + kPointerPivot / 2) / kPointerPivot;
        c.line(0, row(h), w - 1, row(h - fall), kPointer);
        if (k >= VS_FIRST_LABELLED_PICTURE) {
            const std::string label = std::to_string(vs_label(k));
            const int near = row(h + 1), far = row(h + kLabelRows);
            const int top = std::min(near, far);
            c.box(0, top, w - 1, top + kLabelRows - 1, kCover);
            c.text_centred(label, (w - 1) / 2, top + 1, kLabel);
        }
    } else if (k >= VS_GREEN_POINTER_PICTURE) {
        c.line(0, row(kScaleHalf), w - 1, row(kScaleHalf - 1), k == VS_AMBER_POINTER_PICTURE ? kAmber : kPointer);
    }
    return c;
}

}  // namespace

std::vector<Picture> draw_pictures() {
    const VsiLayout l = vsi_layout();
    const int zero = l.down.y;  // the last row of the climb pictures, the first of the descent
    const int rows = zero - l.up.y + 1;
    if (l.up.picture_count != VS_PICTURE_COUNT || l.down.picture_count != VS_PICTURE_COUNT ||
        rows <= kScaleHalf || l.height - zero < rows ||
        pointer_rows(VS_GREEN_POINTER_PICTURE - 1) + kLabelRows >= rows)
        throw std::runtime_error("vertical speed layout: pointer pictures do not fit the strip");
    std::vector<Picture> out;
    out.push_back({l.background_id, strip(l.width, l.height, zero)});
    for (int k = 0; k < l.up.picture_count; ++k)
        out.push_back({l.up.id(k), pointer(l.width, rows, k, rows - 1, -1)});
    for (int k = 0; k < l.down.picture_count; ++k)
        out.push_back({l.down.id(k), pointer(l.width, rows, k, 0, +1)});
    return out;
}

}  // namespace art
