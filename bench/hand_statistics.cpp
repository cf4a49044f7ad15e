// A hand measured: the same statistics of sampling, timing, speed, bow, wobble, jitter, corners,
// closing and hooks, on labelled gesture sets that people drew and on the seeded stroke generator,
// printed side by side as a markdown table, so that the generator's hand can be set to match real
// ones. Each set's gestures are split by device; the gesture's kind says which of its strokes are
// meant to be lines, rounds, polygons, corners or smooth curves.
//
//   hand_statistics [GESTURES.json ...] [--strokes N] [--seed S]
//
// GESTURES.json is in the form {"gestures": [{"kind", "subject", "device", "strokes":
// [[[x, y, t], ...], ...]}, ...]} (t in ms, optional); N strokes of every figure, of sizes
// kMinSize-kMaxSize, are generated with seed S.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "Recogniser.h"
#include "StrokeGenerator.h"

namespace {

using recognise::Figure;
using recognise::Sample;
using recognise::Stroke;

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Speed is the ink's length over at least this span of time either side of a sample: a timer
// that moves in steps of 15-16 ms gives one pair of samples no usable time.
constexpr double kSpeedHalfWindow = 24;
// Corners are turns of more than this (radians, about 34 degrees) over a window of this share of
// the stroke's length either side (at least kMinWindow pixels): a hand's bow turns a line by less.
constexpr double kCornerTurn = 0.6, kCornerWindow = 0.04, kMinWindow = 6;
// A side's line is fitted to its middle, this share of it cut off at either end (the rounding).
constexpr double kSideCut = 0.2;
// Bow and wobble are measured on a line's middle: this share of its length cut off at each end
// (hooks).
constexpr double kLineEnds = 0.05;
// A hook: within this share of the length from an end, the pen heads more than kHookAngle away
// from the line's way, measured over kHookWindow of the length (at least kMinHookWindow pixels).
constexpr double kHookReach = 0.25, kHookAngle = kPi / 4, kHookWindow = 0.03, kMinHookWindow = 4;
// The power law is fitted away from the ends (where the pen starts and stops), with curvature
// taken over this share of the length either side.
// The window is wide because a pixel grid makes a narrow one's curvature noise, which flattens the
// slope towards zero.
constexpr double kLawEnds = 0.1, kLawWindow = 0.1;
// The generator is measured on figures of the sizes in the sets (their 10th to 90th percentiles
// are 66-173 px).
constexpr double kMinSize = 70, kMaxSize = 250;
// Jitter leaves out this share of a stroke's largest residuals (its corners and hooks).
constexpr double kJitterCorners = 0.1;

struct P {
  double x, y;
};
P operator-(P a, P b) {
  return {a.x - b.x, a.y - b.y};
}
P operator+(P a, P b) {
  return {a.x + b.x, a.y + b.y};
}
P operator*(double s, P a) {
  return {s * a.x, s * a.y};
}
double dot(P a, P b) {
  return a.x * b.x + a.y * b.y;
}
double cross(P a, P b) {
  return a.x * b.y - a.y * b.x;
}
double norm(P a) {
  return std::hypot(a.x, a.y);
}

// What a stroke is meant to be, as far as these statistics care.
struct Role {
  bool line = false;     // one straight line
  bool closed = false;   // drawn back to its start (rounds and polygons)
  bool corners = false;  // lines meeting at corners (polygons, carets, brackets)
  bool smooth = false;   // one curve with no corner and no inflection: a round or a loop
  bool circle = false;   // a round meant as a circle
};

struct Ink {
  Stroke stroke;
  Role role;
};

// One column of the table: a set and device, or the generator.
struct Column {
  std::string name;
  int gestures = 0, gesturesRunningBack = 0, strokes = 0, timed = 0, runningBack = 0;
  std::vector<double> size, samples, per100, spacing, repeatedPlaces;
  std::vector<double> interval, step, spread, repeatedTimes;
  std::vector<double> cornerSpeed, endSpeed, lawSlope;
  double lawXY = 0, lawXX = 0;
  std::vector<double> bow, residual, jitter, rounding;
  int closedStrokes = 0, overtraced = 0;
  std::vector<double> gap, overtrace, aspect, radial;
  int lineEnds = 0, hooked = 0;
  std::vector<double> hook;
};

// --- a stroke's geometry

struct Geometry {
  std::vector<P> p;       // every sample's place
  std::vector<double> t;  // its time (NaN when unknown)
  std::vector<double> s;  // the ink's length up to it
  double length = 0, size = 0;
  bool timed = false;

  explicit Geometry(const Stroke& stroke) {
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    timed = stroke.size() > 1;
    for (const Sample& q : stroke) {
      if (!p.empty()) length += norm(P{q.x, q.y} - p.back());
      p.push_back({q.x, q.y});
      t.push_back(q.t);
      s.push_back(length);
      timed = timed && std::isfinite(q.t);
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y),
      y1 = std::max(y1, q.y);
    }
    size = std::hypot(x1 - x0, y1 - y0);
    timed = timed && t.back() > t.front();
  }

  // The place at length `at` along the ink.
  P at(double along) const {
    const size_t k = static_cast<size_t>(std::upper_bound(s.begin(), s.end(), along) - s.begin());
    if (k == 0) return p.front();
    if (k >= s.size()) return p.back();
    const double span = s[k] - s[k - 1];
    const double u = span > 0 ? (along - s[k - 1]) / span : 0;
    return p[k - 1] + u * (p[k] - p[k - 1]);
  }

  // How far the ink turns (radians) from `w` before sample i to `w` after it; NaN near the ends.
  double turning(size_t i, double w) const {
    if (s[i] - w < 0 || s[i] + w > length) return kNaN;
    const P in = p[i] - at(s[i] - w), out = at(s[i] + w) - p[i];
    if (norm(in) < 1e-9 || norm(out) < 1e-9) return kNaN;
    return std::abs(std::atan2(cross(in, out), dot(in, out)));
  }

  // The pen's speed at sample i (px/ms), over at least kSpeedHalfWindow either side.
  double speed(size_t i) const {
    size_t j = i, k = i;
    while (j > 0 && t[i] - t[j] < kSpeedHalfWindow) --j;
    while (k + 1 < p.size() && t[k] - t[i] < kSpeedHalfWindow) ++k;
    const double dt = t[k] - t[j];
    return dt > 0 ? (s[k] - s[j]) / dt : kNaN;
  }

  // Sample indices whose length along lies in [a, b].
  std::vector<size_t> between(double a, double b) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < p.size(); ++i)
      if (s[i] >= a && s[i] <= b) out.push_back(i);
    return out;
  }
};

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return kNaN;
  std::sort(v.begin(), v.end());
  const double at = q * double(v.size() - 1);
  const size_t k = static_cast<size_t>(at);
  if (k + 1 >= v.size()) return v.back();
  return v[k] + (at - double(k)) * (v[k + 1] - v[k]);
}

double median(const std::vector<double>& v) {
  return quantile(v, 0.5);
}

// The line through evenly spaced points of the ink between lengths a and b (total least squares):
// a point on it and its unit direction.
bool fitLine(const Geometry& g, double a, double b, P& on, P& way) {
  constexpr int kPoints = 12;
  std::vector<P> q;
  for (int k = 0; k < kPoints; ++k) q.push_back(g.at(a + (b - a) * k / (kPoints - 1)));
  P mean{0, 0};
  for (const P& r : q) mean = mean + (1.0 / kPoints) * r;
  double xx = 0, xy = 0, yy = 0;
  for (const P& r : q) {
    const P d = r - mean;
    xx += d.x * d.x, xy += d.x * d.y, yy += d.y * d.y;
  }
  if (xx + yy < 1e-9) return false;
  const double angle = 0.5 * std::atan2(2 * xy, xx - yy);
  on = mean;
  way = {std::cos(angle), std::sin(angle)};
  return true;
}

// Least squares of v on a cubic in u; returns the RMS residual.
double cubicResidual(const std::vector<double>& u, const std::vector<double>& v) {
  double a[4][5] = {};
  for (size_t i = 0; i < u.size(); ++i) {
    const double b[4] = {1, u[i], u[i] * u[i], u[i] * u[i] * u[i]};
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) a[r][c] += b[r] * b[c];
      a[r][4] += b[r] * v[i];
    }
  }
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
    for (int k = 0; k < 5; ++k) std::swap(a[c][k], a[pivot][k]);
    if (std::abs(a[c][c]) < 1e-12) return kNaN;
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < 5; ++k) a[r][k] -= f * a[c][k];
    }
  }
  double sum = 0;
  for (size_t i = 0; i < u.size(); ++i) {
    double fit = 0, power = 1;
    for (int c = 0; c < 4; ++c, power *= u[i]) fit += a[c][4] / a[c][c] * power;
    sum += (v[i] - fit) * (v[i] - fit);
  }
  return std::sqrt(sum / double(u.size()));
}

// --- the statistics of one stroke, added to its column

void sampling(const Geometry& g, Column& c) {
  c.size.push_back(g.size);
  c.samples.push_back(double(g.p.size()));
  if (g.length > 0) c.per100.push_back(100 * double(g.p.size()) / g.length);
  std::vector<double> steps;
  int repeated = 0;
  for (size_t i = 1; i < g.p.size(); ++i) {
    const double d = norm(g.p[i] - g.p[i - 1]);
    if (d > 0) steps.push_back(d);
    repeated += d == 0;
  }
  if (!steps.empty()) c.spacing.push_back(median(steps));
  if (g.p.size() > 1) c.repeatedPlaces.push_back(double(repeated) / double(g.p.size() - 1));
}

// Returns whether the stroke's time runs back somewhere.
bool timing(const Geometry& g, Column& c) {
  if (!g.timed) return false;
  ++c.timed;
  const size_t n = g.p.size();
  c.interval.push_back((g.t.back() - g.t.front()) / double(n - 1));
  std::vector<double> dt, positive;
  int repeated = 0;
  bool back = false;
  for (size_t i = 1; i < n; ++i) {
    dt.push_back(g.t[i] - g.t[i - 1]);
    if (dt.back() > 0) positive.push_back(dt.back());
    repeated += dt.back() == 0;
    back = back || dt.back() < 0;
  }
  if (!positive.empty()) c.step.push_back(median(positive));
  double mean = 0, var = 0;
  for (double d : dt) mean += d / double(dt.size());
  for (double d : dt) var += (d - mean) * (d - mean) / double(dt.size());
  if (mean > 0) c.spread.push_back(std::sqrt(var) / mean);
  c.repeatedTimes.push_back(double(repeated) / double(dt.size()));
  // How fast the pen lands and lifts: its speed at either end over its median speed.
  std::vector<double> speeds;
  for (size_t i = 0; i < n; ++i)
    if (std::isfinite(g.speed(i))) speeds.push_back(g.speed(i));
  const double usual = median(speeds);
  for (size_t i : {size_t(0), n - 1})
    if (usual > 0 && std::isfinite(g.speed(i))) c.endSpeed.push_back(g.speed(i) / usual);
  c.runningBack += back;
  return back;
}

// Distance from each sample to the chord of its neighbours (the places the pen reported before
// and after it): the pen's high-frequency scatter, with a smooth curve's own sag (h^2 k / 8, a
// tenth of a pixel at these spacings) beneath it.
void jitter(const Geometry& g, Column& c) {
  std::vector<P> q;
  for (const P& r : g.p)
    if (q.empty() || norm(r - q.back()) > 0) q.push_back(r);
  std::vector<double> d;
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    const P chord = q[i + 1] - q[i - 1];
    if (norm(chord) < 1e-9) continue;
    d.push_back(std::abs(cross(chord, q[i] - q[i - 1])) / norm(chord));
  }
  if (d.size() < 5) return;
  std::sort(d.begin(), d.end());
  d.resize(d.size() - static_cast<size_t>(kJitterCorners * double(d.size())));
  double sum = 0;
  for (double x : d) sum += x * x;
  c.jitter.push_back(std::sqrt(sum / double(d.size())));
}

// A line's bow (farthest distance from the chord of its middle, share of that chord), the
// wobble left about a cubic through its middle (px), and its hooks.
void line(const Geometry& g, Column& c) {
  const double L = g.length;
  if (L <= 0) return;
  const P a = g.at(kLineEnds * L), b = g.at((1 - kLineEnds) * L);
  const double chord = norm(b - a);
  if (chord < 1e-9) return;
  const P way = (1 / chord) * (b - a);
  std::vector<double> u, v;
  double far = 0;
  for (size_t i : g.between(kLineEnds * L, (1 - kLineEnds) * L)) {
    u.push_back(dot(g.p[i] - a, way) / chord);
    v.push_back(cross(way, g.p[i] - a));
    far = std::max(far, std::abs(v.back()));
  }
  c.bow.push_back(far / chord);
  if (u.size() >= 8) c.residual.push_back(cubicResidual(u, v));

  // Hooks: from either end, the last place within kHookReach where the pen heads away from the
  // line's way.
  const P main = g.at(0.9 * L) - g.at(0.1 * L);
  if (norm(main) < 1e-9) return;
  const P d = (1 / norm(main)) * main;
  const double w = std::max(kMinHookWindow, kHookWindow * L);
  for (int end = 0; end < 2; ++end) {
    double hook = 0;
    const size_t n = g.p.size();
    for (size_t k = 0; k < n; ++k) {
      const size_t i = end == 0 ? k : n - 1 - k;
      const double from = end == 0 ? g.s[i] : L - g.s[i];
      if (from > kHookReach * L) break;
      // The first sample at least w away, onwards into the stroke.
      size_t j = i;
      while (j < n && norm(g.p[j] - g.p[i]) < w) {
        if (end == 0) {
          ++j;
        } else {
          --j;  // wraps past zero to a value >= n
        }
      }
      if (j >= n) break;
      const P heading = end == 0 ? g.p[j] - g.p[i] : g.p[i] - g.p[j];
      if (dot(heading, d) < std::cos(kHookAngle) * norm(heading))
        hook = end == 0 ? g.s[j] : L - g.s[j];
    }
    ++c.lineEnds;
    if (hook > 0) {
      ++c.hooked;
      c.hook.push_back(hook / L);
    }
  }
}

// Where the pen closes a closed figure: short of its start by a gap (share of the length), or
// past it, overtracing a share of the length. The start is passed once the pen has wound a whole
// turn about the figure's centre.
void closing(const Geometry& g, bool circle, Column& c) {
  constexpr int kCentrePoints = 100;
  if (g.length <= 0) return;
  P centre{0, 0};
  for (int k = 0; k < kCentrePoints; ++k)
    centre = centre + (1.0 / kCentrePoints) * g.at(g.length * k / kCentrePoints);
  double wound = 0;
  size_t passed = 0;
  for (size_t i = 1; i < g.p.size() && !passed; ++i) {
    const P a = g.p[i - 1] - centre, b = g.p[i] - centre;
    wound += std::atan2(cross(a, b), dot(a, b));
    if (std::abs(wound) >= 2 * kPi) passed = i;
  }
  ++c.closedStrokes;
  if (circle) {
    // The first turn's shape: its axes' ratio (from the second moments) and its points' spread
    // about their mean distance from the centre.
    const double turn = passed ? g.s[passed] : g.length;
    std::vector<P> q;
    for (int k = 0; k < kCentrePoints; ++k) q.push_back(g.at(turn * k / kCentrePoints));
    P mean{0, 0};
    for (const P& r : q) mean = mean + (1.0 / kCentrePoints) * r;
    double xx = 0, xy = 0, yy = 0, radius = 0;
    for (const P& r : q) {
      const P d = r - mean;
      xx += d.x * d.x, xy += d.x * d.y, yy += d.y * d.y;
      radius += norm(d) / kCentrePoints;
    }
    const double mid = (xx + yy) / 2, half = std::hypot((xx - yy) / 2, xy);
    if (mid + half > 0) c.aspect.push_back(std::sqrt(std::max(0.0, mid - half) / (mid + half)));
    double spread = 0;
    for (const P& r : q) spread += (norm(r - mean) - radius) * (norm(r - mean) - radius);
    if (radius > 0) c.radial.push_back(std::sqrt(spread / kCentrePoints) / radius);
  }
  if (passed) {
    ++c.overtraced;
    c.overtrace.push_back((g.length - g.s[passed]) / g.length);
  } else {
    c.gap.push_back(norm(g.p.back() - g.p.front()) / g.length);
  }
}

// Corners: how round the hand makes them (distance from the crossing of the two sides' lines to
// the ink, share of the sides' mean length) and how fast it goes through them (speed at the
// corner over the median speed along the middles of its sides).
void corners(const Geometry& g, Column& c) {
  const double w = std::max(kMinWindow, kCornerWindow * g.length);
  std::vector<double> turn(g.p.size(), kNaN);
  for (size_t i = 0; i < g.p.size(); ++i) turn[i] = g.turning(i, w);
  std::vector<double> at;  // lengths along of the corners
  for (size_t i = 0; i < g.p.size(); ++i) {
    if (!(turn[i] > kCornerTurn)) continue;
    bool peak = true;
    for (size_t k = 0; k < g.p.size() && peak; ++k)
      if (k != i && std::abs(g.s[k] - g.s[i]) < w && turn[k] > turn[i]) peak = false;
    if (peak && (at.empty() || g.s[i] - at.back() >= w)) at.push_back(g.s[i]);
  }
  std::vector<double> bounds = {0};
  bounds.insert(bounds.end(), at.begin(), at.end());
  bounds.push_back(g.length);
  for (size_t k = 1; k + 1 < bounds.size(); ++k) {
    const double a0 = bounds[k - 1], a1 = bounds[k], b1 = bounds[k + 1];
    if (a1 - a0 < 2 * w || b1 - a1 < 2 * w) continue;
    P onA, wayA, onB, wayB;
    if (!fitLine(g, a0 + kSideCut * (a1 - a0), a1 - kSideCut * (a1 - a0), onA, wayA) ||
        !fitLine(g, a1 + kSideCut * (b1 - a1), b1 - kSideCut * (b1 - a1), onB, wayB))
      continue;
    const double sine = cross(wayA, wayB);
    if (std::abs(sine) < std::sin(kCornerTurn)) continue;
    const P vertex = onA + (cross(onB - onA, wayB) / sine) * wayA;
    double nearest = 1e300;
    for (size_t i = 0; i + 1 < g.p.size(); ++i) {
      const P d = g.p[i + 1] - g.p[i];
      const double dd = dot(d, d);
      const double u = dd > 0 ? std::clamp(dot(vertex - g.p[i], d) / dd, 0.0, 1.0) : 0;
      nearest = std::min(nearest, norm(g.p[i] + u * d - vertex));
    }
    c.rounding.push_back(nearest / ((b1 - a0) / 2));
    if (!g.timed) continue;
    std::vector<double> straight;
    for (double from : {a0, a1})
      for (size_t i : g.between(from + kSideCut * (a1 - a0), from + (1 - kSideCut) * (a1 - a0)))
        straight.push_back(g.speed(i));
    straight.erase(std::remove_if(straight.begin(), straight.end(),
                                  [](double v) { return !std::isfinite(v); }),
                   straight.end());
    size_t corner = 0;
    while (corner + 1 < g.p.size() && g.s[corner] < a1) ++corner;
    const double v = g.speed(corner), usual = median(straight);
    if (std::isfinite(v) && usual > 0) c.cornerSpeed.push_back(v / usual);
  }
}

// The two-thirds power law: log speed against log curvature within the stroke, away from its
// ends. A stroke's own slope, and its share of the column's pooled slope.
void powerLaw(const Geometry& g, Column& c) {
  if (!g.timed) return;
  const double w = std::max(kMinWindow, kLawWindow * g.length);
  std::vector<double> x, y;
  for (size_t i : g.between(kLawEnds * g.length, (1 - kLawEnds) * g.length)) {
    const double turn = g.turning(i, w), v = g.speed(i);
    if (!(turn > 0) || !(v > 0)) continue;
    x.push_back(std::log(turn / (2 * w)));
    y.push_back(std::log(v));
  }
  if (x.size() < 8) return;
  double mx = 0, my = 0;
  for (size_t i = 0; i < x.size(); ++i)
    mx += x[i] / double(x.size()), my += y[i] / double(x.size());
  double xy = 0, xx = 0;
  for (size_t i = 0; i < x.size(); ++i)
    xy += (x[i] - mx) * (y[i] - my), xx += (x[i] - mx) * (x[i] - mx);
  c.lawXY += xy;
  c.lawXX += xx;
  if (xx > 0) c.lawSlope.push_back(xy / xx);
}

void measure(const Ink& ink, Column& c, bool& back) {
  const Geometry g(ink.stroke);
  if (g.p.size() < 2) return;
  ++c.strokes;
  sampling(g, c);
  back = timing(g, c) || back;
  jitter(g, c);
  if (ink.role.line) line(g, c);
  if (ink.role.closed) closing(g, ink.role.circle, c);
  if (ink.role.corners) corners(g, c);
  if (ink.role.smooth) powerLaw(g, c);
}

// --- the strokes of each column

// The roles of a gesture's strokes from its kind: every stroke of these is one line when there
// are as many strokes as the gesture has lines.
const std::map<std::string, size_t> kAllLines = {{"line", 1},     {"T", 2},        {"X", 2},
                                                 {"H", 3},        {"I", 3},        {"N", 3},
                                                 {"asterisk", 3}, {"arrowhead", 3}};

std::vector<Role> rolesOf(const std::string& kind, const std::vector<Stroke>& strokes) {
  std::vector<Role> roles(strokes.size());
  const size_t n = strokes.size();
  const auto lines = kAllLines.find(kind);
  if (lines != kAllLines.end() && lines->second == n)
    for (Role& r : roles) r.line = true;
  if (n == 1 && kind == "circle") roles[0].closed = roles[0].smooth = roles[0].circle = true;
  if (n == 1 && kind == "pigtail") roles[0].smooth = true;
  if (n == 1 && (kind == "triangle" || kind == "rectangle"))
    roles[0].closed = roles[0].corners = true;
  if (n == 1 &&
      (kind == "caret" || kind == "v" || kind == "left_sq_bracket" || kind == "right_sq_bracket"))
    roles[0].corners = true;
  if (n == 2 && kind == "six_point_star") roles[0].closed = roles[1].closed = true;
  if (n == 2 && kind == "six_point_star") roles[0].corners = roles[1].corners = true;
  if (n == 2 && kind == "null") {
    // The round is the stroke whose ends are nearer, for its length; the other is a line.
    double share[2];
    for (int k = 0; k < 2; ++k) {
      const Geometry g(strokes[k]);
      share[k] = g.length > 0 ? norm(g.p.back() - g.p.front()) / g.length : 1;
    }
    const int round = share[0] < share[1] ? 0 : 1;
    roles[round].closed = roles[round].smooth = roles[round].circle = true;
    roles[1 - round].line = true;
  }
  return roles;
}

Role roleOf(Figure f) {
  Role r;
  switch (f) {
    case Figure::Line:
      r.line = true;
      break;
    case Figure::Circle:
      r.closed = r.smooth = r.circle = true;
      break;
    case Figure::Ellipse:
      r.closed = r.smooth = true;
      break;
    case Figure::ClosedCurve:
      r.smooth = true;
      break;
    case Figure::CircularArc:
    case Figure::EllipticArc:
    case Figure::OpenCurve:
      break;
    case Figure::Triangle:
    case Figure::Rectangle:
      r.closed = r.corners = true;
      break;
    case Figure::Polyline:
      r.corners = true;
      break;
    case Figure::D:
    case Figure::U:
      break;
  }
  return r;
}

void readSet(const char* path, std::vector<Column>& columns) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  const nlohmann::json json = nlohmann::json::parse(in);
  std::string stem = path;
  stem = stem.substr(stem.find_last_of('/') + 1);
  stem = stem.substr(0, stem.find('.'));
  std::map<std::string, size_t> byDevice;
  for (const auto& gesture : json.at("gestures")) {
    const std::string device = gesture.value("device", "?");
    if (!byDevice.count(device)) {
      byDevice[device] = columns.size();
      columns.push_back({});
      columns.back().name = stem + ", " + device;
    }
    Column& c = columns[byDevice[device]];
    std::vector<Stroke> strokes;
    for (const auto& s : gesture.at("strokes")) {
      Stroke stroke;
      for (const auto& q : s)
        stroke.push_back({q.at(0).get<double>(), q.at(1).get<double>(),
                          q.size() > 2 ? q.at(2).get<double>() : kNaN});
      strokes.push_back(std::move(stroke));
    }
    const std::vector<Role> roles = rolesOf(gesture.at("kind"), strokes);
    bool back = false;
    for (size_t k = 0; k < strokes.size(); ++k) measure({strokes[k], roles[k]}, c, back);
    ++c.gestures;
    c.gesturesRunningBack += back;
  }
}

// --- the table

std::string spread3(const std::vector<double>& v, const char* format) {
  if (v.empty()) return "-";
  char text[96], a[24], b[24], m[24];
  std::snprintf(m, sizeof m, format, median(v));
  std::snprintf(a, sizeof a, format, quantile(v, 0.1));
  std::snprintf(b, sizeof b, format, quantile(v, 0.9));
  std::snprintf(text, sizeof text, "%s (%s-%s)", m, a, b);
  return text;
}

std::string share(double part, double whole) {
  if (whole <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f%%", 100 * part / whole);
  return text;
}

std::string percent(const std::vector<double>& v) {
  std::vector<double> p;
  for (double x : v) p.push_back(100 * x);
  return spread3(p, "%.1f%%");
}

}  // namespace

int main(int argc, char** argv) {
  int strokes = 1000;
  unsigned seed = 2024;
  std::vector<Column> columns;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--strokes" && i + 1 < argc) {
      strokes = std::atoi(argv[++i]);
    } else if (option == "--seed" && i + 1 < argc) {
      seed = static_cast<unsigned>(std::atoi(argv[++i]));
    } else {
      readSet(argv[i], columns);
    }
  }
  // The generator's strokes, one column per way of recording the times, of the sizes that people
  // drew the sets at (most statistics depend on the size: a small figure's corners pass in a few
  // reports).
  const size_t first = columns.size();
  for (const char* timer : {"fine timer", "coarse timer", "no times"}) {
    columns.push_back({});
    columns.back().name = std::string("generator, ") + timer;
  }
  std::mt19937 random(seed);
  for (Figure f : recognise::allFigures())
    for (int k = 0; k < strokes;) {
      const recognise::GeneratedStroke g = recognise::generateStroke(f, random);
      if (g.size < kMinSize || g.size > kMaxSize) continue;
      ++k;
      Column& c = columns[first + static_cast<size_t>(g.timer)];
      bool back = false;
      measure({g.stroke, roleOf(f)}, c, back);
      ++c.gestures;
      c.gesturesRunningBack += back;
    }

  std::printf("| statistic |");
  for (const Column& c : columns) std::printf(" %s |", c.name.c_str());
  std::printf("\n|---|");
  for (size_t k = 0; k < columns.size(); ++k) std::printf("---|");
  std::printf("\n");
  auto row = [&](const char* name, auto cell) {
    std::printf("| %s |", name);
    for (const Column& c : columns) std::printf(" %s |", cell(c).c_str());
    std::printf("\n");
  };
  row("strokes (gestures)", [](const Column& c) {
    return std::to_string(c.strokes) + " (" + std::to_string(c.gestures) + ")";
  });
  row("size, px", [](const Column& c) { return spread3(c.size, "%.0f"); });
  row("samples per stroke", [](const Column& c) { return spread3(c.samples, "%.0f"); });
  row("samples per 100 px", [](const Column& c) { return spread3(c.per100, "%.1f"); });
  row("spacing, px", [](const Column& c) { return spread3(c.spacing, "%.1f"); });
  row("samples repeating a place", [](const Column& c) { return percent(c.repeatedPlaces); });
  row("strokes with times", [](const Column& c) { return share(c.timed, c.strokes); });
  row("mean sample interval, ms", [](const Column& c) { return spread3(c.interval, "%.1f"); });
  row("timer step, ms", [](const Column& c) { return spread3(c.step, "%.1f"); });
  row("interval spread (sd / mean)", [](const Column& c) { return spread3(c.spread, "%.2f"); });
  row("times repeated", [](const Column& c) { return percent(c.repeatedTimes); });
  row("strokes whose time runs back",
      [](const Column& c) { return share(c.runningBack, c.timed); });
  row("gestures whose time runs back",
      [](const Column& c) { return share(c.gesturesRunningBack, c.gestures); });
  row("speed at a corner / on its sides",
      [](const Column& c) { return spread3(c.cornerSpeed, "%.2f"); });
  row("speed at an end / the stroke's median",
      [](const Column& c) { return spread3(c.endSpeed, "%.2f"); });
  row("power law: slope of log speed on log curvature, pooled", [](const Column& c) {
    if (c.lawXX <= 0) return std::string("-");
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", c.lawXY / c.lawXX);
    return std::string(text);
  });
  row("power law: slope per stroke", [](const Column& c) { return spread3(c.lawSlope, "%.2f"); });
  row("line bow, share of chord", [](const Column& c) { return percent(c.bow); });
  row("line wobble about a cubic, px", [](const Column& c) { return spread3(c.residual, "%.2f"); });
  row("jitter, px", [](const Column& c) { return spread3(c.jitter, "%.2f"); });
  row("corner rounding, share of the sides", [](const Column& c) { return percent(c.rounding); });
  row("closed strokes overtraced",
      [](const Column& c) { return share(c.overtraced, c.closedStrokes); });
  row("closing gap, share of length", [](const Column& c) { return percent(c.gap); });
  row("overtrace, share of length", [](const Column& c) { return percent(c.overtrace); });
  row("circle: minor / major axis", [](const Column& c) { return spread3(c.aspect, "%.2f"); });
  row("circle: radial spread / radius", [](const Column& c) { return percent(c.radial); });
  row("line ends with a hook", [](const Column& c) { return share(c.hooked, c.lineEnds); });
  row("hook length, share of line", [](const Column& c) { return percent(c.hook); });
  return 0;
}
