// A primitive fitted again on its own ink through an end that was snapped, its kind kept.
#include "Refit.h"

#include <algorithm>
#include <cmath>

#include "PrimitiveGeometry.h"

namespace recognise {
namespace {

// Gauss-Newton steps on a circle's centre; a hand's arc settles in a handful.
constexpr int kCircleSteps = 30;
// A step this small against the radius ends the iteration.
constexpr double kCircleSettled = 1e-12;
// A refitted circle may grow or shrink by this factor at most: beyond it the held points and the
// ink disagree about the arc, and the similarity (which keeps the recognised shape) is safer.
constexpr double kMostRadiusChange = 4.0;
// A similarity may scale a conic by this factor at most (a snap moves an end a little; a larger
// factor means the arc's ends almost met, where no similarity says much).
constexpr double kMostScale = 2.0;
// A refitted arc's sweep may differ from the recognised one by this much (radians) at most.
constexpr double kMostSweepChange = kPi / 2;
// An elliptic arc whose middle lies closer to its chord than this share of the chord (times the
// middle's distance from the start) is too flat to say where an affine map should take it.
constexpr double kLeastBulge = 0.05;
// A moved conic's ends must land on the asked points to this share of its radius.
constexpr double kOnConic = 1e-9;

struct Placed {
  bool fixed = false;
  Vec2 at{0, 0};
};

Placed place(const EndPlace& e, Vec2 current) {
  if (e.rule == EndPlace::To) return {true, e.at};
  if (e.rule == EndPlace::Hold) return {true, current};
  return {false, current};
}

// The free end moved towards where the fit puts it, by kFreeEndMove at most.
Vec2 limitMove(Vec2 from, Vec2 wanted) {
  const double d = distance(from, wanted);
  return d <= kFreeEndMove ? wanted : from + (kFreeEndMove / d) * (wanted - from);
}

bool refitLine(Fitted& p, const std::vector<Vec2>& ink, Placed s, Placed e, const Vec2* direction) {
  if (s.fixed && e.fixed) {
    if (!(distance(s.at, e.at) > 0)) return false;
    p.start = s.at, p.end = e.at;
    return true;
  }
  if (!s.fixed && !e.fixed) return true;
  const Vec2 fixed = s.fixed ? s.at : e.at;
  const Vec2 loose = s.fixed ? p.end : p.start;
  Vec2 moved;
  if (direction) {
    moved = fixed + dot(loose - fixed, *direction) * *direction;
  } else {
    const Vec2 d = directionThrough(ink, fixed, unit(loose - fixed));
    moved = limitMove(loose, fixed + dot(loose - fixed, d) * d);
  }
  if (!(distance(fixed, moved) > 0)) return false;
  (s.fixed ? p.start : p.end) = fixed;
  (s.fixed ? p.end : p.start) = moved;
  return true;
}

// Gauss-Newton on the centre of a circle held through `a` (and `b` when `two`): residuals
// r_i = |q_i - c| - |a - c|. With two points the centre moves along their bisector, one
// parameter; with one point it moves freely, two.
bool circleThrough(const std::vector<Vec2>& ink, Vec2 a, const Vec2* b, Vec2& centre) {
  if (ink.size() < 3) return false;
  Vec2 c = centre;
  Vec2 mid{0, 0}, normal{0, 0};
  if (b) {
    mid = 0.5 * (a + *b);
    const Vec2 chord = unit(*b - a);
    normal = {-chord.y, chord.x};
    if (!(norm(normal) > 0)) return false;
    c = mid + dot(c - mid, normal) * normal;
  }
  const double scale = std::max(distance(a, c), 1e-300);
  for (int step = 0; step < kCircleSteps; ++step) {
    const Vec2 toA = a - c;
    const double ra = norm(toA);
    if (!(ra > 0)) return false;
    double jxx = 0, jxy = 0, jyy = 0, gx = 0, gy = 0;
    for (const Vec2& q : ink) {
      const Vec2 toQ = q - c;
      const double rq = norm(toQ);
      if (!(rq > 0)) continue;
      const double r = rq - ra;
      // d r / d c = -(q - c)/|q - c| + (a - c)/|a - c|
      const Vec2 j = (1 / ra) * toA - (1 / rq) * toQ;
      if (b) {
        const double js = dot(j, normal);
        jxx += js * js, gx += js * r;
      } else {
        jxx += j.x * j.x, jxy += j.x * j.y, jyy += j.y * j.y;
        gx += j.x * r, gy += j.y * r;
      }
    }
    Vec2 delta;
    if (b) {
      if (!(jxx > 0)) return false;
      delta = (-gx / jxx) * normal;
    } else {
      const double det = jxx * jyy - jxy * jxy;
      if (!(std::abs(det) > 0)) return false;
      delta = {-(jyy * gx - jxy * gy) / det, -(jxx * gy - jxy * gx) / det};
    }
    c = c + delta;
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) return false;
    if (norm(delta) < kCircleSettled * scale) break;
  }
  centre = c;
  return true;
}

// The circular arc about `centre` from `a` to `b`, turning the way `p` turned.
bool arcBetween(Fitted& p, Vec2 centre, Vec2 a, Vec2 b) {
  const double radius = distance(centre, a);
  const double oldRadius = p.radius;
  if (!(radius > 0) || radius > kMostRadiusChange * oldRadius ||
      radius * kMostRadiusChange < oldRadius)
    return false;
  const double a0 = std::atan2(a.y - centre.y, a.x - centre.x);
  const double a1 = std::atan2(b.y - centre.y, b.x - centre.x);
  // The pen's turn keeps its direction: counter-clockwise in the frame, which is turned over
  // when mirrored.
  const double sign = p.mirrored ? -1.0 : 1.0;
  double sweep = std::fmod(sign * (a1 - a0), kTwoPi);
  if (sweep < 0) sweep += kTwoPi;
  const double oldSweep = p.endAngle - p.startAngle;
  if (std::abs(sweep - oldSweep) > kMostSweepChange) return false;
  p.center = centre;
  p.radius = radius;
  p.startAngle = p.mirrored ? p.tilt - a0 : a0 - p.tilt;
  p.endAngle = p.startAngle + sweep;
  return true;
}

// z -> k z + t in complex numbers, with k = scale * (cos turn, sin turn).
struct Similarity {
  Vec2 k{1, 0};
  Vec2 t{0, 0};
  Vec2 operator()(Vec2 z) const { return Vec2{k.x * z.x - k.y * z.y, k.x * z.y + k.y * z.x} + t; }
};

// The similarity that takes the conic's ends to the new ones: its angles stay, its frame turns
// and scales with it.
bool similarityMove(Fitted& p, Vec2 s, Vec2 e) {
  const Vec2 oldS = startPoint(p), oldE = endPoint(p);
  const Vec2 from = oldE - oldS, to = e - s;
  const double ff = dot(from, from);
  if (!(ff > 0)) return false;
  // k = to / from
  const Vec2 k{(to.x * from.x + to.y * from.y) / ff, (to.y * from.x - to.x * from.y) / ff};
  const double scale = norm(k);
  if (!(scale <= kMostScale && scale * kMostScale >= 1)) return false;
  Similarity move{k, {0, 0}};
  move.t = s - move(oldS);
  p.center = move(p.center);
  p.radius *= scale;
  p.majorRadius *= scale;
  p.minorRadius *= scale;
  p.tilt += std::atan2(k.y, k.x);
  return true;
}

// The affine map that takes the elliptic arc's ends to the new ones and keeps the point halfway
// along its span where it is: an affine image of an ellipse is an ellipse, so the kind stays,
// and the arc's bulge stays where the pen put it while its ends move. Its new axes are the
// singular vectors of the map applied to the old ones.
bool affineMove(Fitted& p, Vec2 s, Vec2 e) {
  const Vec2 oldS = startPoint(p), oldE = endPoint(p);
  const Vec2 middle = conicPoint(p, 0.5 * (p.startAngle + p.endAngle));
  // L [E - S, M - S] = [e - s, M - s], so L = [e - s, M - s] [E - S, M - S]^-1.
  const Vec2 u = oldE - oldS, v = middle - oldS, u2 = e - s, v2 = middle - s;
  const double det = cross(u, v);
  if (!(std::abs(det) > kLeastBulge * norm(u) * norm(v))) return false;
  const double l00 = (u2.x * v.y - v2.x * u.y) / det, l01 = (v2.x * u.x - u2.x * v.x) / det;
  const double l10 = (u2.y * v.y - v2.y * u.y) / det, l11 = (v2.y * u.x - u2.y * v.x) / det;
  auto apply = [&](Vec2 q) { return Vec2{l00 * q.x + l01 * q.y, l10 * q.x + l11 * q.y}; };
  // The ellipse is c + A (cos t, sin t) with A the posture's block times diag(a, b).
  Posture m;
  p.posture(m);
  const Vec2 a0 = apply({m[0][0] * p.majorRadius, m[1][0] * p.majorRadius});
  const Vec2 a1 = apply({m[0][1] * p.minorRadius, m[1][1] * p.minorRadius});
  // Singular values and left singular vectors of [a0 a1]: the eigen decomposition of A A^T.
  const double sxx = a0.x * a0.x + a1.x * a1.x, syy = a0.y * a0.y + a1.y * a1.y;
  const double sxy = a0.x * a0.y + a1.x * a1.y;
  const double mean = 0.5 * (sxx + syy), spread = std::hypot(0.5 * (sxx - syy), sxy);
  const double major = std::sqrt(mean + spread), minor = std::sqrt(std::max(0.0, mean - spread));
  const double scale = std::sqrt(std::abs(l00 * l11 - l01 * l10));
  if (!(minor > 0) || !(scale <= kMostScale && scale * kMostScale >= 1) ||
      major > kMostScale * kMostScale * p.majorRadius ||
      minor * kMostScale * kMostScale < p.minorRadius)
    return false;
  Fitted moved = p;
  moved.center = apply(p.center - oldS) + s;
  moved.majorRadius = major;
  moved.minorRadius = minor;
  moved.tilt = 0.5 * std::atan2(2 * sxy, sxx - syy);
  // The pen keeps turning the same way in pixels unless the map turns the plane over.
  const bool turnsOver = l00 * l11 - l01 * l10 < 0;
  moved.mirrored = p.mirrored != turnsOver;
  moved.startAngle = frameAngle(moved, s);
  double sweep = std::fmod(frameAngle(moved, e) - moved.startAngle, kTwoPi);
  if (sweep < 0) sweep += kTwoPi;
  moved.endAngle = moved.startAngle + sweep;
  // The middle must still lie on the arc, and the ends exactly where they were asked to be.
  double half = std::fmod(frameAngle(moved, middle) - moved.startAngle, kTwoPi);
  if (half < 0) half += kTwoPi;
  const double slack = kOnConic * major;
  if (!(half < sweep) || std::abs(sweep - (p.endAngle - p.startAngle)) > kMostSweepChange ||
      distance(conicPoint(moved, moved.startAngle), s) > slack ||
      distance(conicPoint(moved, moved.endAngle), e) > slack)
    return false;
  p = moved;
  return true;
}

bool refitConic(Fitted& p, const std::vector<Vec2>& ink, Placed s, Placed e) {
  if (!s.fixed && !e.fixed) return true;
  if (p.kind == Kind::CircularArc) {
    Fitted fitted = p;
    Vec2 centre = p.center;
    bool ok;
    Vec2 a = s.at, b = e.at;
    if (s.fixed && e.fixed) {
      ok = circleThrough(ink, a, &b, centre);
    } else {
      const Vec2 fixed = s.fixed ? s.at : e.at;
      const Vec2 loose = s.fixed ? endPoint(p) : startPoint(p);
      ok = circleThrough(ink, fixed, nullptr, centre);
      if (ok) {
        const Vec2 onCircle = centre + distance(fixed, centre) * unit(loose - centre);
        const Vec2 moved = limitMove(loose, onCircle);
        // Held back from where the fit wanted it: the circle through both.
        if (distance(moved, onCircle) > 0) ok = circleThrough(ink, fixed, &moved, centre);
        (s.fixed ? b : a) = moved;
      }
    }
    if (ok && arcBetween(fitted, centre, a, b)) {
      p = fitted;
      return true;
    }
  }
  if (p.kind == Kind::EllipticArc && affineMove(p, s.at, e.at)) return true;
  // Circular arcs whose ink no circle through the held points follows, and flat elliptic arcs.
  return similarityMove(p, s.at, e.at);
}

// Each anchor (and the handles beside it) moves by the blend of the two ends' displacements at
// its share of the control polygon's length, so joins stay smooth.
bool moveCurve(Fitted& p, Placed s, Placed e) {
  std::vector<Vec2>& cp = p.controlPoints;
  if (cp.size() < 4) return false;
  const size_t cubics = cp.size() / 4;
  const Vec2 ds = s.at - cp.front(), de = e.at - cp.back();
  std::vector<double> along(cubics + 1, 0.0);
  for (size_t i = 0; i < cubics; ++i) along[i + 1] = along[i] + distance(cp[4 * i], cp[4 * i + 3]);
  const double total = along[cubics];
  auto shift = [&](size_t anchor) {
    const double w = total > 0 ? along[anchor] / total : double(anchor) / double(cubics);
    return (1 - w) * ds + w * de;
  };
  for (size_t i = 0; i < cubics; ++i) {
    const Vec2 first = shift(i), last = shift(i + 1);
    cp[4 * i] = cp[4 * i] + first;
    cp[4 * i + 1] = cp[4 * i + 1] + first;
    cp[4 * i + 2] = cp[4 * i + 2] + last;
    cp[4 * i + 3] = cp[4 * i + 3] + last;
  }
  // Ends that were asked for land exactly, whatever the rounding of the shifts.
  cp.front() = s.at;
  cp.back() = e.at;
  return true;
}

}  // namespace

// The principal axis of the ink's second moments about the fixed point.
Vec2 directionThrough(const std::vector<Vec2>& ink, Vec2 fixed, Vec2 fallback) {
  double sxx = 0, sxy = 0, syy = 0;
  for (const Vec2& q : ink) {
    const Vec2 d = q - fixed;
    sxx += d.x * d.x, sxy += d.x * d.y, syy += d.y * d.y;
  }
  if (!(sxx + syy > 0)) return fallback;
  const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
  return {std::cos(angle), std::sin(angle)};
}

bool refit(Fitted& p, const std::vector<Vec2>& ink, EndPlace start, EndPlace end,
           const Vec2* direction) {
  if (!hasEnds(p)) return false;
  const Placed s = place(start, startPoint(p)), e = place(end, endPoint(p));
  Fitted moved = p;
  bool ok = false;
  switch (p.kind) {
    case Kind::Line:
      ok = refitLine(moved, ink, s, e, direction);
      break;
    case Kind::CircularArc:
    case Kind::EllipticArc:
      ok = refitConic(moved, ink, s, e);
      break;
    case Kind::OpenCurve:
      ok = moveCurve(moved, s, e);
      break;
    default:
      break;
  }
  if (ok) p = moved;
  return ok;
}

void slideEnd(Fitted& p, bool atEnd, Vec2 to) {
  if (p.kind == Kind::Line) {
    (atEnd ? p.end : p.start) = to;
    return;
  }
  if (!p.isConic()) return;
  double& angle = atEnd ? p.endAngle : p.startAngle;
  angle += wrapAngle(frameAngle(p, to) - angle);
}

void turnAbout(Fitted& p, Vec2 pivot, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  auto turn = [&](Vec2 q) {
    const Vec2 d = q - pivot;
    return pivot + Vec2{c * d.x - s * d.y, s * d.x + c * d.y};
  };
  p.start = turn(p.start);
  p.end = turn(p.end);
  p.center = turn(p.center);
  if (p.isConic()) p.tilt += angle;
  for (Vec2& q : p.controlPoints) q = turn(q);
}

}  // namespace recognise
