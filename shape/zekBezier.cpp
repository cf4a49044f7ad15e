#include "zekBezier.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace zek {

namespace {

// A leg's end point whose triangle with the ray has less than this absolute area, and less than a
// point one tolerance off the ray has, counts as lying on the ray: the leg is then kept or dropped
// whole, never cut. The area is r d / 2 for a point d off the ray, r the ray point's distance
// from the centre: alone, this bound would pass ends 2 / r off, many view pixels for an arc of a
// few model units seen at a high zoom.
constexpr double kOnRayArea = 1.0;

bool isFinite(const Point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Only the rotation block is read; the translation column plays no part in placing a conic.
bool isFiniteBlock(const Matrix4& m) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (!std::isfinite(m.m[r][c])) return false;
  return true;
}

// floor(value), or false when it does not fit an int (value must be finite). Held in 64 bits so
// that the turn arithmetic after it cannot overflow.
bool floorToInt(double value, int64_t* result) {
  const double f = std::floor(value);
  if (f < static_cast<double>(std::numeric_limits<int>::min()) ||
      f > static_cast<double>(std::numeric_limits<int>::max()))
    return false;
  *result = static_cast<int64_t>(f);
  return true;
}

// Quadrant 1..`highest` of an angle within its turn (an end on a whole turn reads 5). Rounding can
// put an angle that lies a hair from a turn boundary into quadrant 0 or 5; clamping moves it to the
// leg whose end it lies on, where the area test keeps or drops that leg whole, as it would have on
// the exact value.
int quadrantOf(double angleInTurn, int highest) {
  const double q = std::floor(angleInTurn / kHalfPi) + 1.0;
  return static_cast<int>(std::min(std::max(q, 1.0), static_cast<double>(highest)));
}

// The area r tolerance / 2 of the triangle of a point one tolerance off the ray, r the ray point's
// distance from the origin: a point whose triangle has less lies within a tolerance of the ray,
// whatever r is. Where that area is not positive and finite (a ray of no length, a tolerance of
// 0, negative, NaN or infinite) it bounds nothing, and infinity leaves the other bounds alone.
double areaOneToleranceOff(const Point& origin, const Point& rayPoint, double tolerance) {
  // sqrt rather than hypot: it rounds alike in every C library, so each build cuts alike.
  const double dx = rayPoint.x - origin.x;
  const double dy = rayPoint.y - origin.y;
  const double r = std::sqrt(dx * dx + dy * dy);
  const double area = r * tolerance / 2.0;
  if (area > 0.0 && std::isfinite(area)) return area;
  return std::numeric_limits<double>::infinity();
}

}  // namespace

// Line or conic to cubic control points; free curves already arrive as cubics.
void appendControlPoints(const Primitive& primitive, double tolerance, ControlPoints& out,
                         size_t maxPoints) {
  if (const auto* line = std::get_if<Line>(&primitive)) {
    out.insert(out.end(), {line->start, line->start, line->end, line->end});
  } else if (const auto* circle = std::get_if<Circle>(&primitive)) {
    appendArcControlPoints(circle->center, circle->radius, circle->radius, circle->start,
                           circle->end, circle->posture, tolerance, out);
  } else if (const auto* ellipse = std::get_if<Ellipse>(&primitive)) {
    appendArcControlPoints(ellipse->center, ellipse->majorRadius, ellipse->minorRadius,
                           ellipse->start, ellipse->end, ellipse->posture, tolerance, out);
  } else if (const auto* curve = std::get_if<FreeCurve>(&primitive)) {
    const std::vector<Point>& points = curve->controlPoints;
    out.insert(out.end(), points.begin(),
               points.begin() + static_cast<std::ptrdiff_t>(std::min(points.size(), maxPoints)));
  }
}

ControlPoints controlPointsOf(const Primitive& primitive, double tolerance) {
  ControlPoints points;
  appendControlPoints(primitive, tolerance, points);
  return points;
}

// A straight segment is the cubic whose handles sit on its end points: B(t) = (1-t)P + tQ.
ControlPoints lineControlPoints(const Point& start, const Point& end) {
  return ControlPoints{start, start, end, end};
}

ControlPoints arcControlPoints(const Point& center, double rx, double ry, double start, double end,
                               const Matrix4& posture, double tolerance) {
  ControlPoints points;
  appendArcControlPoints(center, rx, ry, start, end, posture, tolerance, points);
  return points;
}

// The arc from polar angle `start` to `end` of the ellipse x = rx cos u, y = ry sin u, built from
// quarter legs (turn j, quadrant i) on the ellipse's axes, the first and the last cut at the rays
// through (cos start, sin start) and (cos end, sin end), then placed by p' = R p + centre with R
// the posture's upper-left 3x3 block. An end on a whole turn closes the previous turn (quadrant 5:
// no cut at the end).
void appendArcControlPoints(const Point& center, double rx, double ry, double start, double end,
                            const Matrix4& posture, double tolerance, ControlPoints& out) {
  // Turn and quadrant numbers are integers: NaN or infinity has none, and converting it is
  // undefined behaviour.
  if (!isFinite(center) || !std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(start) ||
      !std::isfinite(end) || !isFiniteBlock(posture))
    return;
  if (end <= start) return;

  int64_t k0 = 0;
  int64_t k1 = 0;
  if (!floorToInt(start / kTwoPi, &k0) || !floorToInt(end / kTwoPi, &k1)) return;
  if (std::ceil(end / kTwoPi) == static_cast<double>(k1)) --k1;
  const int q0 = quadrantOf(start - static_cast<double>(k0) * kTwoPi, 4);
  const int q1 = quadrantOf(end - static_cast<double>(k1) * kTwoPi, 5);

  const int64_t legs = (k1 - k0) * 4 + std::min(q1, 4) - q0 + 1;
  if (legs > kMaxArcLegs) return;

  const size_t first = out.size();
  out.reserve(first + 4 * static_cast<size_t>(legs));
  const Point origin(0.0, 0.0, 0.0);
  const Point startRay(rx * std::cos(start), rx * std::sin(start), 0.0);
  const Point endRay(rx * std::cos(end), rx * std::sin(end), 0.0);
  for (int64_t j = k0; j <= k1; ++j) {
    const int firstQuadrant = j == k0 ? q0 : 1;
    const int lastQuadrant = j == k1 ? std::min(q1, 4) : 4;
    for (int i = firstQuadrant; i <= lastQuadrant; ++i) {
      std::optional<Leg> leg = quarterLeg(i, rx, ry);
      if (j == k0 && i == q0) leg = trimLeg(*leg, origin, startRay, false, tolerance);
      if (leg && j == k1 && i == q1) leg = trimLeg(*leg, origin, endRay, true, tolerance);
      if (leg) out.insert(out.end(), leg->begin(), leg->end());
    }
  }

  const auto& m = posture.m;
  for (size_t k = first; k < out.size(); ++k) {
    const Point p = out[k];
    out[k] = Point(m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + center.x,
                   m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + center.y,
                   m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + center.z);
  }
}

// Quarter of the ellipse in quadrant q, counterclockwise. For the unit circle, a cubic with
// handles at distance h = 4/3 tan(theta/4) along the tangents (Goldapp 1991) approximates an arc
// of theta; for theta = pi/2, h = 4(sqrt 2 - 1)/3 and the radial error is at most 2.7257e-4. The
// ellipse's leg is that cubic scaled by (rx, ry), so the same bound holds relative to the axes.
Leg quarterLeg(int quadrant, double rx, double ry) {
  assert(quadrant >= 1 && quadrant <= 4);
  const double k = kQuarterHandle;
  Leg leg{Point(rx, 0.0, 0.0), Point(rx, k * ry, 0.0), Point(k * rx, ry, 0.0), Point(0.0, ry, 0.0)};
  const bool flipX = quadrant == 2 || quadrant == 3;
  const bool flipY = quadrant == 3 || quadrant == 4;
  for (Point& p : leg) {
    if (flipX) p.x = -p.x;
    if (flipY) p.y = -p.y;
  }
  // A mirror in one axis runs the leg clockwise; reversing restores counterclockwise order.
  if (quadrant == 2 || quadrant == 4) std::reverse(leg.begin(), leg.end());
  return leg;
}

// The part of the cubic abcd before (keepBefore) or after its crossing with the line O S.
// The crossing is found by bisection on t with the sign of A(B(t)) = area(O, B(t), S), which is
// positive while the ray still lies counterclockwise ahead. It stops once |A| is below the
// tolerance and below the area of a point one tolerance off, so the cut lies within a tolerance
// of the ray however short the radius.
std::optional<Leg> trimLeg(const Leg& leg, const Point& origin, const Point& rayPoint,
                           bool keepBefore, double tolerance) {
  const auto area = [&](const Point& p) { return triangleArea(origin, p, rayPoint); };
  const double toleranceOff = areaOneToleranceOff(origin, rayPoint, tolerance);
  const double onRayArea = std::min(kOnRayArea, toleranceOff);
  const double cutArea = std::min(tolerance, toleranceOff);

  if (std::fabs(area(leg.front())) < onRayArea) {
    if (keepBefore) return std::nullopt;
    return leg;
  }
  if (std::fabs(area(leg.back())) < onRayArea) {
    if (keepBefore) return leg;
    return std::nullopt;
  }

  double t0 = 0.0;
  double t1 = 1.0;
  double tm = 0.5;
  for (int step = 0; step < kMaxTrimSteps; ++step) {
    tm = (t0 + t1) / 2.0;
    // Once the midpoint falls on an end, halving has reached the spacing of doubles.
    if (tm <= t0 || tm >= t1) break;
    const Point spEval = curvePoint(leg, tm);
    const double a = area(spEval);
    if (std::fabs(a) < cutArea) break;
    if (a > 0.0)
      t0 = tm;
    else
      t1 = tm;
  }

  Leg before;
  Leg after;
  splitCubic(leg, tm, before, after);
  return keepBefore ? before : after;
}

// B(t) of one cubic: the blends of deCasteljau in the same order, so the very same point, without
// keeping the levels.
Point curvePoint(const Leg& p, double t) {
  const Point ab = interpolate(p[0], p[1], t);
  const Point bc = interpolate(p[1], p[2], t);
  const Point cd = interpolate(p[2], p[3], t);
  return interpolate(interpolate(ab, bc, t), interpolate(bc, cd, t), t);
}

Point curvePoint(const Point (&p)[4], double t) {
  return curvePoint(Leg{p[0], p[1], p[2], p[3]}, t);
}

// Splitting at t gives the two halves (a, ab, abc, abcd) and (abcd, bcd, cd, d), the blends of
// deCasteljau's levels in its order.
void splitCubic(const Leg& p, double t, Leg& before, Leg& after) {
  const Point ab = interpolate(p[0], p[1], t);
  const Point bc = interpolate(p[1], p[2], t);
  const Point cd = interpolate(p[2], p[3], t);
  const Point abc = interpolate(ab, bc, t);
  const Point bcd = interpolate(bc, cd, t);
  const Point abcd = interpolate(abc, bcd, t);
  before = Leg{p[0], ab, abc, abcd};
  after = Leg{abcd, bcd, cd, p[3]};
}

// de Casteljau's triangle: level 0 is the control polygon, level k+1 blends each neighbouring
// pair of level k as (1-t)P + tQ; the single point of the last level is B(t).
std::vector<std::vector<Point>> deCasteljau(const ControlPoints& points, double t) {
  std::vector<std::vector<Point>> levels;
  levels.reserve(points.empty() ? 1 : points.size());
  levels.emplace_back(points.begin(), points.end());
  while (levels.back().size() > 1) {
    const std::vector<Point>& previous = levels.back();
    std::vector<Point> next;
    next.reserve(previous.size() - 1);
    for (size_t i = 0; i + 1 < previous.size(); ++i)
      next.push_back(interpolate(previous[i], previous[i + 1], t));
    levels.push_back(std::move(next));
  }
  return levels;
}

// Signed area of the triangle o p s in the xy plane: ((p - o) x (s - o)) / 2, positive when s
// lies counterclockwise of p as seen from o. Written out as the shoelace sum.
double triangleArea(const Point& o, const Point& p, const Point& s) {
  return (o.x * p.y + p.x * s.y + s.x * o.y - p.x * o.y - p.y * s.x - o.x * s.y) / 2.0;
}

// (1 - t) a + t b in each coordinate.
Point interpolate(const Point& a, const Point& b, double t) {
  return Point((1.0 - t) * a.x + t * b.x, (1.0 - t) * a.y + t * b.y, (1.0 - t) * a.z + t * b.z);
}

}  // namespace zek
