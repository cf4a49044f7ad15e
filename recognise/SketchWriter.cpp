// What a shape looks like drawn: the outline the plug-in would draw, its cubics, the JSON the
// sketch page shows; and a primitive as the recogniser fitted it, as the shape library's value.
#include <algorithm>
#include <cmath>
#include <variant>

#include "Geometry.h"
#include "PageJson.h"
#include "ShapeWriter.h"

namespace recognise {
namespace {

// Outline points per full turn of a conic: 2 degrees apart, smooth on any canvas.
constexpr int kOutlineStepsPerTurn = 180;
// Outline points per cubic of a free curve.
constexpr int kOutlineStepsPerCubic = 24;
// The page is drawn in view pixels on a canvas of at most a few device pixels each: hundredths
// are finer than any screen, and keep the drawing's answers short.
constexpr double kPageDigits = 100.0;

Vec2 cubicPoint(const Vec2* q, double t) {
  const double u = 1 - t;
  const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
  return {b0 * q[0].x + b1 * q[1].x + b2 * q[2].x + b3 * q[3].x,
          b0 * q[0].y + b1 * q[1].y + b2 * q[2].y + b3 * q[3].y};
}

// A conic as its drawing needs it, whether fitted or a value: the same numbers either way.
struct Conic {
  Vec2 center;
  double a, b;  // radii along the frame's first and second axes
  double start, end;
  zek::Matrix4 posture;
};

Conic conicOf(const Fitted& p) {
  const bool circle = p.kind == Kind::Circle || p.kind == Kind::CircularArc;
  Conic c{p.center,
          circle ? p.radius : p.majorRadius,
          circle ? p.radius : p.minorRadius,
          p.startAngle,
          p.endAngle,
          {}};
  p.posture(c.posture);
  return c;
}

Vec2 placed(const Conic& c, double u, double v) {
  const zek::Matrix4& m = c.posture;
  return {c.center.x + m[0][0] * u + m[0][1] * v, c.center.y + m[1][0] * u + m[1][1] * v};
}

// The point where the ray at `angle` in the conic's frame meets the conic, in pixels: the
// plug-in cuts its quarter legs on these rays, so an ellipse's angle is polar, not eccentric.
Vec2 rayPoint(const Conic& c, double angle) {
  const double cs = std::cos(angle), sn = std::sin(angle);
  // r(angle) of the ellipse x^2/a^2 + y^2/b^2 = 1 along the ray.
  const double r = c.a * c.b / std::sqrt(c.b * c.b * cs * cs + c.a * c.a * sn * sn);
  return placed(c, r * cs, r * sn);
}

int conicSteps(double span) {
  return std::max(2, static_cast<int>(std::ceil(span / kTwoPi * kOutlineStepsPerTurn)));
}

std::vector<Vec2> conicOutline(const Conic& c) {
  std::vector<Vec2> points;
  if (!(c.end > c.start)) return points;  // the plug-in draws nothing either
  const double span = c.end - c.start;
  const int steps = conicSteps(span);
  points.reserve(size_t(steps) + 1);
  for (int i = 0; i <= steps; ++i) points.push_back(rayPoint(c, c.start + span * i / steps));
  return points;
}

std::vector<Vec2> curveOutline(const std::vector<Vec2>& controls) {
  std::vector<Vec2> points;
  for (size_t i = 0; i + 3 < controls.size(); i += 4)
    for (int k = i == 0 ? 0 : 1; k <= kOutlineStepsPerCubic; ++k)
      points.push_back(cubicPoint(&controls[i], double(k) / kOutlineStepsPerCubic));
  return points;
}

// Each cubic's start is the one before's end.
std::vector<Vec2> curveCubics(const std::vector<Vec2>& controls) {
  std::vector<Vec2> points;
  for (size_t i = 0; i + 3 < controls.size(); i += 4)
    points.insert(points.end(), controls.begin() + static_cast<long>(i == 0 ? i : i + 1),
                  controls.begin() + static_cast<long>(i + 4));
  return points;
}

std::vector<Vec2> conicCubics(const Conic& c) {
  if (!(c.end > c.start)) return {};
  const double a = c.a, b = c.b;
  // The ray at polar angle θ meets the ellipse (a cos t, b sin t) at the eccentric angle t with
  // tan t = (a / b) tan θ; t stays within a quarter turn of θ, which picks its turn.
  auto eccentric = [a, b](double polar) {
    return polar +
           std::remainder(std::atan2(a * std::sin(polar), b * std::cos(polar)) - polar, kTwoPi);
  };
  const double t0 = eccentric(c.start), t1 = eccentric(c.end);
  const int pieces = std::max(1, static_cast<int>(std::ceil((t1 - t0) / (kTwoPi / 4) - 1e-9)));
  const double step = (t1 - t0) / pieces;
  // Each piece is the unit circle's arc with handles 4/3 tan(step / 4) long (Goldapp 1991),
  // stretched to the ellipse and placed by the conic's frame.
  const double handle = 4.0 / 3.0 * std::tan(step / 4);
  std::vector<Vec2> points;
  for (int i = 0; i <= pieces; ++i) {
    const double t = t0 + step * i, cs = std::cos(t), sn = std::sin(t);
    if (i > 0) points.push_back(placed(c, a * (cs + handle * sn), b * (sn - handle * cs)));
    points.push_back(placed(c, a * cs, b * sn));
    if (i < pieces) points.push_back(placed(c, a * (cs - handle * sn), b * (sn + handle * cs)));
  }
  return points;
}

Vec2 flat(const zek::Point& p) {
  return {p.x, p.y};
}

std::vector<Vec2> flat(const std::vector<zek::Point>& points) {
  std::vector<Vec2> out;
  out.reserve(points.size());
  for (const zek::Point& p : points) out.push_back(flat(p));
  return out;
}

// What is drawn of a value: its line's ends, its conic, or its free curve's control points.
template <class OfLine, class OfConic, class OfCurve>
std::vector<Vec2> drawn(const zek::Primitive& primitive, OfLine ofLine, OfConic ofConic,
                        OfCurve ofCurve) {
  struct Visit {
    OfLine& ofLine;
    OfConic& ofConic;
    OfCurve& ofCurve;
    std::vector<Vec2> operator()(const zek::Line& l) const {
      return ofLine(flat(l.start), flat(l.end));
    }
    std::vector<Vec2> operator()(const zek::Circle& c) const {
      return ofConic(Conic{flat(c.center), c.radius, c.radius, c.start, c.end, c.posture});
    }
    std::vector<Vec2> operator()(const zek::Ellipse& e) const {
      return ofConic(
          Conic{flat(e.center), e.majorRadius, e.minorRadius, e.start, e.end, e.posture});
    }
    std::vector<Vec2> operator()(const zek::FreeCurve& f) const {
      return ofCurve(flat(f.controlPoints));
    }
  };
  return std::visit(Visit{ofLine, ofConic, ofCurve}, primitive);
}

std::vector<Vec2> ends(Vec2 a, Vec2 b) {
  return {a, b};
}

}  // namespace

Vec2 conicPoint(const Fitted& p, double angle) {
  return rayPoint(conicOf(p), angle);
}

void Fitted::posture(Posture& m) const {
  const double c = std::cos(tilt), s = std::sin(tilt);
  // Turning the frame over about its first axis negates its second and third axes.
  const double flip = mirrored ? -1.0 : 1.0;
  const double rows[4][4] = {
      {c, -s * flip, 0, 0}, {s, c * flip, 0, 0}, {0, 0, flip, 0}, {0, 0, 0, 1}};
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) m[r][col] = rows[r][col];
}

std::vector<Vec2> outline(const Fitted& p) {
  if (p.isConic()) return conicOutline(conicOf(p));
  if (p.kind == Kind::Line) return {p.start, p.end};
  return curveOutline(p.controlPoints);
}

OutlineEnds outlineEnds(const Fitted& p) {
  if (p.kind == Kind::Line) return {p.start, p.end, p.start, p.end};
  if (p.isConic()) {
    // conicOutline's points 0, 1, steps - 1 and steps.
    const Conic c = conicOf(p);
    const double span = c.end - c.start;
    const int steps = conicSteps(span);
    auto at = [&](int i) { return rayPoint(c, c.start + span * i / steps); };
    return {at(0), at(1), at(steps - 1), at(steps)};
  }
  // curveOutline's first two points, of the first cubic, and last two, of the last.
  const std::vector<Vec2>& q = p.controlPoints;
  const Vec2* lastCubic = &q[(q.size() / 4 - 1) * 4];
  return {cubicPoint(&q[0], 0.0), cubicPoint(&q[0], 1.0 / kOutlineStepsPerCubic),
          cubicPoint(lastCubic, double(kOutlineStepsPerCubic - 1) / kOutlineStepsPerCubic),
          cubicPoint(lastCubic, double(kOutlineStepsPerCubic) / kOutlineStepsPerCubic)};
}

std::vector<Vec2> outline(const zek::Primitive& primitive) {
  return drawn(primitive, ends, conicOutline, curveOutline);
}

std::vector<Vec2> cubics(const Fitted& p) {
  if (p.isConic()) return conicCubics(conicOf(p));
  if (p.kind == Kind::Line) return {p.start, p.end};
  return curveCubics(p.controlPoints);
}

std::vector<Vec2> cubics(const zek::Primitive& primitive) {
  return drawn(primitive, ends, conicCubics, curveCubics);
}

zek::Primitive valueOf(const Fitted& p) {
  auto point = [](Vec2 v) { return zek::Point(v.x, v.y, 0); };
  zek::Matrix4 posture;
  if (p.isConic()) p.posture(posture);
  switch (p.kind) {
    case Kind::Line:
      return zek::Line{point(p.start), point(p.end)};
    case Kind::Circle:
    case Kind::CircularArc:
      return zek::Circle{
          point(p.center), p.radius, p.startAngle, p.endAngle, p.kind == Kind::CircularArc,
          posture};
    case Kind::Ellipse:
    case Kind::EllipticArc:
      return zek::Ellipse{point(p.center), p.majorRadius, p.minorRadius,
                          p.startAngle,    p.endAngle,    p.kind == Kind::EllipticArc,
                          posture};
    case Kind::OpenCurve:
    case Kind::ClosedCurve:
      break;
  }
  zek::FreeCurve curve;
  curve.isClosed = p.kind == Kind::ClosedCurve;
  for (const Vec2& c : p.controlPoints) curve.controlPoints.push_back(point(c));
  return curve;
}

Kind kindOf(const zek::Primitive& primitive) {
  struct Of {
    Kind operator()(const zek::Line&) const { return Kind::Line; }
    Kind operator()(const zek::Circle& c) const {
      return c.isArc ? Kind::CircularArc : Kind::Circle;
    }
    Kind operator()(const zek::Ellipse& e) const {
      return e.isArc ? Kind::EllipticArc : Kind::Ellipse;
    }
    Kind operator()(const zek::FreeCurve& f) const {
      return f.isClosed ? Kind::ClosedCurve : Kind::OpenCurve;
    }
  };
  return std::visit(Of{}, primitive);
}

zek::Stroke valueOf(const Fit& fit) {
  zek::Stroke stroke;
  stroke.primitives.reserve(fit.primitives.size());
  for (const Fitted& p : fit.primitives) stroke.primitives.push_back(valueOf(p));
  return stroke;
}

nlohmann::json shapeJson(const zek::Stroke& shape) {
  auto rounded = [](double v) { return std::round(v * kPageDigits) / kPageDigits; };
  nlohmann::json primitives = nlohmann::json::array();
  for (const zek::Primitive& p : shape.primitives) {
    nlohmann::json points = nlohmann::json::array();
    for (const Vec2& v : cubics(p)) points.push_back({rounded(v.x), rounded(v.y)});
    primitives.push_back({{"kind", zek::elementName(p)}, {"points", std::move(points)}});
  }
  return {{"primitives", std::move(primitives)}};
}

}  // namespace recognise
