// Ideal figures in a canonical frame, turned, scaled and placed at random on an 800 by 600 view,
// then drawn as people's hands draw them (bowed, oval, rounded, closed short or past the start,
// hooked) by a pen that slows into corners and along tight curves, and reported by a digitiser
// as a browser's pointer events report it: whole pixels (or whole pixels plus the page's fixed
// offset), at an uneven interval, with times to the millisecond, on a coarse timer, or none.
#include "StrokeGenerator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Geometry.h"
#include "GestureJudge.h"
#include "Ink.h"

namespace recognise {
namespace {

// The view the figures are placed on, in pixels.
constexpr double kViewWidth = 800, kViewHeight = 600;
// Points along a whole ideal figure, spread over its pieces.
constexpr int kIdealSteps = 600;
// Figures are this large (pixels, the longer side) ...
constexpr double kMinExtent = 80, kMaxExtent = 500;
// ... or, this often, short: a sun's ray, a window, a small arc drawn in a stroke of the wrist.
constexpr double kShortChance = 0.3, kMinShortExtent = 20, kMaxShortExtent = 60;
// Free curves and figures of several pieces are drawn short down to this size: below it a wave's
// swing or a rectangle's short side is a few pixels, lost in the hand's wobble.
constexpr double kMinShortDetailedExtent = 40;

// The hand. Every figure below was measured by bench/hand_statistics on gestures that people
// drew (bench/results/hands.md): single strokes by stylus (the $1 set) and strokes of several by
// finger and stylus (the $N set), as "median (p10-p90)". Ranges are drawn log-uniform where the
// measured spread is skewed, and set so that the generator's own measurement matches.

// A line bows away from its chord: people's lines bow by 2.3% (1.0-5.2%) of the chord with a
// stylus and 1.7% (0.7-3.5%) with a finger. Every side and arc bows so, by a share of the smaller
// of its length and the figure's size, ...
constexpr double kMinBow = 0.006, kMaxBow = 0.05;
// ... and sways a little (an S through the chord), at most this share of its bow.
constexpr double kMaxSway = 0.3;
// A circle comes out an oval and an egg: its first turn's axes have a ratio of 0.79-0.88
// (0.57-0.95), its radius spreads by 8-11% (5-25%). The oval's and the egg's amplitudes, shares
// of the distance from the centre, on every closed round figure.
constexpr double kMinOval = 0.02, kMaxOval = 0.2, kMaxEgg = 0.06;
// So an ellipse that a person means as one is clearly elongated, its axes in a ratio of at most
// this (a drawn circle's is above 0.57 nine times in ten); the hand's oval then makes it 0.3-0.8.
constexpr double kMinOvalAspect = 0.35, kMaxOvalAspect = 0.55;
// Corners are rounded: the ink passes the crossing of the two sides' lines at 1.3-2.1%
// (0.2-9.6%) of the sides' mean length.
constexpr double kMinRounding = 0.001, kMaxRounding = 0.08;
// ... but a rounded corner never eats more than this share of either side.
constexpr double kMaxCornerCut = 0.45;
// Closing: 22-71% of closed strokes go past their start (39% by finger); those that stop short
// stop 2.4-4.1% (1.0-8.4%) of their length short, those that go past overtrace 2.0-3.1%
// (0-11.6%) of it.
constexpr double kOvertraceChance = 0.45;
constexpr double kMinGap = 0.007, kMaxGap = 0.07, kMinOvertrace = 0.004, kMaxOvertrace = 0.1;
// ... and the ends part sideways as the hand spirals, by up to this share of the size.
constexpr double kMaxDrift = 0.02;
// Hooks: 19% of a stylus line's ends carry one (almost none by finger), 5.6% (3.5-10.5%) of its
// length as measured; how often at each end, how long (a share of the figure's size, which is a
// line's length: a flick of the tip does not grow with the sides a polygon goes on to draw), how
// sharply the pen turns into the stroke.
constexpr double kHookChance = 0.3, kMinHook = 0.015, kMaxHook = 0.07;
constexpr double kMinHookAngle = 0.5, kMaxHookAngle = 1.4;  // radians off the way back
// The hand's tremor across the path, the same at any size: lines wobble by 0.29-0.31 px
// (0.16-0.49 px) about a cubic, most of which is the pixel grid's own 0.29 px.
constexpr double kMinTremor = 0.03, kMaxTremor = 0.25;
// Its wavelength (pixels) the sets cannot tell at a sample every 3-4 px: between a few samples and
// a short side.
constexpr double kMinTremorWave = 15, kMaxTremorWave = 60;
// Jitter (standard deviation, pixels, each axis): a sample strays 0.33-0.43 px (0.15-0.60 px)
// from its neighbours' chord, again mostly the grid's.
constexpr double kJitter = 0.15;

// The pen's pace: a hand takes about as long for a side or an arc between two corners whatever
// its length, the time growing as about the square root of the length. The time (ms) for a piece
// of kPieceLength pixels: people drew the $N set, on its coarse timer, quickly (a line of 110 px
// in 170-190 ms, 80-440), and the $1 set, timed to the millisecond, slowly (a triangle's side of
// 116 px in 410 ms, 260-1100).
constexpr double kPieceLength = 100, kPieceExponent = 0.5;
constexpr double kFastPiece = 230, kSlowPiece = 950;              // to the millisecond
constexpr double kFastCoarsePiece = 110, kSlowCoarsePiece = 450;  // on a coarse timer
// Along curves the pen follows the two-thirds power law, speed ~ curvature^(-1/3) (log speed on
// log curvature: slope -0.24 to -0.29 on people's rounds and loops), up to the speed of a curve
// of radius kLawReach times the size, which is the speed of a straight stretch.
constexpr double kLawExponent = 1.0 / 3, kLawReach = 100;
// The law holds where the figure is meant to curve (its own curvature above this, times its
// size): along a side the hand's bow is no curve it slows for.
constexpr double kCurvedFloor = 0.3;
// At corners the pen slows to 0.19-0.24 (0.09-0.53) of its speed along the sides, measured over
// +/-24 ms, and it lands and lifts at 0.37 (0.13-0.90) of its median speed ($1; the $N set's
// coarse timer says nothing at the ends). The slowest share at a corner and at an end, ...
constexpr double kMinCornerSpeed = 0.04, kMaxCornerSpeed = 0.2;
constexpr double kMinEndSpeed = 0.02, kMaxEndSpeed = 0.2;
// ... and how far the hand slows down and speeds up again: on the $1 set's triangles and
// rectangles its speed falls and rises about linearly over 100-150 ms either side of a corner
// (the median over 760 corners), which is most of a side's time, so over this share of the
// shorter side next to it, at least a few pixels however small the figure; ...
constexpr double kSideShare = 0.4, kCornerReachFloor = 4;
// ... and it crawls through the corner itself, over this share of the side either way: people's
// corners stay slow over the +/-24 ms that the speed is measured on, and this much crawl makes the
// generator's measure so too (a straight ramp passes in a few ms).
constexpr double kCrawlShare = 0.1;
// The pen lands and lifts without crawling, and gets up to speed over this share of its first
// piece (and slows over as much of its last).
constexpr double kEndShare = 0.25;
// Before it moves the pen rests where it landed, and it rests again before it lifts, for up to
// this long (ms): the $1 set's first interval is 13-84 ms where the others are 8-16, and the pen
// lands at 0.37 (0.13-0.90) of its median speed, as measured over its first 24 ms.
constexpr double kMaxLandingRest = 30, kMaxLiftingRest = 20;

// The digitiser. Times: some strokes come without (the recogniser must do as well: sets of
// closed shapes drawn with a pencil have none), and of the rest about half on a coarse timer, as
// the $N set's, which moves in ticks of 15.6 ms ...
constexpr double kNoTimesChance = 0.2, kCoarseTimerChance = 0.5, kTick = 15.625;
// ... and the others' to the millisecond, as the $1 set's. A stroke's interval between reports:
// 16 ms (10.8-24.7 ms) on the $1 stylus; 7.6 ms (6.8-9.0) and 12.5 ms (10.9-18.9) on the $N stylus
// and finger, whose timer then repeats 29-52% of neighbouring times.
constexpr double kMinFineInterval = 9, kMaxFineInterval = 22;
constexpr double kMinCoarseInterval = 5, kMaxCoarseInterval = 14;
// Each report is late by up to this share of the interval, and now and then the digitiser stalls
// for a few intervals: in the $1 set 5% (1-9%) of the intervals are over twice the stroke's
// median, the longest 80 ms (28-167), and the intervals spread by sd / mean 0.67 (0.42-1.05).
constexpr double kLate = 0.6, kMaxStallChance = 0.1, kMaxStall = 6;
// No stroke has fewer samples: a short figure is drawn slower.
constexpr double kFewestSamples = 8;
// In 9-15% of the $N strokes a repeated time reads 1 ms back (once in three of four, twice in
// the rest).
constexpr double kRunBackChance = 0.12, kSecondRunBack = 0.25;
// Pointer events report whole pixels; this often the page adds a fixed sub-pixel offset (the
// canvas's place on the page) to every position.
constexpr double kOffsetChance = 0.5;

double degrees(double d) {
  return d * kPi / 180;
}

struct Ideal {
  std::vector<Vec2> points;
  std::vector<size_t> corners;  // indices where the direction jumps
  std::vector<Kind> kinds;
  bool closed = false;

  void add(Vec2 q) {
    if (points.empty() || distance(points.back(), q) > 0) points.push_back(q);
  }
  void corner() { corners.push_back(points.size() - 1); }
  // Lines and curves are traced at `count` steps; callers pass a count proportional to length.
  void line(Vec2 a, Vec2 b, int count) {
    for (int i = 0; i <= count; ++i) add(a + (double(i) / count) * (b - a));
  }
  // The arc of the ellipse (a cos e, b sin e), tilted, from eccentric angle e0 to e1.
  void conic(Vec2 c, double a, double b, double tilt, double e0, double e1, int count) {
    const double ct = std::cos(tilt), st = std::sin(tilt);
    for (int i = 0; i <= count; ++i) {
      const double e = e0 + (e1 - e0) * i / count;
      const double x = a * std::cos(e), y = b * std::sin(e);
      add({c.x + ct * x - st * y, c.y + st * x + ct * y});
    }
  }
};

class Generator {
 public:
  explicit Generator(std::mt19937& random) : random_(random) {}

  double uniform(double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(random_);
  }
  double normal(double sigma) { return std::normal_distribution<double>(0, sigma)(random_); }
  bool chance(double p) { return uniform(0, 1) < p; }
  double sign() { return chance(0.5) ? 1 : -1; }

  Ideal figure(Figure f) {
    Ideal d;
    const int steps = kIdealSteps;
    switch (f) {
      case Figure::Line:
        d.kinds = {Kind::Line};
        d.line({0, 0}, {1, 0}, steps);
        break;
      case Figure::Circle: {
        d.kinds = {Kind::Circle};
        d.closed = true;
        const double e0 = uniform(0, kTwoPi);
        d.conic({0, 0}, 0.5, 0.5, 0, e0, e0 + sign() * kTwoPi, steps);
        break;
      }
      case Figure::CircularArc: {
        d.kinds = {Kind::CircularArc};
        const double e0 = uniform(0, kTwoPi);
        d.conic({0, 0}, 0.5, 0.5, 0, e0, e0 + sign() * degrees(uniform(70, 300)), steps);
        break;
      }
      case Figure::Ellipse: {
        d.kinds = {Kind::Ellipse};
        d.closed = true;
        const double e0 = uniform(0, kTwoPi);
        d.conic({0, 0}, 0.5, 0.5 * uniform(kMinOvalAspect, kMaxOvalAspect), 0, e0,
                e0 + sign() * kTwoPi, steps);
        break;
      }
      case Figure::EllipticArc: {
        d.kinds = {Kind::EllipticArc};
        const double e0 = uniform(0, kTwoPi);
        d.conic({0, 0}, 0.5, 0.5 * uniform(kMinOvalAspect, kMaxOvalAspect), 0, e0,
                e0 + sign() * degrees(uniform(180, 300)), steps);
        break;
      }
      case Figure::OpenCurve: {
        d.kinds = {Kind::OpenCurve};
        const double periods = uniform(1.25, 2.25), amplitude = uniform(0.08, 0.18);
        const double phase = uniform(0, kTwoPi);
        for (int i = 0; i <= steps; ++i) {
          const double x = double(i) / steps;
          d.add({x, amplitude * std::sin(kTwoPi * periods * x + phase)});
        }
        break;
      }
      case Figure::ClosedCurve: {
        d.kinds = {Kind::ClosedCurve};
        d.closed = true;
        const double a2 = uniform(0.05, 0.15), a3 = uniform(0.18, 0.28);
        const double p2 = uniform(0, kTwoPi), p3 = uniform(0, kTwoPi), turn = sign();
        for (int i = 0; i <= steps; ++i) {
          const double t = turn * kTwoPi * i / steps;
          const double r = 0.5 * (1 + a2 * std::cos(2 * t + p2) + a3 * std::cos(3 * t + p3));
          d.add({r * std::cos(t), r * std::sin(t)});
        }
        d.points.back() = d.points.front();
        break;
      }
      case Figure::D: {
        d.kinds = {Kind::Line, Kind::CircularArc};
        d.closed = true;
        const double h = 1, side = sign();
        d.line({0, 0}, {0, h}, steps / 3);
        d.corner();
        // Half circle from the foot back to the top, bulging to `side`.
        for (int i = 0; i <= steps / 2; ++i) {
          const double e = kPi / 2 - kPi * i / (steps / 2);
          d.add({side * h / 2 * std::cos(e), h / 2 + h / 2 * std::sin(e)});
        }
        d.points.back() = d.points.front();
        break;
      }
      case Figure::U: {
        d.kinds = {Kind::Line, Kind::CircularArc, Kind::Line};
        const double w = 1, h = uniform(1.0, 2.0);
        d.line({0, 0}, {0, h}, steps / 4);
        d.conic({w / 2, h}, w / 2, w / 2, 0, kPi, 0, steps / 4);
        d.line({w, h}, {w, 0}, steps / 4);
        break;
      }
      case Figure::Polyline: {
        const int count = chance(0.5) ? 3 : 4;
        double heading = 0, turn = sign();
        Vec2 at{0, 0};
        for (int k = 0; k < count; ++k) {
          if (k > 0) {
            d.corner();
            heading += turn * degrees(uniform(60, 130));
            turn = -turn;  // a zigzag never closes on itself
          }
          const double length = uniform(0.7, 1.3);
          const Vec2 next = at + length * Vec2{std::cos(heading), std::sin(heading)};
          d.line(at, next, steps / count);
          d.kinds.push_back(Kind::Line);
          at = next;
        }
        break;
      }
      case Figure::Triangle:
      case Figure::Rectangle: {
        const int count = f == Figure::Triangle ? 3 : 4;
        std::vector<Vec2> corners;
        if (count == 3) {
          // Corners near an equilateral triangle's, so that no angle is sharper than about 35
          // degrees.
          for (int k = 0; k < 3; ++k) {
            const double a = degrees(120 * k + uniform(-15, 15)), r = uniform(0.85, 1.15);
            corners.push_back({r * std::cos(a), r * std::sin(a)});
          }
        } else {
          const double h = uniform(0.4, 1);
          corners = {{0, 0}, {1, 0}, {1, h}, {0, h}};
        }
        if (chance(0.5)) std::reverse(corners.begin() + 1, corners.end());
        d.closed = true;
        for (int k = 0; k < count; ++k) {
          if (k > 0) d.corner();
          d.line(corners[k], corners[(k + 1) % count], steps / count);
          d.kinds.push_back(Kind::Line);
        }
        d.points.back() = d.points.front();
        break;
      }
    }
    return d;
  }

  // Turns, scales and places the figure so that it fits the view.
  void place(Ideal& d) {
    const bool detailed =
        d.kinds.size() > 1 || d.kinds[0] == Kind::OpenCurve || d.kinds[0] == Kind::ClosedCurve;
    const double longer =
        chance(kShortChance)
            ? uniform(detailed ? kMinShortDetailedExtent : kMinShortExtent, kMaxShortExtent)
            : uniform(kMinExtent, kMaxExtent);
    const double angle = uniform(0, kTwoPi), c = std::cos(angle), s = std::sin(angle);
    for (Vec2& q : d.points) q = {c * q.x - s * q.y, s * q.x + c * q.y};
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (const Vec2& q : d.points) {
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y),
      y1 = std::max(y1, q.y);
    }
    const double extent = std::max(x1 - x0, y1 - y0);
    const double scale = longer / extent;
    const double w = (x1 - x0) * scale, h = (y1 - y0) * scale;
    const Vec2 at{uniform(0, std::max(1.0, kViewWidth - w)),
                  uniform(0, std::max(1.0, kViewHeight - h))};
    for (Vec2& q : d.points) q = at + scale * (q - Vec2{x0, y0});
  }

  double logUniform(double a, double b) { return a * std::exp(uniform(0, std::log(b / a))); }

  GeneratedStroke trace(Figure f) {
    Ideal d = figure(f);
    place(d);
    GeneratedStroke g;
    g.figure = f;
    g.kinds = d.kinds;
    g.closed = d.closed;
    g.ideal = d.points;
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (const Vec2& q : d.points) {
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y),
      y1 = std::max(y1, q.y);
    }
    g.size = std::hypot(x1 - x0, y1 - y0);

    Path path = bowed(d, g);
    std::vector<double> corners = rounded(path, d.corners);
    if (d.closed) closedBy(path, corners, !d.corners.empty(), g);
    hooked(path, corners, g.size);
    sample(path, corners, g);
    return g;
  }

 private:
  // A polyline with the length along it at each point.
  struct Path {
    std::vector<Vec2> p;
    std::vector<double> s;
    // Whether the figure is meant to curve there (an arc, a conic, a free curve), where the
    // power law sets the pen's speed; on a side, however bowed, and at a corner it does not.
    std::vector<char> curved;

    void measure() {
      s.assign(p.size(), 0);
      for (size_t i = 1; i < p.size(); ++i) s[i] = s[i - 1] + distance(p[i - 1], p[i]);
    }
    double length() const { return s.back(); }
    // The point at length `along`.
    Vec2 at(double along) const {
      size_t k = static_cast<size_t>(std::upper_bound(s.begin(), s.end(), along) - s.begin());
      k = std::clamp<size_t>(k, 1, p.size() - 1);
      const double span = s[k] - s[k - 1];
      const double u = span > 0 ? std::clamp((along - s[k - 1]) / span, 0.0, 1.0) : 0;
      return p[k - 1] + u * (p[k] - p[k - 1]);
    }
    // The unit normal (the tangent turned towards y) at point i.
    Vec2 normal(size_t i) const {
      const Vec2 t = unit(p[std::min(i + 1, p.size() - 1)] - p[i > 0 ? i - 1 : 0]);
      return {-t.y, t.x};
    }
  };

  // The hand's path: each piece of the ideal figure (between its corners) bowed and swayed across
  // its length, a closed round figure made an oval and an egg instead. Its ends and corners stay
  // where the figure has them.
  Path bowed(const Ideal& d, GeneratedStroke& g) {
    Path ideal{d.points, {}, {}};
    ideal.measure();
    const size_t n = ideal.p.size();
    std::vector<double> offset(n, 0);
    if (d.closed && d.corners.empty()) {
      Vec2 centre{0, 0};
      for (const Vec2& q : ideal.p) centre = centre + (1.0 / double(n)) * q;
      const double oval = uniform(kMinOval, kMaxOval), egg = uniform(0, kMaxEgg);
      const double ovalPhase = uniform(0, kTwoPi), eggPhase = uniform(0, kTwoPi);
      for (size_t i = 0; i < n; ++i) {
        const double u = ideal.s[i] / ideal.length();
        // A share of the distance from the centre, so that an ellipse's axes stretch in
        // proportion as a circle's do.
        offset[i] = distance(ideal.p[i], centre) * (oval * std::cos(2 * kTwoPi * u + ovalPhase) +
                                                    egg * std::cos(3 * kTwoPi * u + eggPhase));
      }
    } else {
      std::vector<size_t> ends = {0};
      ends.insert(ends.end(), d.corners.begin(), d.corners.end());
      ends.push_back(n - 1);
      for (size_t k = 0; k + 1 < ends.size(); ++k) {
        const double from = ideal.s[ends[k]], span = ideal.s[ends[k + 1]] - from;
        if (span <= 0) continue;
        const double bow = sign() * logUniform(kMinBow, kMaxBow) * std::min(span, g.size);
        const double sway = uniform(-kMaxSway, kMaxSway) * bow;
        for (size_t i = ends[k]; i <= ends[k + 1]; ++i) {
          const double u = (ideal.s[i] - from) / span;
          offset[i] = bow * std::sin(kPi * u) + sway * std::sin(kTwoPi * u);
        }
      }
    }
    Path hand;
    for (size_t i = 0; i < n; ++i) {
      // A closed figure's ends share one normal, so that they stay together.
      const bool seam = d.closed && (i == 0 || i == n - 1);
      const Vec2 before = i > 0 ? ideal.p[i - 1] : d.closed ? ideal.p[n - 2] : ideal.p[0];
      const Vec2 after = i + 1 < n ? ideal.p[i + 1] : d.closed ? ideal.p[1] : ideal.p[n - 1];
      const Vec2 normal =
          seam ? Path{{before, ideal.p[0], after}, {}, {}}.normal(1) : ideal.normal(i);
      hand.p.push_back(ideal.p[i] + offset[i] * normal);
      // The ideal figure's own curvature, from its neighbouring points.
      const Vec2 in = ideal.p[i] - before, out = after - ideal.p[i];
      const double turn = std::abs(std::atan2(cross(in, out), dot(in, out)));
      const double bend = turn / std::max(1e-9, (norm(in) + norm(out)) / 2);
      const bool corner = std::find(d.corners.begin(), d.corners.end(), i) != d.corners.end();
      hand.curved.push_back(!corner && bend * g.size > kCurvedFloor);
    }
    hand.measure();
    return hand;
  }

  // Rounds the path's corners (indices into it): each is cut by a parabola whose middle passes the
  // corner at a share of its sides' mean length. Returns the lengths along the new path where the
  // pen turns: its ends and the corners.
  std::vector<double> rounded(Path& path, const std::vector<size_t>& at) {
    struct Cut {
      double from, to;
      Vec2 a, corner, b;
    };
    std::vector<Cut> cuts;
    for (size_t k = 0; k < at.size(); ++k) {
      const double here = path.s[at[k]];
      const double before = here - (k > 0 ? path.s[at[k - 1]] : 0);
      const double after = (k + 1 < at.size() ? path.s[at[k + 1]] : path.length()) - here;
      const double reach = 0.25 * std::min(before, after);
      const Vec2 in = unit(path.p[at[k]] - path.at(here - reach));
      const Vec2 out = unit(path.at(here + reach) - path.p[at[k]]);
      const double halfTurn = std::acos(std::clamp(dot(in, out), -1.0, 1.0)) / 2;
      const double share = logUniform(kMinRounding, kMaxRounding);
      const double cut =
          std::min(2 * share * (before + after) / 2 / std::max(0.05, std::sin(halfTurn)),
                   kMaxCornerCut * std::min(before, after));
      cuts.push_back(
          {here - cut, here + cut, path.at(here - cut), path.p[at[k]], path.at(here + cut)});
    }
    Path out;
    std::vector<size_t> turns;
    size_t next = 0;
    for (size_t i = 0; i < path.p.size(); ++i) {
      if (next < cuts.size() && path.s[i] >= cuts[next].from) {
        const Cut& c = cuts[next++];
        const int steps = std::max(8, static_cast<int>((c.to - c.from) / 0.5));
        for (int j = 0; j <= steps; ++j) {
          const double u = double(j) / steps;
          out.p.push_back((1 - u) * (1 - u) * c.a + 2 * u * (1 - u) * c.corner + u * u * c.b);
          out.curved.push_back(false);
          if (2 * j == steps || 2 * j == steps + 1) turns.push_back(out.p.size() - 1);
        }
        while (i + 1 < path.p.size() && path.s[i + 1] <= c.to) ++i;
        continue;
      }
      if (out.p.empty() || distance(out.p.back(), path.p[i]) > 0) {
        out.p.push_back(path.p[i]);
        out.curved.push_back(path.curved[i]);
      }
    }
    path = out;
    path.measure();
    std::vector<double> lengths = {0};
    for (size_t i : turns) lengths.push_back(path.s[i]);
    lengths.push_back(path.length());
    return lengths;
  }

  // A closed figure ends short of its start or goes past it over the start of the path again, and
  // its end drifts sideways from its start.
  void closedBy(Path& path, std::vector<double>& turns, bool cornered, GeneratedStroke& g) {
    const double length = path.length();
    turns.pop_back();
    if (chance(kOvertraceChance)) {
      const double extra = length * logUniform(kMinOvertrace, kMaxOvertrace);
      const Path first = path;
      size_t i = 1;
      for (; i < first.p.size() && first.s[i] < extra; ++i) {
        path.p.push_back(first.p[i]);
        path.curved.push_back(first.curved[i]);
      }
      path.p.push_back(first.at(extra));
      path.curved.push_back(first.curved[std::min(i, first.p.size() - 1)]);
      // A polygon's start is a corner the pen turns at again; a round has none.
      if (cornered) turns.push_back(length);
    } else {
      const double keep = length * (1 - logUniform(kMinGap, kMaxGap));
      const Vec2 end = path.at(keep);
      while (path.p.size() > 2 && path.s[path.p.size() - 1] >= keep) {
        path.p.pop_back();
        path.s.pop_back();
        path.curved.pop_back();
      }
      path.p.push_back(end);
      path.curved.push_back(path.curved.back());
    }
    path.measure();
    const double drift = uniform(-kMaxDrift, kMaxDrift) * g.size;
    std::vector<Vec2> moved = path.p;
    for (size_t i = 0; i < path.p.size(); ++i)
      moved[i] = path.p[i] + drift * path.s[i] / path.length() * path.normal(i);
    path.p = moved;
    path.measure();
    turns.push_back(path.length());
  }

  // Hooks at either end: a short flick that turns sharply into the stroke.
  void hooked(Path& path, std::vector<double>& turns, double size) {
    const double length = path.length();
    auto flick = [&](Vec2 from, Vec2 toward) {
      const Vec2 way = unit(toward - from);
      const double a = sign() * uniform(kMinHookAngle, kMaxHookAngle);
      const Vec2 out{std::cos(a) * way.x - std::sin(a) * way.y,
                     std::sin(a) * way.x + std::cos(a) * way.y};
      return from + size * logUniform(kMinHook, kMaxHook) * out;
    };
    const double look = std::min(length / 2, std::max(kCornerReachFloor, 0.03 * length));
    if (chance(kHookChance)) {
      const Vec2 tip = flick(path.p.front(), path.at(look));
      const double added = distance(tip, path.p.front());
      path.p.insert(path.p.begin(), tip);
      path.curved.insert(path.curved.begin(), false);
      for (double& t : turns) t += added;
      turns.insert(turns.begin(), 0);
    }
    path.measure();
    if (chance(kHookChance)) {
      const Vec2 tip = flick(path.p.back(), path.at(path.length() - look));
      path.p.push_back(tip);
      path.curved.push_back(false);
      path.measure();
      turns.push_back(path.length());
    }
    path.measure();
  }

  // The pen walks the path, slowing into corners and ends and along tight curves, and the
  // digitiser reports where it is, when, on the pixel grid.
  void sample(const Path& path, const std::vector<double>& turns, GeneratedStroke& g) {
    const size_t n = path.p.size();
    const double length = path.length();
    const double roll = uniform(0, 1);
    g.timer = roll < kNoTimesChance                                               ? PenTimer::None
              : roll < kNoTimesChance + (1 - kNoTimesChance) * kCoarseTimerChance ? PenTimer::Coarse
                                                                                  : PenTimer::Fine;
    const double interval = g.timer == PenTimer::Coarse
                                ? logUniform(kMinCoarseInterval, kMaxCoarseInterval)
                                : logUniform(kMinFineInterval, kMaxFineInterval);
    const double pace = g.timer == PenTimer::Coarse ? logUniform(kFastCoarsePiece, kSlowCoarsePiece)
                                                    : logUniform(kFastPiece, kSlowPiece);

    // The speed's shape along the path: the power law on the curvature over a few pixels, or the
    // slowing near a corner or an end, whichever is slower.
    std::vector<double> slowest;
    for (size_t k = 0; k < turns.size(); ++k)
      slowest.push_back(k == 0 || k + 1 == turns.size()
                            ? uniform(kMinEndSpeed, kMaxEndSpeed)
                            : uniform(kMinCornerSpeed, kMaxCornerSpeed));
    std::vector<double> reach, crawl;
    for (size_t k = 0; k < turns.size(); ++k) {
      const double before = k > 0 ? turns[k] - turns[k - 1] : length;
      const double after = k + 1 < turns.size() ? turns[k + 1] - turns[k] : length;
      const bool end = k == 0 || k + 1 == turns.size();
      reach.push_back(
          std::max(kCornerReachFloor, (end ? kEndShare : kSideShare) * std::min(before, after)));
      crawl.push_back(end ? 0 : kCrawlShare * std::min(before, after));
    }
    const double window = std::max(2.0, 0.01 * length), law = kLawReach * g.size;
    std::vector<double> clock(n, 0);  // the time at each point, before scaling
    double previousSpeed = 1;
    for (size_t i = 0; i < n; ++i) {
      double speed = 1;
      // The hand slows into a corner and speeds out of it at a steady rate in time, as people's
      // do (their speed falls and rises linearly over 100-150 ms either side): in length, the
      // speed grows as the square root of the distance from where it crawls.
      for (size_t k = 0; k < turns.size(); ++k) {
        const double near = std::clamp(
            (std::abs(path.s[i] - turns[k]) - crawl[k]) / std::max(1e-9, reach[k] - crawl[k]), 0.0,
            1.0);
        speed = std::min(speed,
                         std::sqrt(slowest[k] * slowest[k] + (1 - slowest[k] * slowest[k]) * near));
      }
      if (path.curved[i] && path.s[i] >= window && path.s[i] + window <= length) {
        const Vec2 in = path.p[i] - path.at(path.s[i] - window);
        const Vec2 out = path.at(path.s[i] + window) - path.p[i];
        const double turn = std::abs(std::atan2(cross(in, out), dot(in, out)));
        speed = std::min(speed, std::pow(1 + turn / (2 * window) * law, -kLawExponent));
      }
      if (i > 0)
        clock[i] = clock[i - 1] + (path.s[i] - path.s[i - 1]) * 2 / (speed + previousSpeed);
      previousSpeed = speed;
    }
    // Each piece between two turns takes its own time.
    std::vector<double> took(turns.size(), 0);
    auto pieceOf = [&](double along) {
      const size_t k =
          static_cast<size_t>(std::upper_bound(turns.begin(), turns.end(), along) - turns.begin());
      return std::clamp<size_t>(k, 1, turns.size() - 1) - 1;
    };
    for (size_t i = 1; i < n; ++i)
      took[pieceOf((path.s[i - 1] + path.s[i]) / 2)] += clock[i] - clock[i - 1];
    std::vector<double> scale(turns.size(), 0);
    double duration = 0;
    for (size_t k = 0; k + 1 < turns.size(); ++k) {
      const double piece =
          pace * std::pow(std::max(0.0, turns[k + 1] - turns[k]) / kPieceLength, kPieceExponent);
      if (took[k] > 0) scale[k] = piece / took[k];
      duration += took[k] > 0 ? piece : 0;
    }
    // No stroke has fewer than kFewestSamples reports: a short one is drawn slower.
    const double slower = std::max(1.0, (kFewestSamples - 1) * interval / duration);
    std::vector<double> raw = clock;
    for (size_t i = 1; i < n; ++i)
      clock[i] = clock[i - 1] +
                 slower * scale[pieceOf((path.s[i - 1] + path.s[i]) / 2)] * (raw[i] - raw[i - 1]);
    const double landing = uniform(0, kMaxLandingRest);
    for (double& t : clock) t += landing;
    duration = clock.back() + uniform(0, kMaxLiftingRest);

    // When the digitiser reports: a steady interval, each report a little late, a few stalls
    // (none in a stroke that they would leave with fewer than kFewestSamples reports).
    std::vector<double> when;
    for (double stalls = uniform(0, kMaxStallChance); when.size() < kFewestSamples; stalls = 0) {
      when = {0};
      for (int k = 1; k * interval < duration; ++k) {
        when.push_back(k * interval + uniform(0, kLate * interval));
        if (chance(stalls)) k += static_cast<int>(uniform(1, kMaxStall + 1));
      }
      while (when.size() > 1 && when.back() >= duration) when.pop_back();
      when.push_back(duration);
    }

    const double tremor = logUniform(kMinTremor, kMaxTremor);
    const double tremorWave = uniform(kMinTremorWave, kMaxTremorWave);
    const double tremorPhase = uniform(0, kTwoPi);
    const Vec2 grid{chance(kOffsetChance) ? uniform(0, 1) : 0.0,
                    chance(kOffsetChance) ? uniform(0, 1) : 0.0};
    const double t0 = uniform(0, 1e5);
    for (double t : when) {
      size_t k =
          static_cast<size_t>(std::upper_bound(clock.begin(), clock.end(), t) - clock.begin());
      k = std::clamp<size_t>(k, 1, n - 1);
      const double span = clock[k] - clock[k - 1];
      const double u = span > 0 ? std::clamp((t - clock[k - 1]) / span, 0.0, 1.0) : 0;
      const double along = path.s[k - 1] + u * (path.s[k] - path.s[k - 1]);
      const Vec2 q = path.p[k - 1] + u * (path.p[k] - path.p[k - 1]);
      const Vec2 across = path.normal(k);
      const double sway = tremor * std::sin(kTwoPi * along / tremorWave + tremorPhase);
      const double x = q.x + sway * across.x + normal(kJitter);
      const double y = q.y + sway * across.y + normal(kJitter);
      double time = std::numeric_limits<double>::quiet_NaN();
      if (g.timer == PenTimer::Fine) time = std::round(t0 + t);
      if (g.timer == PenTimer::Coarse) time = std::round(kTick * std::floor((t0 + t) / kTick));
      g.stroke.push_back({std::round(x - grid.x) + grid.x, std::round(y - grid.y) + grid.y, time});
    }
    if (g.timer == PenTimer::Coarse && chance(kRunBackChance)) {
      std::vector<size_t> repeated;
      for (size_t i = 1; i < g.stroke.size(); ++i)
        if (g.stroke[i].t == g.stroke[i - 1].t) repeated.push_back(i);
      for (int k = chance(kSecondRunBack) ? 2 : 1; k > 0 && !repeated.empty(); --k) {
        const size_t pick = static_cast<size_t>(uniform(0, double(repeated.size())));
        g.stroke[repeated[std::min(pick, repeated.size() - 1)]].t -= 1;
        repeated.erase(repeated.begin() + static_cast<long>(std::min(pick, repeated.size() - 1)));
      }
    }
  }

  std::mt19937& random_;
};

double signedArea(const std::vector<Vec2>& p) {
  double area = 0;
  for (size_t i = 0; i + 1 < p.size(); ++i) area += cross(p[i], p[i + 1]);
  return area / 2;
}

}  // namespace

const char* figureName(Figure figure) {
  static const char* const names[] = {
      "line", "circle", "circular arc", "ellipse",  "elliptic arc", "open curve", "closed curve",
      "D",    "U",      "polyline",     "triangle", "rectangle"};
  return names[static_cast<int>(figure)];
}

const std::vector<Figure>& allFigures() {
  static const std::vector<Figure> figures = {
      Figure::Line,        Figure::Circle,    Figure::CircularArc, Figure::Ellipse,
      Figure::EllipticArc, Figure::OpenCurve, Figure::ClosedCurve, Figure::D,
      Figure::U,           Figure::Polyline,  Figure::Triangle,    Figure::Rectangle};
  return figures;
}

GeneratedStroke generateStroke(Figure figure, std::mt19937& random) {
  return Generator(random).trace(figure);
}

bool freeForm(Figure figure) {
  return figure == Figure::OpenCurve || figure == Figure::ClosedCurve;
}

std::vector<Vec2> inkOf(const GeneratedStroke& g) {
  std::vector<Vec2> ink;
  for (const Sample& q : g.stroke) ink.push_back({q.x, q.y});
  return ink;
}

double allowedDistance(const GeneratedStroke& g) {
  double x0 = g.stroke[0].x, x1 = x0, y0 = g.stroke[0].y, y1 = y0;
  for (const Sample& q : g.stroke)
    x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
  return (freeForm(g.figure) ? kFreeBound : kFixedBound) * std::hypot(x1 - x0, y1 - y0);
}

double distanceToInk(const std::vector<Vec2>& path, const GeneratedStroke& g) {
  return path.empty() ? std::numeric_limits<double>::infinity()
                      : distanceToInk(path, inkOf(g), kHookShare);
}

double inkDeviation(const zek::Stroke& shape, const GeneratedStroke& g) {
  std::vector<Vec2> drawn;
  for (const zek::Primitive& p : shape.primitives) {
    const std::vector<Vec2> o = outline(p);
    drawn.insert(drawn.end(), o.begin(), o.end());
  }
  return distanceToInk(drawn, g) / allowedDistance(g);
}

bool recognisedCorrectly(const zek::Stroke& shape, const GeneratedStroke& g) {
  if (!freeForm(g.figure)) {
    if (shape.primitives.size() != g.kinds.size()) return false;
    for (size_t k = 0; k < g.kinds.size(); ++k)
      if (kindOf(shape.primitives[k]) != g.kinds[k]) return false;
  }
  if (inkDeviation(shape, g) > 1) return false;
  if (g.closed && !freeForm(g.figure)) {
    // Start and end coincide: the turning sense shows the direction.
    std::vector<Vec2> drawn;
    for (const zek::Primitive& p : shape.primitives) {
      const std::vector<Vec2> o = outline(p);
      drawn.insert(drawn.end(), o.begin(), o.end());
    }
    if ((signedArea(drawn) > 0) != (signedArea(g.ideal) > 0)) return false;
  }
  return true;
}

}  // namespace recognise
