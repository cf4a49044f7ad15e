// Where a primitive runs: nearest points, ends and tangents, crossings, and the runs by which the
// drawing's index lists it.
#include "PrimitiveGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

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
// A run's box is widened by this share of its coordinates' size (and of a pixel), for the
// rounding of the points computed on it.
constexpr double kBoxSlack = 1e-9;

bool isCircular(const Fitted& p) {
  return p.kind == Kind::Circle || p.kind == Kind::CircularArc;
}

bool isWhole(const Fitted& p) {
  return p.kind == Kind::Circle || p.kind == Kind::Ellipse;
}

void extend(Box& box, Vec2 q) {
  box.low = {std::min(box.low.x, q.x), std::min(box.low.y, q.y)};
  box.high = {std::max(box.high.x, q.x), std::max(box.high.y, q.y)};
}

Box pointBox(Vec2 q) {
  return {q, q};
}

Box padded(Box b) {
  const double size =
      std::max({std::abs(b.low.x), std::abs(b.low.y), std::abs(b.high.x), std::abs(b.high.y)});
  const double s = kBoxSlack * (1 + size);
  return {{b.low.x - s, b.low.y - s}, {b.high.x + s, b.high.y + s}};
}

double widthOf(const Box& b) {
  return std::max(b.high.x - b.low.x, b.high.y - b.low.y);
}

// A cubic lies within its control points: their box, widened for the rounding of its points.
Box cubicBox(const Vec2* q) {
  Box box = pointBox(q[0]);
  for (int k = 1; k < 4; ++k) extend(box, q[k]);
  return padded(box);
}

// No point of the box is nearer q than this.
double boxDistance(const Box& b, Vec2 q) {
  return std::hypot(std::max({0.0, b.low.x - q.x, q.x - b.high.x}),
                    std::max({0.0, b.low.y - q.y, q.y - b.high.y}));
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
  explicit ConicFrame(const Fitted& p)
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
Vec2 ontoConic(const Fitted& conic, Vec2 q) {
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
// circle, or a free curve, each sampled along its own parameter; with `near`, a free curve's
// cubics farther than `reach` from it are passed over.
void sampledCrossings(const Carrier& carrier, const Fitted& target, std::vector<Vec2>& out,
                      const Vec2* near = nullptr, double reach = 0) {
  auto side = [&](Vec2 q) {
    return carrier.circle ? distance(q, carrier.point) - carrier.radius
                          : cross(carrier.direction, q - carrier.point);
  };
  if (target.kind == Kind::OpenCurve || target.kind == Kind::ClosedCurve) {
    for (size_t i = 0; i + 3 < target.controlPoints.size(); i += 4) {
      const Vec2* cubic = &target.controlPoints[i];
      if (near && !(boxDistance(cubicBox(cubic), *near) <= reach)) continue;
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

void keepOnConic(const Fitted& target, const std::vector<Vec2>& candidates,
                 std::vector<Vec2>& out) {
  for (const Vec2& q : candidates)
    if (withinSpan(target, frameAngle(target, q))) out.push_back(ontoConic(target, q));
}

// The frame coordinates of q relative to the conic's centre, scaled so that the conic is the
// unit circle.
Vec2 unitFrame(const Fitted& conic, Vec2 v, bool point) {
  Posture m;
  conic.posture(m);
  const Vec2 d = point ? v - conic.center : v;
  const double a = isCircular(conic) ? conic.radius : conic.majorRadius;
  const double b = isCircular(conic) ? conic.radius : conic.minorRadius;
  // The posture's rotation block is orthogonal: its transpose takes pixels into the frame.
  return {(m[0][0] * d.x + m[1][0] * d.y) / a, (m[0][1] * d.x + m[1][1] * d.y) / b};
}

}  // namespace

bool hasEnds(const Fitted& p) {
  return !isWhole(p) && p.kind != Kind::ClosedCurve &&
         (p.kind != Kind::OpenCurve || p.controlPoints.size() >= 4);
}

Vec2 startPoint(const Fitted& p) {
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

Vec2 endPoint(const Fitted& p) {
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

Fitted reversed(Fitted p) {
  if (p.kind == Kind::Line) {
    std::swap(p.start, p.end);
  } else if (p.isConic()) {
    p.mirrored = !p.mirrored;
    const double start = p.startAngle;
    p.startAngle = -p.endAngle;
    p.endAngle = -start;
  } else {
    std::reverse(p.controlPoints.begin(), p.controlPoints.end());
  }
  return p;
}

double frameAngle(const Fitted& conic, Vec2 q) {
  Posture m;
  conic.posture(m);
  const Vec2 d = q - conic.center;
  return std::atan2(m[0][1] * d.x + m[1][1] * d.y, m[0][0] * d.x + m[1][0] * d.y);
}

bool withinSpan(const Fitted& conic, double angle) {
  const double span = conic.endAngle - conic.startAngle;
  if (isWhole(conic) || span >= kTwoPi) return true;
  double d = std::fmod(angle - conic.startAngle, kTwoPi);
  if (d < 0) d += kTwoPi;
  return d <= span + kOnSpan || d >= kTwoPi - kOnSpan;
}

Foot nearestPoint(const Fitted& p, Vec2 q) {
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

Foot nearestPoint(const Fitted& p, Vec2 q, double within) {
  if (p.kind != Kind::OpenCurve && p.kind != Kind::ClosedCurve) return nearestPoint(p, q);
  // Cubics by how near their control points come; one that comes no nearer than the nearest
  // found, or than `within`, can be no nearer itself. The first cubic wins among equals, as in
  // nearestPoint.
  std::vector<std::pair<double, size_t>> order;
  for (size_t i = 0; i + 3 < p.controlPoints.size(); i += 4) {
    const double bound = boxDistance(cubicBox(&p.controlPoints[i]), q);
    if (bound <= within) order.push_back({bound, i});
  }
  std::sort(order.begin(), order.end());
  Foot best{{0, 0}, std::numeric_limits<double>::infinity()};
  size_t bestCubic = 0;
  for (const auto& [bound, i] : order) {
    if (bound > best.distance) break;
    const Vec2* cubic = &p.controlPoints[i];
    const Nearest n =
        nearestAlong([&](double t) { return cubicAt(cubic, t); }, 0.0, 1.0, kCubicSamples, q);
    if (n.distance < best.distance || (n.distance == best.distance && i < bestCubic))
      best = {cubicAt(cubic, n.t), n.distance}, bestCubic = i;
  }
  return best;
}

bool carrierOf(const Fitted& p, Carrier& carrier) {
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

std::vector<Vec2> crossingsNear(const Carrier& carrier, const Fitted& target, Vec2 q,
                                double reach) {
  std::vector<Vec2> out;
  if (target.kind == Kind::OpenCurve || target.kind == Kind::ClosedCurve) {
    sampledCrossings(carrier, target, out, &q, reach);
    return out;
  }
  return crossings(carrier, target);
}

std::vector<Vec2> crossings(const Carrier& carrier, const Fitted& target) {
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

std::vector<Vec2> drawnPoints(const Fitted& p) {
  return outline(p);
}

namespace {

// Parts for an extent cut at most `side` long, and at least `least` (NaN: the most).
size_t partsFor(double extent, double side, size_t least) {
  const double n = std::ceil(extent / side);
  if (!(n < double(kMostParts))) return kMostParts;
  return std::max(least, n > 1 ? size_t(n) : size_t{1});
}

// The ellipse's own parameter t at a frame angle, and back: the frame point (a cos t, b sin t) lies
// on the ray at the frame angle. Both rise together and meet at every quarter turn; tan t is
// (a / b) tan angle, here as the angle plus a turn of less than a quarter, so that t runs on
// across turns as the angle does.
double ownParameter(double a, double b, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return angle + std::atan2((a - b) * s * c, b * c * c + a * s * s);
}

double frameAngleOf(double a, double b, double t) {
  return ownParameter(b, a, t);
}

// The box of a conic's points between two frame angles less than a half turn apart: the ends
// and, where the span passes one, a coordinate's extreme. Along the ellipse's own parameter t
// (the frame point (a cos t, b sin t); it rises with the frame angle and meets it at every
// quarter turn, so it too spans less than a half turn) each coordinate is c + u cos t + v sin t,
// extreme where t is atan2(v, u) plus a multiple of a half turn.
Box arcBox(const Fitted& p, double a, double b, double from, double to) {
  Box box = pointBox(conicPoint(p, from));
  extend(box, conicPoint(p, to));
  const double t0 = std::atan2(a * std::sin(from), b * std::cos(from));
  double t1 = std::atan2(a * std::sin(to), b * std::cos(to));
  if (t1 < t0) t1 += kTwoPi;
  Posture m;
  p.posture(m);
  for (int row = 0; row < 2; ++row) {
    const double u = m[row][0] * a, v = m[row][1] * b, c = row == 0 ? p.center.x : p.center.y;
    const double phi = std::atan2(v, u);
    for (double t = phi + kPi * std::ceil((t0 - phi) / kPi); t <= t1; t += kPi) {
      const double at = c + u * std::cos(t) + v * std::sin(t);
      double& low = row == 0 ? box.low.x : box.low.y;
      double& high = row == 0 ? box.high.x : box.high.y;
      low = std::min(low, at), high = std::max(high, at);
    }
  }
  return box;
}

}  // namespace

std::vector<Run> runsOf(const Fitted& p, double side) {
  std::vector<Run> runs;
  if (p.kind == Kind::Line) {
    const size_t n = partsFor(distance(p.start, p.end), side, 1);
    Vec2 from = p.start;
    for (size_t i = 0; i < n; ++i) {
      const Vec2 to =
          i + 1 == n ? p.end : p.start + (double(i + 1) / double(n)) * (p.end - p.start);
      Box box = pointBox(from);
      extend(box, to);
      runs.push_back({padded(box), uint32_t(i)});
      from = to;
    }
    return runs;
  }
  if (p.isConic()) {
    if (!(p.endAngle > p.startAngle)) return runs;  // drawn as nothing
    const bool circle = isCircular(p);
    const double a = circle ? p.radius : p.majorRadius, b = circle ? p.radius : p.minorRadius;
    const double reach = std::max(std::abs(a), std::abs(b));
    // Cut evenly along the ellipse's own parameter, along which it runs at most its larger
    // radius a radian: each part is then at most `side` long (a cut even in the frame angle
    // would leave the parts at the tips of a flat ellipse far longer).
    const bool exact = a > 0 && b > 0;
    const double t0 = exact ? ownParameter(a, b, p.startAngle) : p.startAngle;
    const double t1 = exact ? ownParameter(a, b, p.endAngle) : p.endAngle;
    const size_t n = partsFor((t1 - t0) * reach, side, partsFor(t1 - t0, kPi / 2, 1));
    double from = p.startAngle;
    for (size_t i = 0; i < n; ++i) {
      const double t = t0 + (t1 - t0) * double(i + 1) / double(n);
      const double to = i + 1 == n ? p.endAngle : exact ? frameAngleOf(a, b, t) : t;
      // Every point of a conic lies within its larger radius of its centre: the box where the
      // exact one does not apply (a radius that is not positive, a span too long to cut).
      const Box box = exact && to - from < kPi ? arcBox(p, a, b, from, to)
                                               : Box{{p.center.x - reach, p.center.y - reach},
                                                     {p.center.x + reach, p.center.y + reach}};
      runs.push_back({padded(box), uint32_t(i)});
      from = to;
    }
    return runs;
  }
  const std::vector<Vec2>& cp = p.controlPoints;
  const size_t cubics = cp.size() / 4;
  // Greedily: a run takes the next cubic while it stays within `side` and kRunCubics; where that
  // makes more than kMostRuns, runs of an even count of cubics instead.
  for (bool even : {false, true}) {
    runs.clear();
    const size_t most = even ? (cubics + kMostRuns - 1) / kMostRuns : kRunCubics;
    Box box;
    size_t count = 0;
    for (size_t i = 0; i < cubics; ++i) {
      const Box next = cubicBox(&cp[4 * i]);
      if (count > 0) {
        Box joined = box;
        extend(joined, next.low);
        extend(joined, next.high);
        if (count < most && (even || widthOf(joined) <= side)) {
          box = joined;
          ++count;
          continue;
        }
        runs.push_back({box, uint32_t(i - count)});
      }
      box = next;
      count = 1;
    }
    if (count > 0) runs.push_back({box, uint32_t(cubics - count)});
    if (runs.size() <= kMostRuns) break;
  }
  return runs;
}

}  // namespace recognise
