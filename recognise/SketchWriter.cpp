// What a recognised shape looks like outside the recogniser: the reply elements dravpeer --sketch
// reads, the outline the plug-in would draw, its cubics, and the JSON the sketch page shows.
#include <cmath>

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

}  // namespace

// The point where the ray at `angle` in the conic's frame meets the conic, in pixels: the
// plug-in cuts its quarter legs on these rays, so an ellipse's angle is polar, not eccentric.
Vec2 conicPoint(const Primitive& p, double angle) {
  const bool circle = p.kind == Kind::Circle || p.kind == Kind::CircularArc;
  const double a = circle ? p.radius : p.majorRadius;
  const double b = circle ? p.radius : p.minorRadius;
  const double c = std::cos(angle), s = std::sin(angle);
  // r(angle) of the ellipse x^2/a^2 + y^2/b^2 = 1 along the ray.
  const double r = a * b / std::sqrt(b * b * c * c + a * a * s * s);
  Posture m;
  p.posture(m);
  const double x = r * c, y = r * s;
  return {p.center.x + m[0][0] * x + m[0][1] * y, p.center.y + m[1][0] * x + m[1][1] * y};
}

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Line:
      return "line";
    case Kind::Circle:
      return "circle";
    case Kind::CircularArc:
      return "circular_arc";
    case Kind::Ellipse:
      return "ellipse";
    case Kind::EllipticArc:
      return "elliptic_arc";
    case Kind::OpenCurve:
      return "open_free_curve";
    case Kind::ClosedCurve:
      return "closed_free_curve";
  }
  return "";
}

void Primitive::posture(Posture& m) const {
  const double c = std::cos(tilt), s = std::sin(tilt);
  // Turning the frame over about its first axis negates its second and third axes.
  const double flip = mirrored ? -1.0 : 1.0;
  const double rows[4][4] = {
      {c, -s * flip, 0, 0}, {s, c * flip, 0, 0}, {0, 0, flip, 0}, {0, 0, 0, 1}};
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) m[r][col] = rows[r][col];
}

std::vector<Vec2> outline(const Primitive& p) {
  std::vector<Vec2> points;
  switch (p.kind) {
    case Kind::Line:
      points = {p.start, p.end};
      break;
    case Kind::Circle:
    case Kind::CircularArc:
    case Kind::Ellipse:
    case Kind::EllipticArc: {
      if (!(p.endAngle > p.startAngle)) break;  // the plug-in draws nothing either
      const double span = p.endAngle - p.startAngle;
      const int steps =
          std::max(2, static_cast<int>(std::ceil(span / kTwoPi * kOutlineStepsPerTurn)));
      for (int i = 0; i <= steps; ++i)
        points.push_back(conicPoint(p, p.startAngle + span * i / steps));
      break;
    }
    case Kind::OpenCurve:
    case Kind::ClosedCurve:
      for (size_t i = 0; i + 3 < p.controlPoints.size(); i += 4)
        for (int k = i == 0 ? 0 : 1; k <= kOutlineStepsPerCubic; ++k)
          points.push_back(cubicPoint(&p.controlPoints[i], double(k) / kOutlineStepsPerCubic));
      break;
  }
  return points;
}

zek::Stroke asReplyStroke(const Shape& shape) {
  auto point = [](Vec2 v) { return zek::Point(v.x, v.y, 0); };
  zek::Stroke stroke;
  for (const Primitive& p : shape.primitives) {
    zek::Matrix4 posture;
    if (p.isConic()) p.posture(posture);
    switch (p.kind) {
      case Kind::Line:
        stroke.primitives.push_back(zek::Line{point(p.start), point(p.end)});
        break;
      case Kind::Circle:
      case Kind::CircularArc:
        stroke.primitives.push_back(zek::Circle{point(p.center), p.radius, p.startAngle, p.endAngle,
                                                p.kind == Kind::CircularArc, posture});
        break;
      case Kind::Ellipse:
      case Kind::EllipticArc:
        stroke.primitives.push_back(zek::Ellipse{point(p.center), p.majorRadius, p.minorRadius,
                                                 p.startAngle, p.endAngle,
                                                 p.kind == Kind::EllipticArc, posture});
        break;
      case Kind::OpenCurve:
      case Kind::ClosedCurve: {
        zek::FreeCurve curve;
        curve.isClosed = p.kind == Kind::ClosedCurve;
        for (const Vec2& c : p.controlPoints) curve.controlPoints.push_back(point(c));
        stroke.primitives.push_back(std::move(curve));
        break;
      }
    }
  }
  return stroke;
}

std::string shapeElement(const Shape& shape) {
  std::string out;
  zek::appendShape(out, asReplyStroke(shape));
  return out;
}

std::string sketchDocument(const std::vector<Shape>& shapes) {
  zek::Strokes strokes;
  for (const Shape& shape : shapes) strokes.push_back(asReplyStroke(shape));
  return zek::sketchDocument(strokes);
}

std::vector<Vec2> cubics(const Primitive& p) {
  switch (p.kind) {
    case Kind::Line:
      return {p.start, p.end};
    case Kind::Circle:
    case Kind::CircularArc:
    case Kind::Ellipse:
    case Kind::EllipticArc:
      break;
    case Kind::OpenCurve:
    case Kind::ClosedCurve: {
      // Each cubic's start is the one before's end.
      std::vector<Vec2> points;
      for (size_t i = 0; i + 3 < p.controlPoints.size(); i += 4)
        points.insert(points.end(), p.controlPoints.begin() + static_cast<long>(i == 0 ? i : i + 1),
                      p.controlPoints.begin() + static_cast<long>(i + 4));
      return points;
    }
  }
  if (!(p.endAngle > p.startAngle)) return {};
  const bool circle = p.kind == Kind::Circle || p.kind == Kind::CircularArc;
  const double a = circle ? p.radius : p.majorRadius;
  const double b = circle ? p.radius : p.minorRadius;
  // The ray at polar angle θ meets the ellipse (a cos t, b sin t) at the eccentric angle t with
  // tan t = (a / b) tan θ; t stays within a quarter turn of θ, which picks its turn.
  auto eccentric = [a, b](double polar) {
    return polar +
           std::remainder(std::atan2(a * std::sin(polar), b * std::cos(polar)) - polar, kTwoPi);
  };
  const double t0 = eccentric(p.startAngle), t1 = eccentric(p.endAngle);
  const int pieces = std::max(1, static_cast<int>(std::ceil((t1 - t0) / (kTwoPi / 4) - 1e-9)));
  const double step = (t1 - t0) / pieces;
  // Each piece is the unit circle's arc with handles 4/3 tan(step / 4) long (Goldapp 1991),
  // stretched to the ellipse and placed by the conic's frame.
  const double handle = 4.0 / 3.0 * std::tan(step / 4);
  Posture m;
  p.posture(m);
  auto placed = [&](double u, double v) {
    return Vec2{p.center.x + m[0][0] * u + m[0][1] * v, p.center.y + m[1][0] * u + m[1][1] * v};
  };
  std::vector<Vec2> points;
  for (int i = 0; i <= pieces; ++i) {
    const double t = t0 + step * i, c = std::cos(t), s = std::sin(t);
    if (i > 0) points.push_back(placed(a * (c + handle * s), b * (s - handle * c)));
    points.push_back(placed(a * c, b * s));
    if (i < pieces) points.push_back(placed(a * (c - handle * s), b * (s + handle * c)));
  }
  return points;
}

nlohmann::json shapeJson(const Shape& shape) {
  auto rounded = [](double v) { return std::round(v * kPageDigits) / kPageDigits; };
  nlohmann::json primitives = nlohmann::json::array();
  for (const Primitive& p : shape.primitives) {
    nlohmann::json points = nlohmann::json::array();
    for (const Vec2& v : cubics(p)) points.push_back({rounded(v.x), rounded(v.y)});
    primitives.push_back({{"kind", kindName(p.kind)}, {"points", std::move(points)}});
  }
  return {{"primitives", std::move(primitives)}};
}

}  // namespace recognise
