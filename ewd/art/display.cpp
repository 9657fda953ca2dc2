// The engine and warning display's pictures: the background with both engines' dials and
// the labels, the needles, the REV symbol, the memos, and the flap/slat pictures with their
// lever labels.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "../rules.h"
#include "art/pictures.h"
#include "dials.h"
#include "fit.h"
#include "image/pixel_font.h"

namespace art {
namespace {

constexpr int kGap = 2;  // pixels between a label and the text box it names

// Red band at the top end of each dial, from the redline to the scale's end (rules.h).
constexpr double kN1Redline = EWD_N1_REDLINE;
constexpr double kEgtRedline = EWD_EGT_REDLINE;

const char kDegreeC[] = "\xB0" "C";

void frame_around(Canvas& c, const Box& b) {
    c.frame(b.x - 1, b.y - 1, b.right() + 1, b.bottom() + 1, kWhite);
}

// Top row at which a 5-row label lines up with the text drawn centred in box b.
int text_row(const Box& b) { return b.y + (b.h - image::pixel_font_height()) / 2; }

void n1_dial(Canvas& c, const Needle& n) {
    const DialArc arc(n.points);
    const double top = n.points.back().value;
    arc.draw(c, kWhite, n.points.front().value, kN1Redline);
    arc.draw(c, kRed, kN1Redline, top, 1);
    for (double v : {50.0, 100.0}) arc.tick(c, kWhite, v, 2);
    int x, y;
    arc.inner_point(50.0, 6.0, x, y);
    c.text_centred("5", x, y - 2, kWhite);
    arc.inner_point(100.0, 7.0, x, y);
    c.text_centred("10", x, y - 2, kWhite);
}

void egt_dial(Canvas& c, const Needle& n) {
    const DialArc arc(n.points);
    const double top = n.points.back().value;
    arc.draw(c, kWhite, n.points.front().value, kEgtRedline);
    arc.draw(c, kRed, kEgtRedline, top, 1);
    arc.tick(c, kWhite, (n.points.front().value + top) / 2, 2);
}

// A title with its unit below it, centred between two boxes of one row.
void middle_label(Canvas& c, const Box& left, const Box& right, const char* title,
                  const char* unit, int row) {
    const int cx = (left.right() + right.x) / 2;
    c.text_centred(title, cx, row, kWhite);
    c.text_centred(unit, cx, row + image::pixel_font_height() + 2, kCyan);
}

// Curved strokes either side of a middle label, bowing toward the engine values.
void flanking_strokes(Canvas& c, const Box& left, const Box& right, int top, int bottom) {
    const double mid = (top + bottom) / 2.0, half = (bottom - top) / 2.0;
    const double r = half / 0.7;
    c.arc(left.right() + 2 + r, mid, r, 135, 225, kWhite);
    c.arc(right.x - 2 - r, mid, r, -45, 45, kWhite);
}

Canvas background(const EwdLayout& l) {
    Canvas c(l.width, l.height);
    for (int e = 0; e < 2; ++e) {
        n1_dial(c, l.n1[e]);
        egt_dial(c, l.egt[e]);
        frame_around(c, l.n1_text[e]);
        frame_around(c, l.egt_text[e]);
    }
    middle_label(c, l.n1_text[0], l.n1_text[1], "N1", "%", l.n1_text[0].y);
    middle_label(c, l.egt_text[0], l.egt_text[1], "EGT", kDegreeC, l.egt_text[0].y);
    const int n2_row = text_row(l.n2_text[0]);
    const int ff_row = text_row(l.ff_text[0]);
    middle_label(c, l.n2_text[0], l.n2_text[1], "N2", "%", n2_row);
    middle_label(c, l.ff_text[0], l.ff_text[1], "F.F", "LBS/h", ff_row);
    flanking_strokes(c, l.n2_text[0], l.n2_text[1], n2_row, n2_row + 11);
    flanking_strokes(c, l.ff_text[0], l.ff_text[1], ff_row, ff_row + 11);

    // Thrust limit: FLX, underlined, before the value; its unit and the flexible
    // take-off temperature after it.
    const Box& t = l.thrust_limit_text;
    const int t_row = text_row(t);
    const int flx_x = t.x - kGap - image::pixel_text_width("FLX");
    c.text("FLX", flx_x, t_row, kCyan);
    c.line(flx_x, t_row + 6, t.x - kGap - 1, t_row + 6, kCyan);
    c.text("%", t.right() + kGap, t_row, kCyan);
    c.text(std::string("+42") + kDegreeC, t.right() + kGap + image::pixel_text_width("%") + 4, t_row,
           kCyan);

    // Fuel on board, in pounds.
    const Box& f = l.fob_text;
    const int f_row = text_row(f);
    c.text("FOB:", f.x - kGap - image::pixel_text_width("FOB:"), f_row, kWhite);
    c.text("LBS", f.right() + kGap, f_row, kCyan);

    // Dividing lines: engines from the right part, and the upper part from the memos.
    int engines_right = 0;
    for (int e = 0; e < 2; ++e)
        for (const Box& b : {l.n1_text[e], l.egt_text[e], l.n2_text[e], l.ff_text[e]})
            engines_right = std::max(engines_right, b.right());
    for (const DialPoint& p : l.n1[1].points) engines_right = std::max(engines_right, p.x);
    const int right_left = std::min({flx_x, f.x - kGap - image::pixel_text_width("FOB:"),
                                     l.flap_picture.x, l.apu.x, l.park_brake.x});
    const int divider_x = (engines_right + right_left) / 2;
    const int memo_top = std::min(l.apu.y, l.park_brake.y);
    const int upper_bottom = std::max(l.ff_text[0].bottom(), l.flap_picture.y + 34);
    const int divider_y = (upper_bottom + memo_top) / 2;
    c.line(divider_x, 2, divider_x, divider_y - 1, kWhite);
    c.line(2, divider_y, l.width - 3, divider_y, kWhite);
    return c;
}

// A needle: a green line along the top row from the origin pixel, reaching just past the
// dial's arc (a pixel beyond the calibration points' mean distance from the pivot).
Canvas needle(int width, int height, const Needle& n) {
    double sum = 0;
    for (const DialPoint& p : n.points) sum += std::hypot(p.x - n.x, p.y - n.y);
    const int length = std::min(width, static_cast<int>(std::lround(sum / n.points.size())) + 2);
    Canvas c(width, height);
    c.line(0, 0, length - 1, 0, kGreen);
    return c;
}

// The thrust-lever marker: a white ring on rows 2 to 5, columns 21 to 24.
Canvas thrust_lever_marker() {
    Canvas c(30, 8);
    c.line(22, 2, 23, 2, kWhite);
    c.line(22, 5, 23, 5, kWhite);
    c.line(21, 3, 21, 4, kWhite);
    c.line(24, 3, 24, 4, kWhite);
    return c;
}

Canvas rev_symbol() {
    Canvas c(17, 10);
    c.frame(0, 0, 16, 9, kGreen);
    c.text_centred("REV", 8, 2, kGreen);
    return c;
}

Canvas memo(int width, const char* text, Rgb colour) {
    Canvas c(width, image::pixel_font_height());
    if (image::pixel_text_width(text) > width) throw std::runtime_error(std::string("memo too wide: ") + text);
    c.text(text, 0, 0, colour);
    return c;
}

}  // namespace

std::vector<Picture> draw_flaps(const EwdLayout& layout);  // flaps.cpp

std::vector<Picture> draw_pictures() {
    const EwdLayout l = ewd_layout();
    std::vector<Picture> out;
    out.push_back({l.background_id, background(l)});
    out.push_back({l.n1[0].resource_id, needle(23, 8, l.n1[0])});
    out.push_back({l.egt[0].resource_id, needle(20, 8, l.egt[0])});
    out.push_back({l.tla[0].resource_id, thrust_lever_marker()});
    out.push_back({l.rev[0].resource_id, rev_symbol()});
    out.push_back({l.apu.id(EWD_APU_STARTING_PICTURE), memo(51, "APU STARTING", kCyan)});
    out.push_back({l.apu.id(EWD_APU_AVAIL_PICTURE), memo(38, "APU AVAIL", kGreen)});
    out.push_back({l.park_brake.id(EWD_PARK_BRAKE_PICTURE), memo(37, "PARK BRK", kGreen)});
    for (Picture& p : draw_flaps(l)) out.push_back(std::move(p));
    return out;
}

}  // namespace art
