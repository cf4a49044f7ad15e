// A sketch drawn over a view, in its pixels, placed in the document: every point goes through
// the view's viewport-to-model matrix, every radius is scaled by its first entry, and angles and
// postures stay as they are, so that each shape lands where it was sketched.
#pragma once

#include <string>

#include "zekGeometry.h"
#include "zekStroke.h"

namespace zek {

// A sketch's numbers (view pixels) lie within this of the origin, far beyond any view: the
// centre of an arc through a nearly straight stroke may lie well outside the view, never this
// far. With overflowingRow() it keeps every number of a reply finite.
constexpr double kMaxSketchNumber = 1e9;

// Whether every number that mapping reads (points, radii; angles and postures too) is finite
// and within kMaxSketchNumber; false with a one-line reason otherwise.
bool withinSketchBounds(const Stroke& stroke, std::string& error);

// The first row of the matrix's upper 3 x 4 block that can overflow for a point within
// kMaxSketchNumber, or -1 when every point and every radius maps to finite numbers.
int overflowingRow(const Matrix4& viewportToModel);

// The stroke placed by `viewportToModel`: a point p becomes M (p, 1), a radius r becomes r m00.
Stroke mapThroughView(const Stroke& stroke, const Matrix4& viewportToModel);

}  // namespace zek
