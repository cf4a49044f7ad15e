// The sketch model: the primitives recognised in one stroke, the stroke that holds them, and the
// strokes of one reply. Plain values: copying a stroke copies everything it holds, and nothing is
// shared or owned through a pointer.
#pragma once

#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include "zekGeometry.h"

namespace zek {

// A straight segment, model space.
struct Line {
  Point start;
  Point end;
};

// A circle, or its arc between two angles (radians, counter-clockwise in the local plane from its
// first axis, not normalised). The posture orients the local plane in model space.
struct Circle {
  Point center;
  double radius = 0.0;
  double start = 0.0;
  double end = 0.0;
  bool isArc = false;
  Matrix4 posture;
};

// An ellipse, or its arc between two angles; the radii lie along the local first and second axes.
struct Ellipse {
  Point center;
  double majorRadius = 0.0;
  double minorRadius = 0.0;
  double start = 0.0;
  double end = 0.0;
  bool isArc = false;
  Matrix4 posture;
};

// A free curve given as the control points of its cubic Bezier segments, four a segment, model
// space, as the reply delivers them.
struct FreeCurve {
  std::vector<Point> controlPoints;
  bool isClosed = false;
};

using Primitive = std::variant<Line, Circle, Ellipse, FreeCurve>;

// The exchange's kind codes, which are the kinds' places in Primitive (Primitive::index()).
enum PrimitiveKind : int32_t { kLine = 0, kCircle = 1, kEllipse = 2, kFreeCurve = 3 };
static_assert(std::is_same_v<std::variant_alternative_t<kLine, Primitive>, Line> &&
                  std::is_same_v<std::variant_alternative_t<kCircle, Primitive>, Circle> &&
                  std::is_same_v<std::variant_alternative_t<kEllipse, Primitive>, Ellipse> &&
                  std::is_same_v<std::variant_alternative_t<kFreeCurve, Primitive>, FreeCurve>,
              "a primitive's index is its kind code");

// The primitives recognised for one shape, in order.
struct Stroke {
  std::vector<Primitive> primitives;
};

// The strokes of one reply, in order.
using Strokes = std::vector<Stroke>;

}  // namespace zek
