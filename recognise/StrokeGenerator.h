// A seeded generator of pen strokes for the recogniser's tests and figures: an ideal figure
// (lines, arcs, conics, free curves, several pieces in one stroke) drawn the way people's hands
// draw it, as measured on gesture sets they drew (bench/results/hands.md): sides bowed, circles
// oval, corners rounded, closed figures ended short or overtraced, hooks at the ends; a pen that
// slows into corners and along tight curves (the two-thirds power law), a digitiser at 45-140 Hz
// with late and lost reports, times to the millisecond, on a coarse timer or none; positions on
// the pointer's pixel grid with a little tremor and jitter; and a share of short figures
// (20-60 px) of every kind.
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

// How the pen's times were recorded: to the millisecond, on a timer that moves in ticks of
// 15.6 ms (neighbouring samples share a time, and now and then one reads 1 ms back), or not at
// all (every time NaN).
enum class PenTimer { Fine, Coarse, None };

struct GeneratedStroke {
  Figure figure;
  std::vector<Kind> kinds;  // the primitives a recogniser should find, in pen order
  bool closed = false;
  std::vector<Vec2> ideal;  // dense points along the ideal figure, in the pen's direction
  Stroke stroke;            // what the pen recorded
  double size = 0;          // diagonal of the ideal figure's bounding box
  PenTimer timer = PenTimer::Fine;
  // How far (pixels) the hand's path strays from the ideal figure by its bow, oval, rounded
  // corners and spiral, before its hooks, closing, tremor, jitter and the pixel grid.
  double stray = 0;
};

GeneratedStroke generateStroke(Figure figure, std::mt19937& random);

// How far the recognised shape lies from the ideal figure, as a fraction of its size: the larger
// of the two one-sided distances between the outlines, and of the distances between their first
// and last points (so a shape drawn backwards counts as far off).
double shapeDeviation(const Shape& shape, const GeneratedStroke& generated);

// The distance (pixels) from q to the ideal figure.
double distanceToIdeal(const GeneratedStroke& generated, Vec2 q);

// How far (pixels) a recognised outline may lie from the ideal figure: `tolerance`, a fraction of
// the size, or the distance the pen's own samples stray from the figure, whichever is larger. The
// samples stray by the hand's tremor and the pixel grid whatever the size, and by the hand's own
// departure from the figure (`stray`: a bowed side, an oval circle), which a recogniser that
// follows the ink cannot undo.
double allowedDeviation(const GeneratedStroke& generated, double tolerance);

// All or nothing: every primitive of the right kind in the right order, and the outline within
// allowedDeviation of the ideal figure.
bool recognisedCorrectly(const Shape& shape, const GeneratedStroke& generated, double tolerance);

}  // namespace recognise
