// The sketch model: recognised primitives, the stroke that owns them, and the strokes of one reply.
#pragma once

#include <cstdint>
#include <list>

#include "zekGeometry.h"

namespace zek {

// Kind codes carried in PrimInfo::type.
enum PrimKind : int32_t { kPrimLine = 0, kPrimCircle = 1, kPrimEllipse = 2, kPrimFreeCurve = 3 };

// Base of all primitives. The destructor is the only virtual operation: code that needs a
// primitive's own fields switches on `type` and downcasts.
struct PrimInfo {
  int32_t type;

  explicit PrimInfo(int32_t kind) : type(kind) {}
  PrimInfo(const PrimInfo&) = default;
  PrimInfo& operator=(const PrimInfo&) = default;
  virtual ~PrimInfo() = default;
};

// A straight segment.
struct PrimL : PrimInfo {
  Point start;
  Point end;

  PrimL() : PrimInfo(kPrimLine) {}
  PrimL(const Point& start_, const Point& end_) : PrimInfo(kPrimLine), start(start_), end(end_) {}
};

// A circle, or its arc between two angles (radians, counter-clockwise in the local plane).
struct PrimC : PrimInfo {
  Point center;
  double radius = 0.0;
  double start = 0.0;
  double end = 0.0;
  bool isArc = false;
  Matrix4 posture;

  PrimC() : PrimInfo(kPrimCircle) {}
  PrimC(const Point& center_, double radius_, double start_, double end_, bool isArc_,
        const Matrix4& posture_)
      : PrimInfo(kPrimCircle),
        center(center_),
        radius(radius_),
        start(start_),
        end(end_),
        isArc(isArc_),
        posture(posture_) {}
};

// An ellipse, or its arc between two angles.
struct PrimE : PrimInfo {
  Point center;
  double majorRadius = 0.0;
  double minorRadius = 0.0;
  double start = 0.0;
  double end = 0.0;
  bool isArc = false;
  Matrix4 posture;

  PrimE() : PrimInfo(kPrimEllipse) {}
  PrimE(const Point& center_, double majorRadius_, double minorRadius_, double start_, double end_,
        bool isArc_, const Matrix4& posture_)
      : PrimInfo(kPrimEllipse),
        center(center_),
        majorRadius(majorRadius_),
        minorRadius(minorRadius_),
        start(start_),
        end(end_),
        isArc(isArc_),
        posture(posture_) {}
};

// A free curve given as the control points of its cubic Bezier segments.
struct PrimF : PrimInfo {
  std::list<Point> lstPoints;
  bool isClosed = false;

  PrimF() : PrimInfo(kPrimFreeCurve) {}
  PrimF(const std::list<Point>& points, bool isClosed_)
      : PrimInfo(kPrimFreeCurve), lstPoints(points), isClosed(isClosed_) {}
};

// One stroke: owns every primitive its list points to.
struct StrokeInfo {
  std::list<PrimInfo*> lstPrims;

  StrokeInfo() = default;
  StrokeInfo(const StrokeInfo& other);             // deep copy
  StrokeInfo& operator=(const StrokeInfo& other);  // deletes own primitives, then deep-copies
  StrokeInfo(StrokeInfo&& other) noexcept;         // takes the primitives over
  StrokeInfo& operator=(StrokeInfo&& other) noexcept;
  ~StrokeInfo();

  // Deletes every primitive and empties the list.
  void clear();
};

// The strokes of one reply, held by value.
using StrokeList = std::list<StrokeInfo>;

// A new primitive of the same kind with equal fields, or null for an unknown kind code.
PrimInfo* clonePrim(const PrimInfo& prim);

}  // namespace zek
