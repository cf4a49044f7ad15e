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
};

GeneratedStroke generateStroke(Figure figure, std::mt19937& random);

// Generated strokes are judged as people's gestures are (GestureJudge.h): a figure of fixed form
// must come out as its primitives, kind for kind in pen order, a free one (a wave, a cloud) as
// anything that tells it; and the outline must lie within allowedDistance of the ink.

// A tenth of the ink's size (the diagonal of its bounding box) for a fixed form, a twentieth for a
// free one, in pixels.
double allowedDistance(const GeneratedStroke& generated);

// The symmetric Hausdorff distance (pixels) between a drawn path and the stroke's ink, the ink's
// first and last 3% of its length excused as hooks.
double distanceToInk(const std::vector<Vec2>& path, const GeneratedStroke& generated);

// How far the shape's outline lies from the ink, as a share of allowedDistance.
double inkDeviation(const zek::Stroke& shape, const GeneratedStroke& generated);

bool recognisedCorrectly(const zek::Stroke& shape, const GeneratedStroke& generated);

}  // namespace recognise
