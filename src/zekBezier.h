// Primitives to cubic Bezier control points: lines as one degenerate cubic, conics as
// quarter-ellipse legs trimmed at the arc's ends, free curves passed through.
#pragma once

#include <list>
#include <vector>

#include "zekGeometry.h"
#include "zekPrim.h"

namespace zek {

// Control points, each group of four one cubic segment (start, handle, handle, end).
using ControlPoints = std::list<Point>;

ControlPoints controlPointsOf(const PrimInfo* primitive, double tolerance);
ControlPoints lineControlPoints(const Point& start, const Point& end);
ControlPoints arcControlPoints(const Point& center, double rx, double ry, double start, double end,
                               const Matrix4& posture, double tolerance);
ControlPoints quarterLeg(int quadrant, double rx, double ry);
ControlPoints trimLeg(const ControlPoints& leg, const Point& origin, const Point& rayPoint,
                      bool keepBefore, double tolerance);
std::vector<std::vector<Point>> deCasteljau(const ControlPoints& points, double t);
double triangleArea(const Point& o, const Point& p, const Point& s);
Point interpolate(const Point& a, const Point& b, double t);

}  // namespace zek
