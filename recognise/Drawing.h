// A drawing, not a pile of strokes: each new stroke's primitives are fitted to what is already
// drawn, so that strokes a person meant to meet are drawn meeting, and strokes that meet end to
// end are one path.
//
// - A line drawn again along an earlier line (a corner drawn twice, a hook run back along the
//   other stroke) is dropped; one that runs on past the earlier line's free end carries that line
//   on instead (a side finished in a second stroke).
// - An end of the new stroke near an end of an earlier primitive becomes that end (a corner);
//   failing that, an end near an earlier primitive becomes a point on it (a T junction): where
//   the line or circular arc carried on meets it when that is near, else its nearest point.
// - Where two lines or circular arcs of a corner cross within both ends' reach, the corner is
//   there: each end runs on or back along its own line or circle, and neither turns. So too
//   where an end lands on an earlier line or arc just short of that one's free end, which ran
//   past it: that end is cut back to the crossing.
// - A stroke whose ends meet is closed. Where an end is near both another end and a primitive, the
//   end wins.
// - An end of an earlier stroke that was in no junction yet, near the new stroke, is drawn onto
//   it likewise (the stem drawn before its bar).
// - Otherwise a primitive whose end was snapped is fitted again on its own ink through that end
//   (Refit.h): its kind never changes, its end that was not snapped moves by at most a pixel, the
//   stroke's neighbouring primitives still meet exactly, and a conic that would then stray from
//   its ink is left apart instead.
// - Near is snapReach(): no snap moves an end farther; an end farther from everything stays put.
// - Strokes whose ends met at a corner are one path (paths()), and a path of several strokes
//   whose free ends come near each other closes (kLoopMostPixels).
// - With the document's grid (SnapOptions::grid), the stroke's corners, the ends of its lines and
//   the centres of whole circles and ellipses then go to the nearest drawn grid point within
//   kGridSnapPixels, each primitive at a moved point fitted again through it, so kinds stay. A
//   junction with an earlier stroke wins: an end that met one stays on it, and a later stroke's
//   end drawn onto this one leaves the grid for it. The grid comes after the tidying of lines (a
//   line made square to another may bend a little to reach its grid point) and before that of
//   circles (a circle made concentric with an earlier one keeps their common centre).
//
// Tidying rules, each on its own switch, make a line exactly horizontal or vertical, exactly
// perpendicular or parallel to an earlier line it meets (never one the pen drew clearly at an
// angle to its neighbour), a circle exactly concentric with, or of the same radius as, an earlier
// one near it; and a closed path of four sides the parallelogram, rectangle, square or rhombus it
// nearly is, one of three sides isosceles. Undo takes the last stroke back with every change it
// made to earlier strokes.
//
// Earlier strokes are found through indexes, never by going through the drawing: each primitive
// is listed by runs of it (a few cubics of a free curve, an even part of a line or conic;
// PrimitiveGeometry.h), each at most 64 px wide unless a single cubic is wider, each stroke end by
// the box of its reach, circles and arcs by centre and radius, in a hashed grid of many cell sizes
// (SpatialGrid.h). Snapping a stroke measures only the runs that come within its ends' reach,
// and pulls only the ends whose reach its own runs come into; tidying circles weighs only the
// centres near it. A stroke thus costs what lies near
// it, however large the drawing is and however long the curves in it (bench/drawing_bench.cpp).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Recogniser.h"
#include "ViewGrid.h"

namespace recognise {

struct SnapOptions {
  bool snap = true;  // ends onto the drawing, and strokes whose ends meet closed
  // A line within kAxisDegrees of horizontal or vertical becomes exactly so: a hand's straight
  // line rarely lands on the axis, and a person nearly always means it to.
  bool axis = true;
  // A line within kMetDegrees of perpendicular or parallel to an earlier line that it meets
  // becomes exactly so: square corners are what a sketched corner usually means.
  bool metLines = true;
  // Strokes whose ends meet at a corner are drawn as one path (paths()); a line drawn again
  // along an earlier one, or carrying it on past its end, becomes part of it.
  bool merge = true;
  // A closed loop of four sides whose opposite sides are nearly parallel becomes a parallelogram
  // (parallel), a rectangle when its corners are nearly square (perpendicular), a square when
  // its sides are also nearly equal (equal), or else a rhombus when its diagonals are nearly
  // square (symmetry): what a sketched box, diamond or slanted box is meant to be.
  bool parallel = true;
  bool perpendicular = true;
  bool equal = true;
  bool symmetry = true;
  // A circle or arc nearly concentric with an earlier one, or of nearly the radius of one near it
  // (kNearCircles), becomes exactly so.
  bool concentric = true;
  // A line that ends on a circle or circular arc nearly along its tangent touches it exactly.
  bool tangent = true;
  // The document's grid in view pixels: snapping to it is on when it is given.
  std::optional<ViewGrid> grid;
};

// A point goes to a grid point no farther than this (pixels): a pen aimed at a grid point lands
// within a few pixels of it, and a corner farther from every grid point was not aimed at one.
constexpr double kGridSnapPixels = 6.0;

// Near, for a stroke: kSnapShare of the stroke's size (the diagonal of its ink's bounding box),
// but at least kSnapPixels and at most kSnapMostPixels view pixels. Measured on people's
// multi-stroke gestures (bench/snapping_figures, bench/results/snapping.md): the ends they meant to
// meet another stroke, as recognised, stop short of it or run past it by a median 6% of their
// stroke's size (6 px), 95% within 15% and 98% within 18%, and in pixels 99.5% within 20. Every
// snap moves an end away from its ink, so the share is the least that closes 95% of them with a
// margin: at 17% 96.7% close, at 15% 94.6%. The floor lets a small stroke close the gap that the
// pen's wobble and the pixel grid alone leave; the cap keeps a long stroke (a 780 px ground line)
// from reaching 130 px across a drawing, beyond any gap measured.
constexpr double kSnapPixels = 6.0;
constexpr double kSnapShare = 0.17;
constexpr double kSnapMostPixels = 24.0;
// A path of several strokes whose free ends come this near closes (Drawing::paths()): measured
// on people's boxes and diamonds drawn in two to four strokes, the last corner's gap is up to a
// sixth of the shape, beyond one stroke's reach on a large box.
constexpr double kLoopMostPixels = 60.0;

// The tidying rules' angles: the people's lines meant horizontal or vertical (the bars and stems
// of T, H, I, D, P) lie a median 3-4 degrees off the axis and 83-92% within 8; the lines they
// drew slanted on purpose (X, N, asterisks) lie 20 degrees off or more.
constexpr double kAxisDegrees = 8.0;
// Lines that the pen drew this far from parallel and from square to each other were meant at an
// angle: no tidying turns one onto an axis that would bring them nearer either (the crossbars of
// H and I drawn slanted, the strokes of N and arrowheads).
constexpr double kDrawnApartDegrees = 15.0;
constexpr double kKeptApartDegrees = 10.0;
constexpr double kMetDegrees = 8.0;
// Lines that do not meet are tidied with each other only when near: their gap within this share
// of the longer one's length, and at most this many pixels (the rails of a ladder, the sides of a
// box drawn apart, not two lines across the page).
constexpr double kNearLinesShare = 0.5;
constexpr double kNearLinesMostPixels = 120.0;
// Circles: centres within this share of the smaller radius are one centre; radii within this
// share of the larger are one radius.
constexpr double kConcentricShare = 0.1;
// A stroke's end line within this of an earlier line's direction, and near it along its length,
// is that line drawn again (Drawing::add).
constexpr double kRetraceDegrees = 12.0;
// Four-sided loops, measured on people's flowchart boxes, diamonds and slanted boxes that came out
// as one closed path of four lines with every tidying off (bench/results/drawing.md): their worse
// pair of opposite sides lies a median 3-7 degrees from parallel, 95% within 10-18 and 99% within
// 17-24, so within kQuadDegrees they are meant parallel; a box's worst corner lies 95% within 11
// degrees of square and a slanted box's 99% beyond 17, so within kQuadSquareDegrees (of the
// parallelogram, whose corners average the drawn ones) a corner is meant square; a diamond's
// diagonals lie 95% within 13 and 99% within 18 degrees of square and a slanted box's 99% beyond
// 28, so within kRhombusDegrees they are meant square. Sides within kEqualLengthShare of each
// other's length are equal; no corner moves farther than kQuadMoveShare of the loop's size.
constexpr double kQuadDegrees = 20.0;
constexpr double kQuadSquareDegrees = 14.0;
constexpr double kRhombusDegrees = 18.0;
constexpr double kEqualLengthShare = 0.05;
constexpr double kQuadMoveShare = 0.1;
constexpr double kEqualRadiusShare = 0.05;
// Circles whose centres are farther apart than this many of the new one's radii are not made
// equal: a wheel beside a wheel, not a circle across the page.
constexpr double kNearCircles = 4.0;
// ... and never farther than this (pixels): a nearly straight arc has a radius of thousands.
constexpr double kNearCirclesMostPixels = 600.0;

// A stroke's size: the diagonal of its ink's bounding box (pixels).
double strokeSize(const Reading& reading);
// How far a snap may move an end of this stroke (pixels).
double snapReach(const Reading& reading);

class Drawing {
 public:
  explicit Drawing(SnapOptions options = {});
  ~Drawing();
  Drawing(Drawing&&) noexcept;
  Drawing& operator=(Drawing&&) noexcept;

  // The stroke recognised and fitted into the drawing; its shape as drawn.
  zek::Stroke add(const Stroke& stroke);
  zek::Stroke add(Reading reading);

  // Takes the last stroke back, and the snaps it made to earlier strokes; false when empty.
  bool undo();

  // Takes the first `count` strokes out of the drawing (they went to the document) without
  // changing the shapes of the rest: later strokes no longer meet them, and undo takes back
  // only what a stroke that stays did to strokes that stay.
  void forgetFirst(size_t count);

  // The earlier strokes whose shapes the last add() or undo() changed, in drawing order.
  const std::vector<size_t>& changed() const;

  // For the strokes added from now on (a person turns snapping off for the next stroke).
  void setOptions(SnapOptions options);
  const SnapOptions& options() const;

  size_t size() const;
  // A stroke's shape as drawn now (a later stroke may have drawn its end onto it).
  zek::Stroke shape(size_t stroke) const;
  zek::Strokes shapes() const;
  // The drawing as the document gets it: strokes whose ends meet at a corner joined into one
  // shape, their primitives in drawing order (the first stroke of a path as drawn, the others
  // turned to follow on; a loop's last point on its first), a line carried straight on by the
  // next stroke one line; in the order of each path's first stroke. A stroke recognised as
  // nothing is an empty shape in its place, so that where nothing merges this is shapes().
  zek::Strokes paths() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace recognise
