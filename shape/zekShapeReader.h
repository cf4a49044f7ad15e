// Reading the elements of a reply's shapes into primitives. Names are compared exactly, letter
// case included; what is not recognised is skipped and what is missing keeps its default. A
// primitive is read one child at a time, so that a reply read as it streams folds each child in
// as it closes, and a whole tree child by child, with the same code.
//
// The element readers take any element type with a `name` and a `text` that read as string views
// and `attributes` in document order, each with name() and value(): the parser's tagrec as the
// reply streams, or a tree's own copy of one.
#pragma once

#include <optional>
#include <string_view>

#include "zekGeometry.h"
#include "zekNumber.h"
#include "zekStroke.h"

namespace zek {

// A shape element is found whatever the letter case of its name.
bool isShapeName(std::string_view name);

// The blank primitive a shape's child so named becomes, its flag set from the name; none for a
// child that is skipped.
std::optional<Primitive> newPrimitive(std::string_view name);

// Whether the character data of a child so named is read into `primitive` (a radius's).
bool textIsRead(const Primitive& primitive, std::string_view childName);

// Whether an element so named, inside a free curve, holds control points.
bool holdsControlPoints(std::string_view name);

// The point of attributes x, y and z, from (0, 0, 0); the later of repeated attributes wins.
template <typename Element>
Point readPoint(const Element& element) {
  Point point;
  for (const auto& at : element.attributes) {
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

// The matrix of attributes m00 to m33, from the identity.
template <typename Element>
Matrix4 readPosture(const Element& element) {
  Matrix4 posture;
  for (const auto& at : element.attributes) {
    const std::string_view name = at.name();
    // m<row><column>, each from 0 to 3.
    if (name.size() == 3 && name[0] == 'm' && name[1] >= '0' && name[1] <= '3' && name[2] >= '0' &&
        name[2] <= '3')
      posture.m[name[1] - '0'][name[2] - '0'] = readDouble(at.value());
  }
  return posture;
}

namespace shapereader {

// The angles that attributes `start` and `end` give on any child of a circle or ellipse.
template <typename Element>
void readAngles(const Element& child, double& start, double& end) {
  for (const auto& at : child.attributes) {
    const std::string_view name = at.name();
    if (name == "start")
      start = readDouble(at.value());
    else if (name == "end")
      end = readDouble(at.value());
  }
}

template <typename Element>
void readLineChild(Line& line, const Element& child) {
  const std::string_view name = child.name;
  if (name == "start/")
    line.start = readPoint(child);
  else if (name == "end/")
    line.end = readPoint(child);
}

template <typename Element>
void readCircleChild(Circle& circle, const Element& child) {
  const std::string_view name = child.name;
  if (name == "center/")
    circle.center = readPoint(child);
  else if (name == "radius")
    circle.radius = readDouble(child.text);
  readAngles(child, circle.start, circle.end);
  if (name == "posture/") circle.posture = readPosture(child);
}

template <typename Element>
void readEllipseChild(Ellipse& ellipse, const Element& child) {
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

}  // namespace shapereader

// One child of a line's, circle's or ellipse's element read into the primitive; later children
// override earlier ones field by field. A free curve takes its points from the children of its
// bezier_curve elements instead (readControlPoint).
template <typename Element>
void readPrimitiveChild(Primitive& primitive, const Element& child) {
  if (auto* line = std::get_if<Line>(&primitive))
    shapereader::readLineChild(*line, child);
  else if (auto* circle = std::get_if<Circle>(&primitive))
    shapereader::readCircleChild(*circle, child);
  else if (auto* ellipse = std::get_if<Ellipse>(&primitive))
    shapereader::readEllipseChild(*ellipse, child);
}

// The control point that a bezier_curve's child gives, if it is one.
template <typename Element>
std::optional<Point> readControlPoint(const Element& child) {
  if (std::string_view(child.name) != "control_point/") return std::nullopt;
  return readPoint(child);
}

}  // namespace zek
