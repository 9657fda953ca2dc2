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

constexpr Rgb kScale{81, 81, 81};
constexpr Rgb kMark{203, 203, 203};
constexpr Rgb kPointer{60, 252, 60};
constexpr Rgb kLabel{55, 231, 55};
constexpr Rgb kAmber{224, 112, 0};

constexpr int kScaleHalf = 49;  // the scale reaches 49 rows either side of the zero row
constexpr int kFullHalf = 29;   // and has the strip's full width within 29 rows of it

// Marks by rows from the zero row (2 rows = 83 ft/min up to 1000 ft/min): the zero, 1000 and
// 2000 ft/min marks are 3 pixels long, the 500, 1500 and 2500 ones 2.
struct Mark {
    int rows, length;
};
constexpr Mark kMarks[] = {{0, 3}, {12, 2}, {24, 3}, {30, 2}, {36, 3}, {42, 2}};

// Lower edge of the rate band of pictures 3 to 25, ft/min; the label is its hundreds,
// halves going up.
constexpr int kBandEdges[] = {166,  250,  333,  417,  500,  583,  666,  750,  833,  916,  1000, 1166,
                              1333, 1500, 1666, 1833, 2000, 2166, 2333, 2500, 2666, 2833, 3000};
constexpr int kFirstLabelled = 3;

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
        c.box(0, zero - m.rows, m.length - 1, zero - m.rows, kMark);
        c.box(0, zero + m.rows, m.length - 1, zero + m.rows, kMark);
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
    } else if (k >= 2 && k <= 25) {
        const int h = 2 * (k - 1);
        const int fall = (h * (w - 1) + kPointerPivot / 2) / kPointerPivot;
        c.line(0, row(h), w - 1, row(h - fall), kPointer);
        if (k >= kFirstLabelled) {
            const std::string label = std::to_string((kBandEdges[k - kFirstLabelled] + 50) / 100);
            const int near = row(h + 1), far = row(h + kLabelRows);
            const int top = std::min(near, far);
            c.box(0, top, w - 1, top + kLabelRows - 1, kCover);
            c.text_centred(label, (w - 1) / 2, top + 1, kLabel);
        }
    } else if (k >= 26) {
        c.line(0, row(kScaleHalf), w - 1, row(kScaleHalf - 1), k == 26 ? kPointer : kAmber);
    }
    return c;
}

}  // namespace

std::vector<Picture> draw_pictures() {
    const VsiLayout l = vsi_layout();
    const int zero = l.down.y;  // the last row of the climb pictures, the first of the descent
    const int rows = zero - l.up.y + 1;
    if (l.up.picture_count != 28 || l.down.picture_count != 28 || rows <= kScaleHalf ||
        l.height - zero < rows)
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
