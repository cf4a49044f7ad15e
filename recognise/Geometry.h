// Plane vector arithmetic for the recogniser's own code (the public Vec2 stays a plain record).
#pragma once

#include <cmath>

#include "Recogniser.h"

namespace recognise {

inline Vec2 operator+(Vec2 a, Vec2 b) {
  return {a.x + b.x, a.y + b.y};
}
inline Vec2 operator-(Vec2 a, Vec2 b) {
  return {a.x - b.x, a.y - b.y};
}
inline Vec2 operator*(double s, Vec2 a) {
  return {s * a.x, s * a.y};
}
inline double dot(Vec2 a, Vec2 b) {
  return a.x * b.x + a.y * b.y;
}
inline double cross(Vec2 a, Vec2 b) {
  return a.x * b.y - a.y * b.x;
}
inline double norm(Vec2 a) {
  return std::hypot(a.x, a.y);
}
inline double distance(Vec2 a, Vec2 b) {
  return norm(a - b);
}
inline Vec2 unit(Vec2 a) {
  const double n = norm(a);
  return n > 0 ? Vec2{a.x / n, a.y / n} : Vec2{0, 0};
}

constexpr double kPi = 3.141592653589793;
using zek::kTwoPi;

// The angle in (-pi, pi] that takes `from` to `to`, positive from x towards y.
inline double wrapAngle(double a) {
  while (a > kPi) a -= kTwoPi;
  while (a <= -kPi) a += kTwoPi;
  return a;
}

// An axis-aligned box, low to high corner.
struct Box {
  Vec2 low{0, 0}, high{0, 0};
};

// Where the ray at `angle` in a conic's frame meets the conic, in pixels.
Vec2 conicPoint(const Fitted& conic, double angle);

// The first two and the last two points of outline(), without working out those between: the
// way the pen runs into and out of the primitive as drawn. Not for a conic that draws nothing.
struct OutlineEnds {
  Vec2 first, second, beforeLast, last;
};
OutlineEnds outlineEnds(const Fitted& p);

}  // namespace recognise
