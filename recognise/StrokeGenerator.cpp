// Ideal figures in a canonical frame, turned, scaled and placed at random on an 800 by 600 view,
// then traced by a simulated pen that reports what a browser's pointer events do: whole pixels
// (or whole pixels plus the page's fixed offset), with a hand's wobble of about a pixel whatever
// the figure's size.
#include "StrokeGenerator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Geometry.h"

namespace recognise {
namespace {

// The view the figures are placed on, in pixels.
constexpr double kViewWidth = 800, kViewHeight = 600;
// Points along a whole ideal figure, spread over its pieces.
constexpr int kIdealSteps = 600;
// The pen reports about every 8 ms (a 120 Hz digitiser), give or take 40%.
constexpr double kSampleInterval = 8, kIntervalSpread = 0.4;
// Samples over a whole figure at full speed ...
constexpr double kMinSamples = 40, kMaxSamples = 220;
// ... but a short figure is drawn in a few frames: the pen moves this many pixels per sample at
// least, and reports no fewer than this many samples.
constexpr double kMinSpacing = 1.5, kMaxSpacing = 4;
constexpr double kFewestSamples = 8;
// Figures are this large (pixels, the longer side) ...
constexpr double kMinExtent = 80, kMaxExtent = 500;
// ... or, this often, short: a sun's ray, a window, a small arc drawn in a stroke of the wrist.
constexpr double kShortChance = 0.3, kMinShortExtent = 20, kMaxShortExtent = 60;
// Free curves and figures of several pieces are drawn short down to this size: below it a wave's
// swing or a rectangle's short side is a few pixels, lost in the hand's wobble.
constexpr double kMinShortDetailedExtent = 40;
// The pen slows to this share of its speed at a corner, over this fraction of the length.
constexpr double kCornerSpeed = 0.3, kCornerReach = 0.06;
// ... and over at least this many pixels: a hand takes its time at a corner however small.
constexpr double kCornerReachFloor = 8;
// Jitter (standard deviation) and slow wobble (amplitude), fractions of the size.
constexpr double kJitter = 0.0025, kMaxWobble = 0.006;
// The hand's own drift across the line, the same at any size: amplitude and wavelength in pixels.
constexpr double kMinHandWobble = 0.3, kMaxHandWobble = 1.2;
// How far a recognised outline may stray from the figure at any size: the hand's wobble and half
// a pixel of the grid along each axis, which the pen's samples already carry, and a pixel for the
// fit that follows them.
constexpr double kPenStray = kMaxHandWobble + 0.71 + 1;
constexpr double kMinHandWave = 40, kMaxHandWave = 120;
// Pointer events report whole pixels; this often the page adds a fixed sub-pixel offset (the
// canvas's place on the page) to every position.
constexpr double kOffsetChance = 0.5;
// Hooks: how often at each end, how long (fraction of the length), how sharply they turn.
constexpr double kHookChance = 0.3, kMinHook = 0.015, kMaxHook = 0.04;
constexpr double kMinHookAngle = 0.5, kMaxHookAngle = 1.4;  // radians off the way back
// Closed figures end short by up to this fraction of the length, or overtrace by up to this.
constexpr double kMaxShort = 0.035, kMaxOvertrace = 0.1;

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
        d.conic({0, 0}, 0.5, 0.5 * uniform(0.35, 0.7), 0, e0, e0 + sign() * kTwoPi, steps);
        break;
      }
      case Figure::EllipticArc: {
        d.kinds = {Kind::EllipticArc};
        const double e0 = uniform(0, kTwoPi);
        d.conic({0, 0}, 0.5, 0.5 * uniform(0.35, 0.6), 0, e0,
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
        const double a2 = uniform(0, 0.15), a3 = uniform(0.12, 0.2);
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
        const double w = 1, h = uniform(0.6, 1.5);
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

    // The pen's path: the figure, closed short or overtraced, with hooks at the ends.
    std::vector<Vec2> path = d.points;
    std::vector<double> along(path.size(), 0);
    for (size_t i = 1; i < path.size(); ++i)
      along[i] = along[i - 1] + distance(path[i - 1], path[i]);
    const double length = along.back();
    if (d.closed) {
      const double mode = uniform(0, 3);
      if (mode < 1) {
        const double keep = length * (1 - uniform(0, kMaxShort));
        while (path.size() > 2 && along[path.size() - 1] > keep) path.pop_back();
      } else if (mode < 2) {
        const double extra = length * uniform(0, kMaxOvertrace);
        for (size_t i = 1; i < d.points.size() && along[i] <= extra; ++i)
          path.push_back(d.points[i]);
      }
    }
    std::vector<size_t> corners = d.corners;
    if (chance(kHookChance)) {
      const Vec2 way = unit(path[std::min<size_t>(10, path.size() - 1)] - path[0]);
      const double a = sign() * uniform(kMinHookAngle, kMaxHookAngle);
      const Vec2 out = Vec2{std::cos(a) * way.x - std::sin(a) * way.y,
                            std::sin(a) * way.x + std::cos(a) * way.y};
      path.insert(path.begin(), path[0] + length * uniform(kMinHook, kMaxHook) * out);
      for (size_t& k : corners) ++k;
      corners.push_back(1);
    }
    if (chance(kHookChance)) {
      const size_t n = path.size();
      const Vec2 way = unit(path[n - 1 - std::min<size_t>(10, n - 1)] - path[n - 1]);
      const double a = sign() * uniform(kMinHookAngle, kMaxHookAngle);
      const Vec2 out = Vec2{std::cos(a) * way.x - std::sin(a) * way.y,
                            std::sin(a) * way.x + std::cos(a) * way.y};
      corners.push_back(n - 1);
      path.push_back(path[n - 1] + length * uniform(kMinHook, kMaxHook) * out);
    }
    corners.push_back(0);
    corners.push_back(path.size() - 1);

    // Walk the path at a speed that drops near corners and ends, reporting at uneven intervals.
    std::vector<double> s(path.size(), 0);
    for (size_t i = 1; i < path.size(); ++i) s[i] = s[i - 1] + distance(path[i - 1], path[i]);
    std::vector<double> cornerAt;
    for (size_t k : corners) cornerAt.push_back(s[k]);
    const double total = s.back();
    const double samples = std::max(
        kFewestSamples,
        std::min(uniform(kMinSamples, kMaxSamples), total / uniform(kMinSpacing, kMaxSpacing)));
    const double speed = total / (samples * kSampleInterval);
    const double wobble = g.size * uniform(0, kMaxWobble), wave = total * uniform(0.3, 0.8);
    const double wavePhase = uniform(0, kTwoPi), t0 = uniform(0, 1e5);
    const double hand = uniform(kMinHandWobble, kMaxHandWobble);
    const double handWave = uniform(kMinHandWave, kMaxHandWave), handPhase = uniform(0, kTwoPi);
    const Vec2 grid{chance(kOffsetChance) ? uniform(0, 1) : 0.0,
                    chance(kOffsetChance) ? uniform(0, 1) : 0.0};
    double at = 0, time = t0;
    size_t i = 0;
    while (true) {
      while (i + 2 < path.size() && s[i + 1] < at) ++i;
      const double span = s[i + 1] - s[i];
      const double u = span > 0 ? std::clamp((at - s[i]) / span, 0.0, 1.0) : 0;
      const Vec2 q = path[i] + u * (path[i + 1] - path[i]);
      const Vec2 tangent = unit(path[i + 1] - path[i]);
      const double offset = wobble * std::sin(kTwoPi * at / wave + wavePhase) +
                            hand * std::sin(kTwoPi * at / handWave + handPhase);
      const double x = q.x - tangent.y * offset + normal(kJitter * g.size);
      const double y = q.y + tangent.x * offset + normal(kJitter * g.size);
      g.stroke.push_back({std::round(x - grid.x) + grid.x, std::round(y - grid.y) + grid.y, time});
      if (at >= total) break;
      double nearest = std::numeric_limits<double>::infinity();
      for (double c : cornerAt) nearest = std::min(nearest, std::abs(c - at));
      const double slow =
          kCornerSpeed + (1 - kCornerSpeed) * std::min(1.0, nearest / std::max(kCornerReach * total,
                                                                               kCornerReachFloor));
      const double dt = kSampleInterval * uniform(1 - kIntervalSpread, 1 + kIntervalSpread);
      time += dt;
      at = std::min(total, at + speed * slow * dt);
    }
    return g;
  }

 private:
  std::mt19937& random_;
};

// The distance from q to the polyline.
double toPolyline(Vec2 q, const std::vector<Vec2>& line) {
  double best = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const Vec2 d = line[i + 1] - line[i];
    const double dd = dot(d, d);
    const double t = dd > 0 ? std::clamp(dot(q - line[i], d) / dd, 0.0, 1.0) : 0;
    best = std::min(best, distance(q, line[i] + t * d));
  }
  if (line.size() == 1) best = distance(q, line[0]);
  return best;
}

double signedArea(const std::vector<Vec2>& p) {
  double area = 0;
  for (size_t i = 0; i + 1 < p.size(); ++i) area += cross(p[i], p[i + 1]);
  return area / 2;
}

// Every `stride`-th point, the last one included.
std::vector<Vec2> thinned(const std::vector<Vec2>& p, size_t stride) {
  std::vector<Vec2> out;
  for (size_t i = 0; i < p.size(); i += stride) out.push_back(p[i]);
  if (!p.empty() && (p.size() - 1) % stride != 0) out.push_back(p.back());
  return out;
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

double distanceToIdeal(const GeneratedStroke& g, Vec2 q) {
  return toPolyline(q, g.ideal);
}

double shapeDeviation(const Shape& shape, const GeneratedStroke& g) {
  std::vector<Vec2> drawn;
  for (const Primitive& p : shape.primitives) {
    const std::vector<Vec2> o = outline(p);
    drawn.insert(drawn.end(), o.begin(), o.end());
  }
  if (drawn.empty()) return std::numeric_limits<double>::infinity();
  const std::vector<Vec2> ideal = thinned(g.ideal, 4);
  double worst =
      std::max(distance(drawn.front(), ideal.front()), distance(drawn.back(), ideal.back()));
  for (const Vec2& q : drawn) worst = std::max(worst, toPolyline(q, ideal));
  for (const Vec2& q : thinned(ideal, 4)) worst = std::max(worst, toPolyline(q, drawn));
  return worst / g.size;
}

double allowedDeviation(const GeneratedStroke& g, double tolerance) {
  return std::max(tolerance * g.size, kPenStray);
}

bool recognisedCorrectly(const Shape& shape, const GeneratedStroke& g, double tolerance) {
  if (shape.primitives.size() != g.kinds.size()) return false;
  for (size_t k = 0; k < g.kinds.size(); ++k)
    if (shape.primitives[k].kind != g.kinds[k]) return false;
  if (shapeDeviation(shape, g) * g.size > allowedDeviation(g, tolerance)) return false;
  if (g.closed) {
    // Start and end coincide: the turning sense shows the direction.
    std::vector<Vec2> drawn;
    for (const Primitive& p : shape.primitives) {
      const std::vector<Vec2> o = outline(p);
      drawn.insert(drawn.end(), o.begin(), o.end());
    }
    if ((signedArea(drawn) > 0) != (signedArea(g.ideal) > 0)) return false;
  }
  return true;
}

}  // namespace recognise
