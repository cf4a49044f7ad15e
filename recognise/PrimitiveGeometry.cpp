#include "PrimitiveGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace recognise {
namespace {

// Samples per span of an ellipse and per cubic before the nearest one is refined: enough that
// the nearest sample brackets the nearest point on any conic or cubic a hand draws.
constexpr int kEllipseSamples = 96;
constexpr int kCubicSamples = 16;
// Golden-section steps: the bracket shrinks to 0.618^60, below a double's spacing.
constexpr int kGoldenSteps = 60;
// Bisection steps for a crossing found between samples: 2^-50 of a sample's span.
constexpr int kBisections = 50;
// A crossing may lie this share of a segment's length beyond its ends (rounding only).
constexpr double kOnSegment = 1e-9;
// A frame angle within this of a span's end is on the span (rounding only).
constexpr double kOnSpan = 1e-9;

bool isCircular(const Primitive& p) {
  return p.kind == Kind::Circle || p.kind == Kind::CircularArc;
}

bool isWhole(const Primitive& p) {
  return p.kind == Kind::Circle || p.kind == Kind::Ellipse;
}

Vec2 cubicAt(const Vec2* q, double t) {
  const double u = 1 - t;
  const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
  return {b0 * q[0].x + b1 * q[1].x + b2 * q[2].x + b3 * q[3].x,
          b0 * q[0].y + b1 * q[1].y + b2 * q[2].y + b3 * q[3].y};
}

// conicPoint with the frame's turn worked out once, for searches that evaluate a conic many
// times; a point that is kept is taken from conicPoint itself.
struct ConicFrame {
  explicit ConicFrame(const Primitive& p)
      : centre(p.center),
        a(isCircular(p) ? p.radius : p.majorRadius),
        b(isCircular(p) ? p.radius : p.minorRadius) {
    Posture m;
    p.posture(m);
    m00 = m[0][0], m01 = m[0][1], m10 = m[1][0], m11 = m[1][1];
  }
  Vec2 operator()(double angle) const {
    const double c = std::cos(angle), s = std::sin(angle);
    const double r = a * b / std::sqrt(b * b * c * c + a * a * s * s);
    return {centre.x + m00 * r * c + m01 * r * s, centre.y + m10 * r * c + m11 * r * s};
  }
  Vec2 centre;
  double a, b;
  double m00 = 1, m01 = 0, m10 = 0, m11 = 1;
};

Foot segmentFoot(Vec2 a, Vec2 b, Vec2 q) {
  const Vec2 e = b - a;
  const double ee = dot(e, e);
  const double s = ee > 0 ? std::clamp(dot(q - a, e) / ee, 0.0, 1.0) : 0.0;
  const Vec2 at = a + s * e;
  return {at, distance(at, q)};
}

// The parameter in [lo, hi] where `at` comes nearest q: the best of `samples` even samples, then
// golden-section search between its neighbours (the distance is unimodal that close).
struct Nearest {
  double t = 0;
  double distance = 0;
};

template <typename At>
Nearest nearestAlong(At at, double lo, double hi, int samples, Vec2 q) {
  double best = lo, bestDistance = std::numeric_limits<double>::infinity();
  const double step = (hi - lo) / samples;
  for (int i = 0; i <= samples; ++i) {
    const double t = i == samples ? hi : lo + step * i;
    const double d = distance(at(t), q);
    if (d < bestDistance) bestDistance = d, best = t;
  }
  constexpr double kGolden = 0.6180339887498949;
  double a = std::max(lo, best - step), b = std::min(hi, best + step);
  double c = b - kGolden * (b - a), d = a + kGolden * (b - a);
  double fc = distance(at(c), q), fd = distance(at(d), q);
  for (int i = 0; i < kGoldenSteps; ++i) {
    if (fc < fd) {
      b = d, d = c, fd = fc;
      c = b - kGolden * (b - a);
      fc = distance(at(c), q);
    } else {
      a = c, c = d, fc = fd;
      d = a + kGolden * (b - a);
      fd = distance(at(d), q);
    }
  }
  Nearest found{fc < fd ? c : d, std::min(fc, fd)};
  if (bestDistance < found.distance) found = {best, bestDistance};
  return found;
}

// The roots of a t^2 + 2 b t + c = 0.
std::vector<double> halfQuadratic(double a, double b, double c) {
  if (!(std::abs(a) > 0)) return {};
  const double disc = b * b - a * c;
  if (disc < 0) return {};
  const double root = std::sqrt(disc);
  return {(-b - root) / a, (-b + root) / a};
}

// The point of the conic on the ray through q: what the plug-in draws there.
Vec2 ontoConic(const Primitive& conic, Vec2 q) {
  return conicPoint(conic, frameAngle(conic, q));
}

// The roots of a signed distance from the carrier along a parameter of the target: sign
// changes between even samples, each narrowed by bisection.
template <typename At, typename Side>
void rootsAlong(At at, Side side, double lo, double hi, int samples, std::vector<Vec2>& out) {
  double t0 = lo, f0 = side(at(lo));
  for (int i = 1; i <= samples; ++i) {
    const double t1 = i == samples ? hi : lo + (hi - lo) * i / samples;
    const double f1 = side(at(t1));
    if (f0 == 0) out.push_back(at(t0));
    if ((f0 < 0 && f1 > 0) || (f0 > 0 && f1 < 0)) {
      double a = t0, b = t1, fa = f0;
      for (int k = 0; k < kBisections; ++k) {
        const double m = 0.5 * (a + b);
        const double fm = side(at(m));
        if ((fm < 0) == (fa < 0)) {
          a = m, fa = fm;
        } else {
          b = m;
        }
      }
      out.push_back(at(0.5 * (a + b)));
    }
    t0 = t1, f0 = f1;
  }
  if (f0 == 0) out.push_back(at(t0));
}

// Where the carrier crosses a target that has no closed form with it: an ellipse met by a
// circle, or a free curve, each sampled along its own parameter.
void sampledCrossings(const Carrier& carrier, const Primitive& target, std::vector<Vec2>& out) {
  auto side = [&](Vec2 q) {
    return carrier.circle ? distance(q, carrier.point) - carrier.radius
                          : cross(carrier.direction, q - carrier.point);
  };
  if (target.kind == Kind::OpenCurve || target.kind == Kind::ClosedCurve) {
    for (size_t i = 0; i + 3 < target.controlPoints.size(); i += 4) {
      const Vec2* cubic = &target.controlPoints[i];
      rootsAlong([&](double t) { return cubicAt(cubic, t); }, side, 0.0, 1.0, kCubicSamples, out);
    }
    return;
  }
  const double lo = isWhole(target) ? 0 : target.startAngle;
  const double hi = isWhole(target) ? kTwoPi : target.endAngle;
  std::vector<Vec2> found;
  rootsAlong(ConicFrame(target), side, lo, hi, kEllipseSamples, found);
  for (const Vec2& q : found) out.push_back(ontoConic(target, q));
}

void keepOnConic(const Primitive& target, const std::vector<Vec2>& candidates,
                 std::vector<Vec2>& out) {
  for (const Vec2& q : candidates)
    if (withinSpan(target, frameAngle(target, q))) out.push_back(ontoConic(target, q));
}

// The frame coordinates of q relative to the conic's centre, scaled so that the conic is the
// unit circle.
Vec2 unitFrame(const Primitive& conic, Vec2 v, bool point) {
  Posture m;
  conic.posture(m);
  const Vec2 d = point ? v - conic.center : v;
  const double a = isCircular(conic) ? conic.radius : conic.majorRadius;
  const double b = isCircular(conic) ? conic.radius : conic.minorRadius;
  // The posture's rotation block is orthogonal: its transpose takes pixels into the frame.
  return {(m[0][0] * d.x + m[1][0] * d.y) / a, (m[0][1] * d.x + m[1][1] * d.y) / b};
}

}  // namespace

bool hasEnds(const Primitive& p) {
  return !isWhole(p) && p.kind != Kind::ClosedCurve &&
         (p.kind != Kind::OpenCurve || p.controlPoints.size() >= 4);
}

Vec2 startPoint(const Primitive& p) {
  switch (p.kind) {
    case Kind::Line:
      return p.start;
    case Kind::OpenCurve:
    case Kind::ClosedCurve:
      return p.controlPoints.empty() ? Vec2{0, 0} : p.controlPoints.front();
    default:
      return conicPoint(p, p.startAngle);
  }
}

Vec2 endPoint(const Primitive& p) {
  switch (p.kind) {
    case Kind::Line:
      return p.end;
    case Kind::OpenCurve:
    case Kind::ClosedCurve:
      return p.controlPoints.empty() ? Vec2{0, 0} : p.controlPoints.back();
    default:
      return conicPoint(p, p.endAngle);
  }
}

double frameAngle(const Primitive& conic, Vec2 q) {
  Posture m;
  conic.posture(m);
  const Vec2 d = q - conic.center;
  return std::atan2(m[0][1] * d.x + m[1][1] * d.y, m[0][0] * d.x + m[1][0] * d.y);
}

bool withinSpan(const Primitive& conic, double angle) {
  const double span = conic.endAngle - conic.startAngle;
  if (isWhole(conic) || span >= kTwoPi) return true;
  double d = std::fmod(angle - conic.startAngle, kTwoPi);
  if (d < 0) d += kTwoPi;
  return d <= span + kOnSpan || d >= kTwoPi - kOnSpan;
}

Foot nearestPoint(const Primitive& p, Vec2 q) {
  switch (p.kind) {
    case Kind::Line:
      return segmentFoot(p.start, p.end, q);
    case Kind::Circle:
    case Kind::CircularArc: {
      const double angle = frameAngle(p, q);
      if (withinSpan(p, angle)) {
        const Vec2 at = conicPoint(p, angle);
        return {at, distance(at, q)};
      }
      const Vec2 a = startPoint(p), b = endPoint(p);
      return distance(a, q) <= distance(b, q) ? Foot{a, distance(a, q)} : Foot{b, distance(b, q)};
    }
    case Kind::Ellipse:
    case Kind::EllipticArc: {
      const double lo = isWhole(p) ? 0 : p.startAngle;
      const double hi = isWhole(p) ? kTwoPi : p.endAngle;
      const Vec2 at = conicPoint(p, nearestAlong(ConicFrame(p), lo, hi, kEllipseSamples, q).t);
      return {at, distance(at, q)};
    }
    case Kind::OpenCurve:
    case Kind::ClosedCurve: {
      Foot best{{0, 0}, std::numeric_limits<double>::infinity()};
      for (size_t i = 0; i + 3 < p.controlPoints.size(); i += 4) {
        const Vec2* cubic = &p.controlPoints[i];
        const Nearest n =
            nearestAlong([&](double t) { return cubicAt(cubic, t); }, 0.0, 1.0, kCubicSamples, q);
        if (n.distance < best.distance) best = {cubicAt(cubic, n.t), n.distance};
      }
      return best;
    }
  }
  return {};
}

bool carrierOf(const Primitive& p, Carrier& carrier) {
  if (p.kind == Kind::Line) {
    const Vec2 d = p.end - p.start;
    if (!(norm(d) > 0)) return false;
    carrier = {false, p.start, unit(d), 0};
    return true;
  }
  if (isCircular(p) && p.radius > 0) {
    carrier = {true, p.center, {1, 0}, p.radius};
    return true;
  }
  return false;
}

std::vector<Vec2> crossings(const Carrier& carrier, const Primitive& target) {
  std::vector<Vec2> out;
  const bool curve = target.kind == Kind::OpenCurve || target.kind == Kind::ClosedCurve;
  if (curve || (carrier.circle && !isCircular(target) && target.kind != Kind::Line)) {
    sampledCrossings(carrier, target, out);
    return out;
  }
  if (!carrier.circle) {
    const Vec2 p = carrier.point, d = carrier.direction;
    if (target.kind == Kind::Line) {
      const Vec2 e = target.end - target.start;
      const double denominator = cross(d, e);
      if (!(std::abs(denominator) > 0)) return out;
      const double s = cross(target.start - p, d) / denominator;
      if (s >= -kOnSegment && s <= 1 + kOnSegment)
        out.push_back(target.start + std::clamp(s, 0.0, 1.0) * e);
      return out;
    }
    // The carrier in the conic's unit frame: |u + t v| = 1.
    const Vec2 u = unitFrame(target, p, true), v = unitFrame(target, d, false);
    std::vector<Vec2> candidates;
    for (double t : halfQuadratic(dot(v, v), dot(u, v), dot(u, u) - 1))
      candidates.push_back(p + t * d);
    keepOnConic(target, candidates, out);
    return out;
  }
  const Vec2 c = carrier.point;
  const double r = carrier.radius;
  if (target.kind == Kind::Line) {
    const Vec2 e = target.end - target.start, f = target.start - c;
    for (double s : halfQuadratic(dot(e, e), dot(e, f), dot(f, f) - r * r))
      if (s >= -kOnSegment && s <= 1 + kOnSegment)
        out.push_back(target.start + std::clamp(s, 0.0, 1.0) * e);
    return out;
  }
  // Two circles: the common chord lies `a` along the line of centres, half of it `h` long.
  const Vec2 between = target.center - c;
  const double d = norm(between), R = target.radius;
  if (!(d > 0) || d > r + R || d < std::abs(r - R)) return out;
  const double a = (r * r - R * R + d * d) / (2 * d);
  const double h = std::sqrt(std::max(0.0, r * r - a * a));
  const Vec2 along = (1 / d) * between, across{-along.y, along.x};
  const Vec2 mid = c + a * along;
  keepOnConic(target, {mid + h * across, mid - h * across}, out);
  return out;
}

std::vector<Vec2> drawnPoints(const Primitive& p) {
  return outline(p);
}

}  // namespace recognise
