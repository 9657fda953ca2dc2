// The engine dials of the engine and warning display: an arc that passes through every
// calibration point of the dial's needle, so that the needle, which the host turns between
// those points, always points at the arc where its value lies.
#pragma once

#include <vector>

#include "art/canvas.h"
#include "art/elements.h"

namespace art {

class DialArc {
public:
    // Throws std::runtime_error for fewer than two points.
    explicit DialArc(const std::vector<DialPoint>& points);

    // The arc from the first calibration point to the last, in `colour`; `outward` more
    // pixels drawn just outside it (a band).
    void draw(Canvas& c, Rgb colour, double from_value, double to_value, int outward = 0) const;
    // A tick of `length` pixels reaching inward from the arc at `value`.
    void tick(Canvas& c, Rgb colour, double value, int length) const;
    // The point `inset` pixels inside the arc at `value` (for the scale figures).
    void inner_point(double value, double inset, int& x, int& y) const;

private:
    double angle_of(double value) const;   // degrees, decreasing along the scale
    double radius_at(double angle) const;

    double cx_ = 0, cy_ = 0;  // centre of the circle that best fits the points
    struct Knot {
        double value, angle, radius;
    };
    std::vector<Knot> knots_;
};

}  // namespace art
