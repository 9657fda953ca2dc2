/*
 * Turns a dial's calibration points into a curve that can be drawn on. The constructor settles a
 * centre first and then stores each point as a value, an angle and a radius about it. Drawing goes
 * from value to angle (angle_of), from angle to radius (radius_at), then back to pixels. Angles
 * are in degrees, counterclockwise from the right, and fall as the scale advances, so the sine is
 * subtracted because y grows downwards.
 */
#include "dials.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace art {
namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;
constexpr double kStep = 0.5;  // degrees between samples: under a pixel at these radii

// Centre of the circle nearest the points (algebraic least squares; exact for three).
void fit_centre(const std::vector<DialPoint>& p, double& cx, double& cy) {
    // Solve for a, b, k in x^2 + y^2 = 2ax + 2by + k.
    double m[3][4] = {};
    // Sums the normal equations, one row (2x, 2y, 1) per point, so any number of points reduces to
    // a 3 by 3 system.
    for (const DialPoint& q : p) {
        const double row[3] = {2.0 * q.x, 2.0 * q.y, 1.0};
        const double rhs = double(q.x) * q.x + double(q.y) * q.y;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) m[i][j] += row[i] * row[j];
            m[i][3] += row[i] * rhs;
        }
    }
    for (int col = 0; col < 3; ++col) {
        int best = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::abs(m[r][col]) > std::abs(m[best][col])) best = r;
        std::swap(m[col], m[best]);
        // A vanishing pivot means no single circle fits, as with fewer than three distinct points;
        // dividing by it would give a meaningless centre.
        if (std::abs(m[col][col]) < 1e-9) throw std::runtime_error("dial points lie on a line");
        for (int r = 0; r < 3; ++r) {
            if (r == col) continue;
            const double f = m[r][col] / m[col][col];
            for (int j = col; j < 4; ++j) m[r][j] -= f * m[col][j];
        }
    }
    cx = m[0][3] / m[0][0];
    cy = m[1][3] / m[1][1];
}

}  // namespace

DialArc::DialArc(const std::vector<DialPoint>& points) {
    if (points.size() < 2) throw std::runtime_error("a dial needs two calibration points");
    if (points.size() == 2) {
        // Two points: the circle centred between them and below.
        cx_ = (points[0].x + points[1].x) / 2.0;
        // One pixel below the lower point puts both angles between 0 and 180: (10,50) and (90,50)
        // give centre (50,51) and about 178.6 and 1.4 degrees.
        cy_ = std::max(points[0].y, points[1].y) + 1.0;
    } else {
        fit_centre(points, cx_, cy_);
    }
    for (const DialPoint& p : points) {
        // atan2 jumps at 180 degrees: after a knot at -170, a raw 170 becomes -190 below.
        double a = std::atan2(-(p.y - cy_), p.x - cx_) / kDeg;
        if (!knots_.empty()) {  // the scale runs clockwise: each angle below the last
            while (a > knots_.back().angle) a -= 360.0;
            while (a <= knots_.back().angle - 360.0) a += 360.0;
        }
        // Each knot keeps its own distance, so a point off the fitted circle is still met.
        knots_.push_back({p.value, a, std::hypot(p.x - cx_, p.y - cy_)});
    }
}

// Values must rise along the knots; those outside the scale stop at its ends. With 0 at 180
// degrees and 100 at 0, 25 gives 135.
double DialArc::angle_of(double value) const {
    if (value <= knots_.front().value) return knots_.front().angle;
    for (size_t i = 1; i < knots_.size(); ++i) {
        const Knot &a = knots_[i - 1], &b = knots_[i];
        if (value <= b.value && b.value > a.value)
            return a.angle + (b.angle - a.angle) * (value - a.value) / (b.value - a.value);
    }
    return knots_.back().angle;
}

double DialArc::radius_at(double angle) const {
    if (angle >= knots_.front().angle) return knots_.front().radius;
    for (size_t i = 1; i < knots_.size(); ++i) {
        const Knot &a = knots_[i - 1], &b = knots_[i];
        // Here the angle is already below a's, so knots with equal angles never reach the
        // division.
        if (angle >= b.angle)
            return a.radius + (b.radius - a.radius) * (angle - a.angle) / (b.angle - a.angle);
    }
    return knots_.back().radius;
}

void DialArc::draw(Canvas& c, Rgb colour, double from_value, double to_value, int outward) const {
    const double a0 = angle_of(from_value), a1 = angle_of(to_value);
    // Sample every calibration angle exactly, so the arc meets each calibration pixel.
    std::vector<double> breaks{a0};
    for (const Knot& k : knots_)
        if (k.angle < a0 && k.angle > a1) breaks.push_back(k.angle);
    breaks.push_back(a1);
    for (int ring = 0; ring <= outward; ++ring) {
        int px = 0, py = 0;
        bool first = true;
        for (size_t b = 1; b < breaks.size(); ++b) {
            const double s0 = breaks[b - 1], s1 = breaks[b];
            // A span of 9.8 degrees takes 20 steps of 0.49.
            const int steps = std::max(1, static_cast<int>(std::ceil((s0 - s1) / kStep)));
            // Later spans skip step 0, which the span before drew as its end.
            for (int i = b == 1 ? 0 : 1; i <= steps; ++i) {
                const double a = i == steps ? s1 : s0 + (s1 - s0) * i / steps;
                const double r = radius_at(a) + ring;
                const int x = static_cast<int>(std::lround(cx_ + r * std::cos(a * kDeg)));
                const int y = static_cast<int>(std::lround(cy_ - r * std::sin(a * kDeg)));
                if (first) c.pixel(x, y, colour);
                else if (x != px || y != py) c.line(px, py, x, y, colour);
                first = false;
                px = x;
                py = y;
            }
        }
    }
}

// Starts one pixel inside the curve: radius 50 and length 3 colour radii 49, 48 and 47.
void DialArc::tick(Canvas& c, Rgb colour, double value, int length) const {
    const double a = angle_of(value), r = radius_at(a);
    for (int i = 1; i <= length; ++i)
        c.pixel(static_cast<int>(std::lround(cx_ + (r - i) * std::cos(a * kDeg))),
                static_cast<int>(std::lround(cy_ - (r - i) * std::sin(a * kDeg))), colour);
}

void DialArc::inner_point(double value, double inset, int& x, int& y) const {
    const double a = angle_of(value), r = radius_at(a) - inset;
    x = static_cast<int>(std::lround(cx_ + r * std::cos(a * kDeg)));
    y = static_cast<int>(std::lround(cy_ - r * std::sin(a * kDeg)));
}

}  // namespace art
