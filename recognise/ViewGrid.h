// The document's grid as the sketch pad shows it: its points in view pixels, placed so that a
// point sketched on one lands on that grid point in the document.
//
// A sketched pixel p (y down) reaches the document thus: the peer maps it through the request's
// viewport matrix R (x, y, 0, 1); the plug-in made R from its view's own mapping F by negating
// m11, so it takes the model point back into the view through F, negates the vertical pixel and
// maps that pixel forward through F, rounded to a whole view pixel on the way. The point lands at
// F S F^-1 R p (S the mirror), so the pixel that lands on a model point G is
// p = R^-1 F S F^-1 G, within the half pixel that the plug-in rounds away. A unit-grid point
// (i, j) is the model point U (i, j, 0, 1), U the request's grid matrix.
#pragma once

#include <cstdint>

#include "Recogniser.h"

namespace recognise {

// Grid lines this close together (view pixels) would grey the canvas over and ask for more
// lines than a view can hold: only every stride-th line is drawn, stride the least power that
// sets them this far apart.
constexpr double kLeastLinePixels = 6.0;
// The stride is a power of the grid's factor while the factor is at most this, so that the lines
// left are the document's major lines and their majors; a larger factor would thin the grid by
// too much at one step, and powers of 2 are taken instead.
constexpr int64_t kMostStrideFactor = 10;
// Grid indices across the view stay within this, so that a line's position is exact to far under
// a pixel and every index is an integer in the page's numbers too. A grid whose origin lies
// further off in cells, or whose cells are so small that the stride passes it, is no grid.
constexpr int64_t kMostGridIndex = int64_t{1} << 31;
// The plug-in's grid for a document that does not use its own.
constexpr double kDefaultGridUnit = 50.0;
constexpr long kDefaultGridFactor = 2;

struct ViewGrid {
  Vec2 origin{0, 0};  // the unit-grid point (0, 0), in view pixels
  // One cell along the unit grid's first and second axes, in view pixels.
  Vec2 step[2] = {{1, 0}, {0, 1}};
  int64_t stride = 1;  // only lines whose index is a multiple of it are drawn and snapped to
  int64_t major = 0;   // lines whose index is a multiple of it are major lines (0: none)
  // The first and last drawn line of each family that can cross the view (multiples of stride).
  int64_t first[2] = {0, 0}, last[2] = {0, 0};
  // The request holds exactly the plug-in's grid for a document without one (kDefaultGridUnit,
  // kDefaultGridFactor): the wire cannot tell it from a document's grid of those values.
  bool defaults = false;
};

// The grid of a request (the matrices and factor as the request holds them, the view's size in
// pixels); false when there is none to show or snap to: a number that is not finite, a grid or
// view mapping that is singular, a cell longer than the view's larger side, or a grid too fine
// or too far off for kMostGridIndex. A factor below 2 marks no line as major.
bool viewGrid(const double (&viewportToModel)[4][4], const double (&unitGridToModel)[4][4],
              long factor, long width, long height, ViewGrid& grid);

// The unit-grid point (i, j) in view pixels.
Vec2 gridPoint(const ViewGrid& grid, double i, double j);

// The drawn grid point (indices multiples of the stride) nearest q.
Vec2 nearestGridPoint(const ViewGrid& grid, Vec2 q);

}  // namespace recognise
