// A primitive fitted again on its own ink with one or both ends held at given points, keeping its
// kind: what a stroke's primitive becomes when one of its ends is snapped onto a drawing.
//
// - a line: total least squares through the held point (both held: the line between them);
// - a circular arc: Gauss-Newton on the centre of a circle through the held point, or through
//   both held points (the centre then moves along their bisector);
// - an elliptic arc: the affine map that takes its old ends to the new ones and keeps the point
//   halfway along it in place (an affine image of an ellipse is an ellipse): an ellipse has too
//   many freedoms to be refitted from the little ink a short arc leaves, and this keeps the bulge
//   where the pen drew it; a flat one, and a circular arc whose ink no circle through the held
//   points follows, take the similarity (turn, scale, shift) of the old ends onto the new;
// - a free curve: each anchor and its handles shifted by the ends' displacements, blended by the
//   anchor's share of the curve's length, so the curve stays smooth where its cubics meet.
#pragma once

#include <vector>

#include "Geometry.h"

namespace recognise {

// How an end is placed in a refit.
struct EndPlace {
  enum Rule {
    Hold,  // stays exactly where it is
    Free,  // may move by at most kFreeEndMove as the fit pleases
    To,    // goes exactly to `at`
  };
  Rule rule = Hold;
  Vec2 at{0, 0};
};

// An end that was not snapped moves by no more than this in a refit (pixels).
constexpr double kFreeEndMove = 1.0;

// The primitive refitted with its ends placed as asked; false when no fit of its kind passes
// through them (the primitive is then left as it was). `direction`, when not null, keeps a line
// along that unit direction through an end that goes To a point: its other end, if Free, follows
// across as far as it must.
bool refit(Fitted& p, const std::vector<Vec2>& ink, EndPlace start, EndPlace end,
           const Vec2* direction = nullptr);

// Total least squares through a fixed point: the unit direction of the line through `fixed`
// nearest the ink in mean square (`fallback` when the ink says nothing).
Vec2 directionThrough(const std::vector<Vec2>& ink, Vec2 fixed, Vec2 fallback);

// The end moved to a point on the primitive's own line or circle: nothing else changes.
void slideEnd(Fitted& p, bool atEnd, Vec2 to);

// The line or conic turned about `pivot` by `angle` radians (x towards y).
void turnAbout(Fitted& p, Vec2 pivot, double angle);

}  // namespace recognise
