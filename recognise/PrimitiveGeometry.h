// Where a recognised primitive is, as the plug-in draws it: its ends, the point of it nearest a
// pen position, and where a line or circle carried on past an end meets it. Conic points are
// those of conicPoint (rays in the conic's frame), so a point found here lies on the written
// conic exactly, and on the plug-in's cubics to within their radial error (2.73e-4 of a radius).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Geometry.h"

namespace recognise {

// Whole circles, ellipses and closed curves have no ends.
bool hasEnds(const Fitted& p);
Vec2 startPoint(const Fitted& p);
Vec2 endPoint(const Fitted& p);
inline Vec2 endOf(const Fitted& p, bool atEnd) {
  return atEnd ? endPoint(p) : startPoint(p);
}
// The same primitive drawn the other way: its start is p's end. A conic's frame is turned over
// (its second axis negated) so that its angles still increase along it.
Fitted reversed(Fitted p);

// The angle in a conic's frame of the ray from its centre through q: conicPoint's inverse.
double frameAngle(const Fitted& conic, Vec2 q);
// Whether a frame angle lies on the conic's drawn span (whole conics: always).
bool withinSpan(const Fitted& conic, double angle);

struct Foot {
  Vec2 point{0, 0};
  double distance = 0;
};

// The point of the primitive nearest q.
Foot nearestPoint(const Fitted& p, Vec2 q);
// The same where it lies within `within` of q; elsewhere a point farther than that (or none, at
// an infinite distance). Only a free curve's cubics that may come that near are measured.
Foot nearestPoint(const Fitted& p, Vec2 q, double within);

// The line or circle that a line or circular arc runs on, beyond its ends.
struct Carrier {
  bool circle = false;
  Vec2 point{0, 0};  // a line's point, or the circle's centre
  Vec2 direction{1, 0};
  double radius = 0;
};

// False for primitives that are carried on no line or circle (ellipses, free curves).
bool carrierOf(const Fitted& p, Carrier& carrier);

// Where the carrier crosses the target's drawn span.
std::vector<Vec2> crossings(const Carrier& carrier, const Fitted& target);
// Of those, at least every one within `reach` of q, in the same order: a free curve's cubics
// that come no nearer are not searched.
std::vector<Vec2> crossingsNear(const Carrier& carrier, const Fitted& target, Vec2 q, double reach);

// Points along the primitive as drawn: outline() of the sketch writer.
std::vector<Vec2> drawnPoints(const Fitted& p);

// A run of a primitive, for a spatial index: a box that holds its part of the primitive as drawn.
struct Run {
  Box box;
  uint32_t first = 0;  // a free curve's first cubic in the run; a line's or conic's part
};

// A free curve's run holds at most this many cubics, so that measuring the runs a query finds
// costs a few cubics each.
constexpr size_t kRunCubics = 16;
// Lines and conics are cut into at most this many even parts, and free curves into at most
// kMostRuns runs (longer runs where they would be more).
constexpr size_t kMostParts = 256;
constexpr size_t kMostRuns = size_t{1} << 16;

// The primitive cut along its length into runs, in order: a free curve into runs of whole cubics
// (each within its control points), a line or conic into even parts (a conic's box holds its
// part's extremes exactly). A run is at most `side` wide unless one cubic alone is wider, or a
// line or conic is longer than kMostParts of `side`. Empty where nothing is drawn: a conic of no
// span, a curve of no cubic.
std::vector<Run> runsOf(const Fitted& p, double side);

}  // namespace recognise
