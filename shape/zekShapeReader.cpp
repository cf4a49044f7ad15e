#include "zekShapeReader.h"

#include "AsciiText.h"
#include "tagparser.h"
#include "zekNumber.h"

namespace zek {

namespace {

// The angles that attributes `start` and `end` give on any child of a circle or ellipse.
void readAngles(const tagrec& child, double& start, double& end) {
  for (const tagattr& at : child.attributes) {
    const std::string_view name = at.name();
    if (name == "start")
      start = readDouble(at.value());
    else if (name == "end")
      end = readDouble(at.value());
  }
}

void readLineChild(Line& line, const tagrec& child) {
  if (child.name == "start/")
    line.start = readPoint(child);
  else if (child.name == "end/")
    line.end = readPoint(child);
}

void readCircleChild(Circle& circle, const tagrec& child) {
  const std::string_view name = child.name;
  if (name == "center/")
    circle.center = readPoint(child);
  else if (name == "radius")
    circle.radius = readDouble(child.text);
  readAngles(child, circle.start, circle.end);
  if (name == "posture/") circle.posture = readPosture(child);
}

void readEllipseChild(Ellipse& ellipse, const tagrec& child) {
  const std::string_view name = child.name;
  if (name == "center/")
    ellipse.center = readPoint(child);
  else if (name == "major_radius")
    ellipse.majorRadius = readDouble(child.text);
  else if (name == "minor_radius")
    ellipse.minorRadius = readDouble(child.text);
  readAngles(child, ellipse.start, ellipse.end);
  if (name == "posture/") ellipse.posture = readPosture(child);
}

}  // namespace

bool isShapeName(std::string_view name) {
  return equalsIgnoringCase(name, "shape");
}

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

bool textIsRead(const Primitive& primitive, std::string_view childName) {
  if (std::holds_alternative<Circle>(primitive)) return childName == "radius";
  return std::holds_alternative<Ellipse>(primitive) &&
         (childName == "major_radius" || childName == "minor_radius");
}

void readPrimitiveChild(Primitive& primitive, const tagrec& child) {
  if (auto* line = std::get_if<Line>(&primitive))
    readLineChild(*line, child);
  else if (auto* circle = std::get_if<Circle>(&primitive))
    readCircleChild(*circle, child);
  else if (auto* ellipse = std::get_if<Ellipse>(&primitive))
    readEllipseChild(*ellipse, child);
}

bool holdsControlPoints(std::string_view name) {
  return name == "bezier_curve";
}

std::optional<Point> readControlPoint(const tagrec& child) {
  if (child.name != "control_point/") return std::nullopt;
  return readPoint(child);
}

Point readPoint(const tagrec& element) {
  Point point;
  for (const tagattr& at : element.attributes) {
    const std::string_view name = at.name();
    if (name == "x")
      point.x = readDouble(at.value());
    else if (name == "y")
      point.y = readDouble(at.value());
    else if (name == "z")
      point.z = readDouble(at.value());
  }
  return point;
}

Matrix4 readPosture(const tagrec& element) {
  Matrix4 posture;
  for (const tagattr& at : element.attributes) {
    const std::string_view name = at.name();
    // m<row><column>, each from 0 to 3.
    if (name.size() == 3 && name[0] == 'm' && name[1] >= '0' && name[1] <= '3' && name[2] >= '0' &&
        name[2] <= '3')
      posture.m[name[1] - '0'][name[2] - '0'] = readDouble(at.value());
  }
  return posture;
}

}  // namespace zek
