// The stroke recogniser: one pen stroke in view pixels (x right, y down) becomes the primitives
// of one shape, in the order and direction the pen drew them. What it gives out is the shape
// library's values (zek::Stroke, view pixels, z = 0), as the reply carries them; while fitting it
// keeps each primitive as a Fitted, in the parameters its fits work in.
//
// A Fitted's angles follow the plug-in's reading of a conic: it has its own frame, whose first
// axis is the pixel x axis turned by `tilt` (towards y); when `mirrored` is set the frame is
// turned over, so its second axis points against the pixel rotation. An angle names the ray
// from the centre at that angle in this frame, and a conic is drawn from `startAngle` up to
// `endAngle` (always above it), counter-clockwise in its frame. A pen that ran the other way
// around the centre gives a mirrored frame. As a value, the frame is the conic's posture.
#pragma once

#include <string>
#include <vector>

#include "zekGeometry.h"
#include "zekStroke.h"

namespace recognise {

// One pen sample: view pixels, and the time in milliseconds (NaN when unknown).
struct Sample {
  double x, y;
  double t;
};
using Stroke = std::vector<Sample>;

struct Vec2 {
  double x, y;
};

enum class Kind { Line, Circle, CircularArc, Ellipse, EllipticArc, OpenCurve, ClosedCurve };

// The 4x4 posture written into the reply: the frame's rotation in the upper left block.
using Posture = zek::Matrix4;

// One primitive as the fits see it.
struct Fitted {
  Kind kind = Kind::Line;
  // Line: from `start` to `end`.
  Vec2 start{0, 0}, end{0, 0};
  // Conics: `radius` for circles, `majorRadius` along the frame's first axis and `minorRadius`
  // along its second for ellipses; angles in radians in the frame, endAngle > startAngle.
  Vec2 center{0, 0};
  double radius = 0;
  double majorRadius = 0, minorRadius = 0;
  double startAngle = 0, endAngle = 0;
  double tilt = 0;
  bool mirrored = false;
  // Free curves: 4 control points per cubic (start, handle, handle, end), in pen order.
  std::vector<Vec2> controlPoints;

  bool isConic() const { return kind >= Kind::Circle && kind <= Kind::EllipticArc; }
  // The frame as the plug-in applies it: rotation by tilt, turned over (y and z negated) when
  // mirrored.
  void posture(Posture& m) const;
};

// The fitted primitives of one stroke, in pen order.
struct Fit {
  std::vector<Fitted> primitives;
};

// The fitted primitive as a value: view pixels, z = 0, a conic's frame as its posture.
zek::Primitive valueOf(const Fitted& fitted);
zek::Stroke valueOf(const Fit& fit);
// The kind a value is of.
Kind kindOf(const zek::Primitive& primitive);

// The primitives of one stroke; an empty shape when the stroke cannot be recognised (fewer than
// two distinct points, or a coordinate that is not finite).
zek::Stroke recogniseStroke(const Stroke& stroke);

// What recognising a stroke saw, for fitting it into a drawing: its shape, and for each primitive
// the ink that primitive tells (resampled pen points in pixels, in pen order; hooks left out).
struct Reading {
  Fit shape;
  std::vector<std::vector<Vec2>> ink;
  bool closed = false;  // the stroke came back to where it began
};

// The stroke's readings, likeliest first (Ranking.h), no two drawn alike; the free curve that
// follows the ink is always among them. Empty when the stroke cannot be recognised.
std::vector<Reading> readings(const Stroke& stroke);
// The first of them.
Reading readStroke(const Stroke& stroke);

// Points along the primitive in the pen's direction, as the plug-in draws it (rays in the
// conic's frame, posture applied), close enough together to draw on a canvas.
std::vector<Vec2> outline(const zek::Primitive& primitive);
std::vector<Vec2> outline(const Fitted& fitted);

// The primitive as the canvas draws it: a line's two ends, or a chain of cubics (start, then two
// handles and an end for each), a conic's of at most a quarter turn each. Empty for a conic
// whose end is not above its start, which the plug-in does not draw either.
std::vector<Vec2> cubics(const zek::Primitive& primitive);
std::vector<Vec2> cubics(const Fitted& fitted);

}  // namespace recognise
