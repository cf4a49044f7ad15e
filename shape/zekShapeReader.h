// Reading the elements of a reply's shapes into primitives. Names are compared exactly, letter
// case included; what is not recognised is skipped and what is missing keeps its default. A
// primitive is read one child at a time, so that a reply read as it streams folds each child in
// as it closes, and a whole tree child by child, with the same code.
#pragma once

#include <optional>
#include <string_view>

#include "zekGeometry.h"
#include "zekStroke.h"

struct tagrec;

namespace zek {

// A shape element is found whatever the letter case of its name.
bool isShapeName(std::string_view name);

// The blank primitive a shape's child so named becomes, its flag set from the name; none for a
// child that is skipped.
std::optional<Primitive> newPrimitive(std::string_view name);

// Whether the character data of a child so named is read into `primitive` (a radius's).
bool textIsRead(const Primitive& primitive, std::string_view childName);

// One child of a line's, circle's or ellipse's element read into the primitive; later children
// override earlier ones field by field. A free curve takes its points from the children of its
// bezier_curve elements instead (readControlPoint).
void readPrimitiveChild(Primitive& primitive, const tagrec& child);

// Whether an element so named, inside a free curve, holds control points.
bool holdsControlPoints(std::string_view name);

// The control point that a bezier_curve's child gives, if it is one.
std::optional<Point> readControlPoint(const tagrec& child);

// The point of attributes x, y and z, from (0, 0, 0); the later of repeated attributes wins.
Point readPoint(const tagrec& element);

// The matrix of attributes m00 to m33, from the identity.
Matrix4 readPosture(const tagrec& element);

}  // namespace zek
