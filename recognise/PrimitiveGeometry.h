// Where a recognised primitive is, as the plug-in draws it: its ends, the point of it nearest a
// pen position, and where a line or circle carried on past an end meets it. Conic points are
// those of conicPoint (rays in the conic's frame), so a point found here lies on the written
// conic exactly, and on the plug-in's cubics to within their radial error (2.73e-4 of a radius).
#pragma once

#include <vector>

#include "Geometry.h"

namespace recognise {

// Whole circles, ellipses and closed curves have no ends.
bool hasEnds(const Primitive& p);
Vec2 startPoint(const Primitive& p);
Vec2 endPoint(const Primitive& p);
inline Vec2 endOf(const Primitive& p, bool atEnd) {
  return atEnd ? endPoint(p) : startPoint(p);
}

// The angle in a conic's frame of the ray from its centre through q: conicPoint's inverse.
double frameAngle(const Primitive& conic, Vec2 q);
// Whether a frame angle lies on the conic's drawn span (whole conics: always).
bool withinSpan(const Primitive& conic, double angle);

struct Foot {
  Vec2 point{0, 0};
  double distance = 0;
};

// The point of the primitive nearest q.
Foot nearestPoint(const Primitive& p, Vec2 q);

// The line or circle that a line or circular arc runs on, beyond its ends.
struct Carrier {
  bool circle = false;
  Vec2 point{0, 0};  // a line's point, or the circle's centre
  Vec2 direction{1, 0};
  double radius = 0;
};

// False for primitives that are carried on no line or circle (ellipses, free curves).
bool carrierOf(const Primitive& p, Carrier& carrier);

// Where the carrier crosses the target's drawn span.
std::vector<Vec2> crossings(const Carrier& carrier, const Primitive& target);

// Points along the primitive as drawn, for indexing: outline() of the sketch writer.
std::vector<Vec2> drawnPoints(const Primitive& p);

}  // namespace recognise
