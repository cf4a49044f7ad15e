// Segmenting, the second step of recognition: where the ink closes on itself, where its corners
// may be, and the cheapest way to tell it as a chain of lines and circular arcs.
//
// No single cue finds a hand's corners: a fast pen rounds them and samples them sparsely, a slow
// one wobbles, and a coarse clock repeats times. So every cue only proposes candidates (a short
// straw as in ShortStraw, a turn at two scales, the pen slowing down where its times are usable),
// and one global choice over all of them decides: a dynamic programme over the candidates that
// prices each piece by what it costs to say (a penalty per primitive, in the spirit of minimum
// description length) and admits only pieces and junctions that a person would draw.
#pragma once

#include <utility>
#include <vector>

#include "Ink.h"

namespace recognise {

// Where a stroke closes: the resampled points from `begin` to `end` make the loop, those before it
// lead into it and those after it retrace it.
struct Closure {
  bool closed = false;
  size_t begin = 0, end = 0;
};

Closure findClosure(const Ink& ink);

// Indices into ink.points that may be corners, ascending, the first and last point included.
std::vector<size_t> cornerCandidates(const Ink& ink, size_t last);

struct Piece {
  size_t first = 0, last = 0;  // resampled points, inclusive
  bool arc = false;
};

struct Chain {
  bool ok = false;
  std::vector<Piece> pieces;
  double cost = 0;
};

// The cheapest chain of lines and arcs over the points 0..last, either end free to leave a short
// hook unexplained, and the cheapest of lines only (a reading a person may prefer: a rounded
// corner meant sharp). A closed chain's pieces end where they begin.
struct Chains {
  Chain any, lines;
};
Chains segment(const Ink& ink, size_t last, bool closed);

// How far the pen's direction turns left and right (radians, in all) along the points a..b, seen
// on the chords of `parts` equal parts, which see past the pen's wobble.
struct Turning {
  double left = 0, right = 0;
};
constexpr size_t kTurningParts = 8;
Turning turningOf(const std::vector<Vec2>& points, size_t a, size_t b,
                  size_t parts = kTurningParts);

// Whether it turns one way, as an arc or a round does, but for the pen's wobble.
bool turnsOneWay(const Turning& turning);

// How many corners the points turn through: sharp turns, as a corner of a chain and never the
// tight end of an ellipse; the first and last kLongReach points are not looked at.
size_t sharpTurns(const std::vector<Vec2>& points);

// The points first..last without the hooks at their ends: each end is cut at the last sharp
// turn within kHookLength of it.
std::pair<size_t, size_t> withoutHooks(const Ink& ink, size_t first, size_t last);

// Whether the points first..last turn like one arc, however far from a circle: one way, steadily,
// without a corner, through kMinArcSweep at least.
bool turnsLikeArc(const Ink& ink, size_t first, size_t last);

// What one piece costs to say: the primitive's own price plus its error within what it may
// stray (so always between the price and the price plus kErrorWeight).
constexpr double kLinePrice = 1.0;
constexpr double kArcPrice = 1.4;
constexpr double kErrorWeight = 0.5;
// Where the segmenter may split the ink: pieces meet at a corner when the direction turns by more
// than this (radians); two lines or two arcs must, a line and an arc may also run smoothly into
// each other.
constexpr double kSegmentCorner = 0.45;
// An arc turns at least this far (radians): a flatter one is a bowed line.
constexpr double kMinArcSweep = 1.2;

}  // namespace recognise
