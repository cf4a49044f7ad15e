// Primitives to cubic Bezier control points: lines as one degenerate cubic, conics as
// quarter-ellipse legs trimmed at the arc's ends, free curves passed through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "zekGeometry.h"
#include "zekStroke.h"

namespace zek {

// Control points, each group of four one cubic segment (start, handle, handle, end).
using ControlPoints = std::vector<Point>;
// One cubic segment.
using Leg = std::array<Point, 4>;

// Handle length of the cubic that approximates the unit quarter circle, 4 (sqrt 2 - 1) / 3
// (Goldapp 1991): the double that the expression gives.
constexpr double kQuarterHandle = 0.5522847498307936;

// Most quarter legs one conic may walk: 1024 full turns, far beyond any drawing (a real circle
// needs 4 or 5). A longer span is refused whole, so that a corrupt angle can neither exhaust
// memory nor bury the document under thousands of coincident segments.
constexpr int kMaxArcLegs = 4096;

// Most halvings of a leg's parameter interval while looking for the cut. Beyond 64 steps the
// interval is below the spacing of doubles near 1, so the search can gain nothing more; the
// bound ends it when the tolerance is 0, negative or NaN, or cannot be met in double precision.
constexpr int kMaxTrimSteps = 64;

// Appends the primitive's control points to `out`: at most `maxPoints` of a free curve's (a line
// or a conic is bounded by itself).
void appendControlPoints(const Primitive& primitive, double tolerance, ControlPoints& out,
                         size_t maxPoints = SIZE_MAX);
ControlPoints controlPointsOf(const Primitive& primitive, double tolerance);
ControlPoints lineControlPoints(const Point& start, const Point& end);
void appendArcControlPoints(const Point& center, double rx, double ry, double start, double end,
                            const Matrix4& posture, double tolerance, ControlPoints& out);
ControlPoints arcControlPoints(const Point& center, double rx, double ry, double start, double end,
                               const Matrix4& posture, double tolerance);
// The quarter of the ellipse in quadrant 1 to 4.
Leg quarterLeg(int quadrant, double rx, double ry);
// The part of the leg before (keepBefore) or after its crossing with the ray; the whole leg or
// nothing when an end lies on the ray. For a positive, finite tolerance, an end taken as on the
// ray lies within `tolerance` of it, and so does a cut, or as near as doubles allow.
std::optional<Leg> trimLeg(const Leg& leg, const Point& origin, const Point& rayPoint,
                           bool keepBefore, double tolerance);
// de Casteljau's levels of any number of points; level k + 1 has one point fewer than level k.
std::vector<std::vector<Point>> deCasteljau(const ControlPoints& points, double t);
// The cubic split at t into the part before, (a, ab, abc, abcd), and the part after,
// (abcd, bcd, cd, d): deCasteljau's first and last points of each level, to the bit.
void splitCubic(const Leg& p, double t, Leg& before, Leg& after);
// The single point of deCasteljau's last level for a four-point cubic.
Point curvePoint(const Point (&p)[4], double t);
Point curvePoint(const Leg& p, double t);
double triangleArea(const Point& o, const Point& p, const Point& s);
Point interpolate(const Point& a, const Point& b, double t);

}  // namespace zek
