// Shapes written as the exchange's XML: one shape element per stroke, each primitive an element
// named by its kind, every number in the shortest text that reads back as the same double. The
// recogniser's sketch (view pixels) and the reply to the plug-in (model space) are both written
// here, so that what is written is always what the plug-in's reader takes back.
#pragma once

#include <string>

#include "zekStroke.h"

namespace zek {

// The shortest text that reads back as `value` ("-0" for negative zero).
std::string shortestNumber(double value);

// The element that carries the primitive: "line", "circle", "circular_arc", "ellipse",
// "elliptic_arc", "open_free_curve" or "closed_free_curve".
const char* elementName(const Primitive& primitive);

// "<shape>" and an element per primitive, then "</shape>" (start and end tags even when empty,
// as the plug-in's reader counts only those as a shape):
//   <line><start x y z/><end x y z/></line>
//   <circle> or <circular_arc>: <center x y z/><radius>r</radius><angles start end></angles>
//     <posture m00 ... m33/>; an ellipse likewise with <major_radius> and <minor_radius>
//   <open_free_curve> or <closed_free_curve>: <bezier_curve><control_point x y z/>...
void appendShape(std::string& out, const Stroke& stroke);

// A whole sketch document: the XML declaration, root "drav", one shape a line.
std::string sketchDocument(const Strokes& strokes);

}  // namespace zek
