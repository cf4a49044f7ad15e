// Mapping a sketch onto the document: one visit per primitive kind.
#include "ViewMapping.h"

#include <cmath>

#include "ShapeWriter.h"

namespace zek {
namespace {

// An infinity fails as well, since its magnitude exceeds kMaxSketchNumber.
bool within(double value) {
  return std::fabs(value) <= kMaxSketchNumber;  // false for NaN too
}

bool within(const Point& p) {
  return within(p.x) && within(p.y) && within(p.z);
}

bool within(const Matrix4& m) {
  for (const auto& row : m.m)
    for (double v : row)
      if (!within(v)) return false;
  return true;
}

// Which of a primitive's numbers is out of bounds, or null.
struct OutOfBounds {
  // The start is tested first, so a line whose start and end are both out of bounds is reported by
  // its start.
  const char* operator()(const Line& l) const {
    return within(l.start) ? within(l.end) ? nullptr : "a line's end" : "a line's start";
  }
  const char* operator()(const Circle& c) const {
    if (!within(c.center)) return "a circle's centre";
    if (!within(c.radius)) return "a circle's radius";
    if (!within(c.start) || !within(c.end)) return "a circle's angles";
    return within(c.posture) ? nullptr : "a circle's posture";
  }
  const char* operator()(const Ellipse& e) const {
    if (!within(e.center)) return "an ellipse's centre";
    if (!within(e.majorRadius) || !within(e.minorRadius)) return "an ellipse's radii";
    if (!within(e.start) || !within(e.end)) return "an ellipse's angles";
    return within(e.posture) ? nullptr : "an ellipse's posture";
  }
  const char* operator()(const FreeCurve& f) const {
    for (const Point& p : f.controlPoints)
      if (!within(p)) return "a curve's control point";
    return nullptr;
  }
};

// Primitives are taken by value, so each visit edits a copy and the stroke passed to
// mapThroughView is left as it was.
struct Mapper {
  const Matrix4& m;

  Primitive operator()(Line l) const {
    l.start = m.apply(l.start);
    l.end = m.apply(l.end);
    return l;
  }
  Primitive operator()(Circle c) const {
    c.center = m.apply(c.center);
    // Only the first matrix entry scales the radius: a 40-pixel radius with m00 = 0.25 becomes 10.
    c.radius *= m.m[0][0];
    return c;
  }
  Primitive operator()(Ellipse e) const {
    e.center = m.apply(e.center);
    e.majorRadius *= m.m[0][0];
    e.minorRadius *= m.m[0][0];
    return e;
  }
  Primitive operator()(FreeCurve f) const {
    for (Point& p : f.controlPoints) p = m.apply(p);
    return f;
  }
};

}  // namespace

// Stops at the first primitive out of bounds, so the message names only that one; on success
// `error` is not touched.
bool withinSketchBounds(const Stroke& stroke, std::string& error) {
  for (const Primitive& primitive : stroke.primitives) {
    if (const char* what = std::visit(OutOfBounds{}, primitive)) {
      error =
          std::string(what) + " is not a finite number within " + shortestNumber(kMaxSketchNumber);
      return false;
    }
  }
  return true;
}

int overflowingRow(const Matrix4& viewportToModel) {
  for (int r = 0; r < 3; ++r) {
    const double* row = viewportToModel.m[r];
    // This bounds the row's output for any point whose coordinates all lie within
    // kMaxSketchNumber. For example, the row (1e300, 0, 0, 0) gives 1e309, which is infinite, so
    // that row is returned. A NaN entry makes reach NaN and is caught the same way.
    const double reach =
        (std::fabs(row[0]) + std::fabs(row[1]) + std::fabs(row[2])) * kMaxSketchNumber +
        std::fabs(row[3]);
    if (!std::isfinite(reach)) return r;
  }
  return -1;
}

// Does no checking of its own. Its output is finite only when withinSketchBounds and
// overflowingRow have passed. The primitives keep their order.
Stroke mapThroughView(const Stroke& stroke, const Matrix4& viewportToModel) {
  Stroke out;
  out.primitives.reserve(stroke.primitives.size());
  for (const Primitive& primitive : stroke.primitives)
    out.primitives.push_back(std::visit(Mapper{viewportToModel}, primitive));
  return out;
}

}  // namespace zek
