// What the shape readers decide by a name alone; the element readers are templates in the header.
#include "zekShapeReader.h"

#include "AsciiText.h"

namespace zek {

// Unlike the other name tests in this file, which compare exactly, a shape's name goes through
// equalsIgnoringCase.
bool isShapeName(std::string_view name) {
  return equalsIgnoringCase(name, "shape");
}

// Each arc or closed variant is the same type as its full or open form, told apart only by the
// flag set here; since names compare exactly, "Line" gives none.
std::optional<Primitive> newPrimitive(std::string_view name) {
  if (name == "line") return Line{};
  if (name == "circle" || name == "circular_arc") {
    Circle circle;
    circle.isArc = name == "circular_arc";
    return circle;
  }
  if (name == "ellipse" || name == "elliptic_arc") {
    Ellipse ellipse;
    ellipse.isArc = name == "elliptic_arc";
    return ellipse;
  }
  if (name == "open_free_curve" || name == "closed_free_curve") {
    FreeCurve curve;
    curve.isClosed = name == "closed_free_curve";
    return curve;
  }
  return std::nullopt;
}

// Only a circle's "radius" and an ellipse's "major_radius" and "minor_radius" keep their text; a
// line or free curve keeps none.
bool textIsRead(const Primitive& primitive, std::string_view childName) {
  if (std::holds_alternative<Circle>(primitive)) return childName == "radius";
  return std::holds_alternative<Ellipse>(primitive) &&
         (childName == "major_radius" || childName == "minor_radius");
}

bool holdsControlPoints(std::string_view name) {
  return name == "bezier_curve";
}

}  // namespace zek
