// A seeded generator of pen strokes for the recogniser's tests and figures: an ideal figure
// (lines, arcs, conics, free curves, several pieces in one stroke) drawn the way a hand draws it,
// with uneven sample spacing, slowing at corners, jitter, a slow wobble, hooks at the ends, and
// closed figures closed short or overtraced; positions on the pointer's pixel grid, with a hand's
// wobble of about a pixel, and a share of short figures (20-60 px) of every kind.
#pragma once

#include <random>
#include <vector>

#include "Recogniser.h"

namespace recognise {

enum class Figure {
  Line,
  Circle,
  CircularArc,
  Ellipse,
  EllipticArc,
  OpenCurve,
  ClosedCurve,
  D,          // a line and an arc back to its start
  U,          // line, half circle, line
  Polyline,   // three or four lines, open
  Triangle,   // three lines, closed
  Rectangle,  // four lines, closed
};

const char* figureName(Figure figure);
const std::vector<Figure>& allFigures();

struct GeneratedStroke {
  Figure figure;
  std::vector<Kind> kinds;  // the primitives a recogniser should find, in pen order
  bool closed = false;
  std::vector<Vec2> ideal;  // dense points along the ideal figure, in the pen's direction
  Stroke stroke;            // what the pen recorded
  double size = 0;          // diagonal of the ideal figure's bounding box
};

GeneratedStroke generateStroke(Figure figure, std::mt19937& random);

// How far the recognised shape lies from the ideal figure, as a fraction of its size: the larger
// of the two one-sided distances between the outlines, and of the distances between their first
// and last points (so a shape drawn backwards counts as far off).
double shapeDeviation(const Shape& shape, const GeneratedStroke& generated);

// The distance (pixels) from q to the ideal figure.
double distanceToIdeal(const GeneratedStroke& generated, Vec2 q);

// How far (pixels) a recognised outline may lie from the ideal figure: `tolerance`, a fraction of
// the size, or the distance the pen's own samples stray from the figure whatever its size (the
// pixel grid and the hand's wobble), whichever is larger.
double allowedDeviation(const GeneratedStroke& generated, double tolerance);

// All or nothing: every primitive of the right kind in the right order, and the outline within
// allowedDeviation of the ideal figure.
bool recognisedCorrectly(const Shape& shape, const GeneratedStroke& generated, double tolerance);

}  // namespace recognise
