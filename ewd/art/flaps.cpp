// The flap/slat pictures (57 x 35): the FLAP title and fuselage symbol, the slats running
// out to the lower left and the flaps to the lower right along their scales, and the lever
// labels drawn over them in cyan while the surfaces travel.
#include <cmath>
#include <stdexcept>
#include <string>

#include "../rules.h"
#include "art/pictures.h"
#include "fit.h"
#include "image/pixel_font.h"

namespace art {
namespace {

constexpr int kWidth = 57, kHeight = 35;

// Where the settled-position label stands; the label pictures cover this box.
constexpr int kLabelLeft = 18, kLabelRight = 35, kLabelWideRight = 36;
constexpr int kLabelTop = 24, kLabelBottom = 30;
constexpr int kLabelCentre = 26;

// The fuselage symbol and the two scales: a surface at position p (0 retracted) lies at
// root + p * step; the slats have three positions, the flaps four.
struct Scale {
    double root_x, root_y, step_x, step_y;
    int positions;
    int letter_x, letter_y;
    char letter;
};
constexpr int kMarkBelow = 3;  // scale dots lie this many rows below the surface line
constexpr Scale kSlats{21, 11, -5.5, 2.2, 3, 0, 11, 'S'};
constexpr Scale kFlaps{33, 11, 5.0, 2.4, 4, 54, 14, 'F'};

// The lever's settings (rules.h): each one's label, its slat and flap positions and the
// picture that shows it settled.
constexpr const EwdFlapSetting* kSettings = EWD_FLAP_SETTINGS;
constexpr size_t kSettingCount = EWD_FLAP_SETTING_COUNT;

int round_px(double v) { return static_cast<int>(std::lround(v)); }

void point_on(const Scale& s, double p, int& x, int& y) {
    x = round_px(s.root_x + p * s.step_x);
    y = round_px(s.root_y + p * s.step_y);
}

// The surfaces' positions in picture k: between two settled pictures they move evenly.
void positions(int k, double& slats, double& flaps) {
    for (size_t i = 1; i < kSettingCount; ++i) {
        const EwdFlapSetting &a = kSettings[i - 1], &b = kSettings[i];
        if (k <= b.settled_picture) {
            const double t = double(k - a.settled_picture) / (b.settled_picture - a.settled_picture);
            slats = a.slats + (b.slats - a.slats) * t;
            flaps = a.flaps + (b.flaps - a.flaps) * t;
            return;
        }
    }
    slats = kSettings[kSettingCount - 1].slats;
    flaps = kSettings[kSettingCount - 1].flaps;
}

void fuselage(Canvas& c) {
    c.text_centred("FLAP", kLabelCentre + 1, 0, kWhite);
    // A wing root seen from the side: flat top, rounded leading edge, tapering trailing edge.
    c.line(kSlats.root_x + 2, 8, kFlaps.root_x - 3, 8, kWhite);
    c.line(kSlats.root_x + 1, 9, kFlaps.root_x - 1, 9, kWhite);
    c.line(kSlats.root_x + 1, 10, kFlaps.root_x, 10, kWhite);
    c.line(kSlats.root_x + 2, 11, kFlaps.root_x - 1, 11, kWhite);
}

// A surface: a green line from its root out to position p, two pixels thick, the stub by
// the fuselage when retracted.
void surface(Canvas& c, const Scale& s, double p) {
    int x0, y0, x1, y1;
    const double dir = s.step_x < 0 ? -1 : 1;
    point_on(s, 0, x0, y0);
    point_on(s, p, x1, y1);
    if (p < 0.35) x1 = x0 + round_px(dir * 2);  // retracted: a short stub
    c.line(x0, y0, x1, y1, kGreen);
    c.line(x0, y0 + 1, x1, y1 + 1, kGreen);
}

void scale_marks(Canvas& c, const Scale& s) {
    for (int p = 1; p <= s.positions; ++p) {
        int x, y;
        point_on(s, p, x, y);
        c.pixel(x, y + kMarkBelow, kWhite);
    }
    const char letter[2] = {s.letter, 0};
    c.text(letter, s.letter_x, s.letter_y, kWhite);
}

Canvas flap_picture(int k) {
    Canvas c(kWidth, kHeight);
    fuselage(c);
    double slats, flaps;
    positions(k, slats, flaps);
    if (k > 0) {
        scale_marks(c, kSlats);
        scale_marks(c, kFlaps);
    }
    surface(c, kSlats, slats);
    surface(c, kFlaps, flaps);
    for (size_t i = 0; i < kSettingCount; ++i)
        if (k == kSettings[i].settled_picture && k > 0)
            c.text_centred(kSettings[i].label, kLabelCentre, kLabelTop + 1, kGreen);
    return c;
}

// A target marker: a small cyan arrowhead on the scale at the target position, pointing the
// way the surface travels (outward while extending, inward while retracting).
void target(Canvas& c, const Scale& s, double p, bool extending) {
    int x, y;
    point_on(s, p, x, y);
    y += kMarkBelow;
    const bool points_left = (s.step_x < 0) == extending;
    const int tip = points_left ? x - 1 : x + 1, back = points_left ? x + 1 : x - 1;
    c.pixel(tip, y, kCyan);
    c.line(x, y - 1, x, y + 1, kCyan);
    c.line(back, y - 2, back, y + 2, kCyan);
}

// Label picture k: the setting whose label it shows (rules.h), reached by extending or by
// retracting. The picture the callback never selects shows UP, as UP's own does.
struct LabelPicture {
    const EwdFlapSetting* setting;
    bool extending;
};
LabelPicture label_of(int k) {
    if (k == EWD_FLAP_UNUSED_LABEL) k = kSettings[0].retracting_label;
    for (size_t i = 0; i < kSettingCount; ++i) {
        if (kSettings[i].extending_label == k) return {&kSettings[i], true};
        if (kSettings[i].retracting_label == k) return {&kSettings[i], false};
    }
    throw std::runtime_error("flap label picture " + std::to_string(k) + " names no lever setting");
}

Canvas label_picture(int k) {
    Canvas c(kWidth, kHeight);
    const LabelPicture lp = label_of(k);
    const EwdFlapSetting& s = *lp.setting;
    const int right = s.label == std::string("2") ? kLabelWideRight : kLabelRight;
    c.box(kLabelLeft, kLabelTop, right, kLabelBottom, kCover);
    c.text_centred(s.label, kLabelCentre, kLabelTop + 1, kCyan);
    // No outward arrow for a surface that stays retracted (the flaps while extending to 1).
    if (s.slats > 0 || !lp.extending) target(c, kSlats, s.slats, lp.extending);
    if (s.flaps > 0 || !lp.extending) target(c, kFlaps, s.flaps, lp.extending);
    return c;
}

}  // namespace

std::vector<Picture> draw_flaps(const EwdLayout& l) {
    if (l.flap_picture.picture_count != EWD_FLAP_PICTURE_COUNT || l.flap_label.picture_count != EWD_FLAP_LABEL_COUNT)
        throw std::runtime_error("flap layout: the picture counts of the records differ from rules.h");
    std::vector<Picture> out;
    for (int k = 0; k < l.flap_picture.picture_count; ++k)
        out.push_back({l.flap_picture.id(k), flap_picture(k)});
    for (int k = 0; k < l.flap_label.picture_count; ++k)
        out.push_back({l.flap_label.id(k), label_picture(k)});
    return out;
}

}  // namespace art
