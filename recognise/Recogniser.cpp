// From pen samples to primitives: clean the stroke, find where it closes, try the simplest
// interpretations first (line, circle or arc, ellipse or elliptic arc), then a chain of lines and
// arcs split at its corners, and last a free curve. Every tolerance has two parts: a fraction of
// the stroke's size, so that a large stroke is judged the same at any zoom, and a floor in pixels
// for what the pen adds whatever the size (pointer events on a whole-pixel grid, a hand's wobble of
// about a pixel), so that a short stroke is not held to a precision its samples cannot have.
#include <algorithm>
#include <array>
#include <limits>

#include "Fits.h"

namespace recognise {
namespace {

// --- cleaning

// Points per stroke after resampling at even spacing; enough to place a corner within 1% of the
// stroke's length, few enough that the segmentation stays far below a millisecond.
constexpr size_t kResampleCount = 96;
// Samples closer than this (pixels) are the same sample twice.
constexpr double kDuplicate = 1e-6;
// Hooks: a sharp turn within this fraction of the length from either end cuts the end off.
constexpr double kHookReach = 0.08;
constexpr double kHookTurn = 1.4;  // radians, about 80 degrees
// ... measured against the direction of the stroke over this many resampled steps after it.
constexpr size_t kHookSpan = 4;
// ... and the stroke turns less than this (radians) over the next span.
constexpr double kHookSteady = 0.9;
// ... and most of its turn (this share) happens within two resampled steps.
constexpr double kHookSharp = 0.7;
// Closing: the stroke must first go this far (fraction of its size) from where it began ...
constexpr double kLeaveStart = 0.3;
// ... and then come back within this distance of its start.
constexpr double kCloseGap = 0.12;

// --- judging fits (fractions of the stroke's size, and floors in pixels)

constexpr double kFitRms = 0.007, kFitRmsFloor = 0.7;
constexpr double kFitMax = 0.04, kFitMaxFloor = 2.0;
// An ellipse's five degrees of freedom follow a stroke's noise further than a circle's three: a
// short U lies within a circle's floor of some ellipse.
constexpr double kEllipseRmsFloor = 0.55;
// Sweeps at least this share of a full turn are a whole circle or ellipse.
constexpr double kFullTurn = 0.97;
// An ellipse must be clearly flatter than a circle, and clearly fit better, to be preferred: its
// error below this share of the circle's ...
constexpr double kRoundRatio = 0.85;
constexpr double kEllipseGain = 0.6;
// ... and below it by more than the pen's wobble, which an ellipse's two extra freedoms follow
// (fraction of the size, pixels).
constexpr double kEllipseMargin = 0.003, kEllipseMarginFloor = 0.5;

// --- segmentation into lines and arcs

constexpr double kPieceRms = 0.01, kPieceRmsFloor = 0.6;
constexpr double kPieceErrorWeight = 0.3;
constexpr double kLineCost = 1;
constexpr double kArcCost = 2;
// Pieces span at least this many resampled steps.
constexpr size_t kMinPieceSteps = 2;
// An arc piece turns at least this far (radians); flatter ones are lines.
constexpr double kMinArcSweep = 0.35;
// A chain costing more than this is better told as a free curve.
constexpr double kMaxChainCost = 6.5;
// Pieces meeting at more than this turn (radians) meet at a corner; a line and an arc, whose fitted
// tangents at a smooth join differ more on a short stroke, at more than the second.
constexpr double kCornerTurn = 0.45, kLineArcCornerTurn = 0.8;
// At a sharp corner between two lines the pen passes this close (fraction of the size, pixels) to
// where they cross; on the pixel grid a corner the pen slowed into may be cut a little more.
constexpr double kSharpCorner = 0.016, kSharpCornerFloor = 0.8, kSlowCornerFloor = 2.0;
// A hand slows into a corner it means and sweeps through a bend: a corner where the pen fell below
// this share of its brisk (90th percentile) speed ...
constexpr double kCornerSlow = 0.65;
// ... within this distance (fraction of the size, pixels) of it may lie a little farther off the
// crossing of its lines (kSlowCornerFloor) ...
constexpr double kCornerSlowReach = 0.03, kCornerSlowReachFloor = 6;
// ... the speed measured over this many samples either side, to see past the pixel grid.
constexpr size_t kSpeedSpan = 2;
// sin(pi / 4), and the sharpest corner's angle (radians) whose rounding is allowed for.
constexpr double kHalfRightSine = 0.7071067811865476, kMinCornerAngle = 0.5;
// Two lines meet at their intersection when they cross at more than this angle (radians).
constexpr double kIntersectAngle = 0.17;
// ... and when it lies this close to the pen's corner (fraction of the size).
constexpr double kIntersectReach = 0.1;

// --- free curves

// A free curve may take as many pieces as it needs, so it follows the ink closely: a share of
// the size on small strokes, at most kCurveToleranceCap pixels on long ones (beyond the hand's
// wobble, never a visible departure from a long stroke).
constexpr double kCurveTolerance = 0.015, kCurveToleranceFloor = 1.0, kCurveToleranceCap = 3.0;

using Points = std::vector<Vec2>;

// Strokes wider than this (pixels) are scaled down by a power of two before they are fitted.
constexpr double kWidest = 1e100;
// Ink within this share of the size (or this many pixels) of one straight line is that line.
constexpr double kFlatInk = 0.015, kFlatInkPixels = 1.0;

double lengthOf(const Points& p) {
  double length = 0;
  for (size_t i = 1; i < p.size(); ++i) length += distance(p[i - 1], p[i]);
  return length;
}

double sizeOf(const Points& p) {
  double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const Vec2& q : p) {
    x0 = std::min(x0, q.x);
    x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y);
    y1 = std::max(y1, q.y);
  }
  return std::hypot(x1 - x0, y1 - y0);
}

// `count` points evenly spaced along the polyline, both ends kept.
Points resample(const Points& p, size_t count) {
  const double step = lengthOf(p) / double(count - 1);
  Points out{p[0]};
  double carried = 0;  // length walked since the last output point
  for (size_t i = 1; i < p.size() && out.size() < count - 1; ++i) {
    double segment = distance(p[i - 1], p[i]);
    Vec2 from = p[i - 1];
    while (carried + segment >= step && out.size() < count - 1) {
      const double t = (step - carried) / segment;
      from = from + t * (p[i] - from);
      out.push_back(from);
      segment = distance(from, p[i]);
      carried = 0;
    }
    carried += segment;
  }
  out.push_back(p.back());
  return out;
}

double angleBetween(Vec2 a, Vec2 b) {
  return std::abs(std::atan2(cross(a, b), dot(a, b)));
}

// The turn of the stroke over the two resampled steps around p[i] (a corner may fall between two
// samples).
double localTurn(const Points& p, size_t i) {
  return angleBetween(p[i] - p[i - 1], p[i + 1] - p[i]) +
         angleBetween(p[i + 1] - p[i], p[i + 2] - p[i + 1]);
}

// Cuts a short flick off either end: where the pen, just after touching down or just before
// lifting, ran in a clearly different direction from the stroke that follows. The flick is taken
// whole (its chord from the end) against the next stretch of the stroke, so jitter along a short
// chord cannot fake one.
Points withoutHooks(const Points& p) {
  const size_t n = p.size();
  const size_t reach = static_cast<size_t>(kHookReach * double(n - 1));
  size_t head = 0, tail = n - 1;
  double headTurn = kHookTurn, tailTurn = kHookTurn;
  for (size_t i = 2; i <= reach && i + 2 * kHookSpan < n; ++i) {
    // A flick turns at one point into a stroke that then runs on steadily; the tip of a narrow
    // ellipse or a tight bend turns as much, but gradually, and keeps turning.
    const double turn = angleBetween(p[i] - p[0], p[i + kHookSpan] - p[i]);
    const double after =
        angleBetween(p[i + kHookSpan] - p[i], p[i + 2 * kHookSpan] - p[i + kHookSpan]);
    if (turn > headTurn && after < kHookSteady &&
        std::max(localTurn(p, i - 1), localTurn(p, i)) > kHookSharp * turn)
      headTurn = turn, head = i;
    const size_t j = n - 1 - i;
    const double turnEnd = angleBetween(p[j] - p[j - kHookSpan], p[n - 1] - p[j]);
    const double before =
        angleBetween(p[j - kHookSpan] - p[j - 2 * kHookSpan], p[j] - p[j - kHookSpan]);
    if (j > head && turnEnd > tailTurn && before < kHookSteady &&
        std::max(localTurn(p, j - 1), localTurn(p, j)) > kHookSharp * turnEnd)
      tailTurn = turnEnd, tail = j;
  }
  if (head == 0 && tail == n - 1) return p;
  return resample(Points(p.begin() + head, p.begin() + tail + 1), kResampleCount);
}

// Where the stroke returns to its start, if it does: the closest approach after it has left.
// The samples after that point retrace the shape and are dropped.
bool closeUp(Points& p) {
  const double size = sizeOf(p);
  size_t i = 0;
  while (i < p.size() && distance(p[i], p[0]) < kLeaveStart * size) ++i;
  if (i == p.size()) return false;
  size_t best = i;
  for (size_t k = i; k < p.size(); ++k)
    if (distance(p[k], p[0]) < distance(p[best], p[0])) best = k;
  if (distance(p[best], p[0]) >= kCloseGap * size) return false;
  if (best + 1 < p.size()) p = resample(Points(p.begin(), p.begin() + best + 1), kResampleCount);
  p.back() = p.front();
  return true;
}

// The error allowed a fit: the part that grows with the stroke and the pen's own noise, which
// add as independent errors do.
double allowed(double fraction, double floor, double size) {
  return std::hypot(fraction * size, floor);
}

bool fits(const FitError& e, double size, double rmsFloor = kFitRmsFloor) {
  return e.rms <= allowed(kFitRms, rmsFloor, size) && e.max <= allowed(kFitMax, kFitMaxFloor, size);
}

// The angle the pen turned around `centre` from p[first] to p[last], unwrapped.
double sweepAround(const Points& p, size_t first, size_t last, Vec2 centre) {
  double sweep = 0;
  for (size_t i = first + 1; i <= last; ++i)
    sweep += wrapAngle(std::atan2(p[i].y - centre.y, p[i].x - centre.x) -
                       std::atan2(p[i - 1].y - centre.y, p[i - 1].x - centre.x));
  return sweep;
}

// A conic primitive from the pixel angle at its start and the pen's sweep: the frame is turned
// over when the pen ran against the pixel rotation, so that the angles always increase.
Primitive conicFrom(Kind kind, Vec2 centre, double tilt, double startPixelAngle, double sweep) {
  Primitive p;
  p.kind = kind;
  p.center = centre;
  p.tilt = tilt;
  p.mirrored = sweep < 0;
  p.startAngle = p.mirrored ? tilt - startPixelAngle : startPixelAngle - tilt;
  p.endAngle = p.startAngle + std::abs(sweep);
  return p;
}

double pixelAngle(Vec2 centre, Vec2 q) {
  return std::atan2(q.y - centre.y, q.x - centre.x);
}

Vec2 foot(const LineFit& line, Vec2 q) {
  return line.point + dot(q - line.point, line.direction) * line.direction;
}

Primitive lineFrom(Vec2 a, Vec2 b) {
  Primitive p;
  p.kind = Kind::Line;
  p.start = a;
  p.end = b;
  return p;
}

// --- the chain of lines and arcs

// Sums of the moments of the points up to each index, so that the algebraic line and circle fits
// of any run of points cost the same few operations.
struct Moments {
  std::vector<std::array<double, 9>> sums;  // n x y xx xy yy xz yz zz ... with z = xx + yy
  Vec2 origin;
  double scale;

  // Moment names in `sums`.
  enum { kX, kY, kXX, kXY, kYY, kZ, kXZ, kYZ, kZZ };

  Moments(const Points& p, Vec2 origin_, double scale_)
      : sums(p.size() + 1), origin(origin_), scale(scale_) {
    sums[0].fill(0);
    for (size_t i = 0; i < p.size(); ++i) {
      const double x = (p[i].x - origin.x) / scale, y = (p[i].y - origin.y) / scale,
                   z = x * x + y * y;
      const std::array<double, 9> m = {x, y, x * x, x * y, y * y, z, x * z, y * z, z * z};
      for (int k = 0; k < 9; ++k) sums[i + 1][k] = sums[i][k] + m[k];
    }
  }

  std::array<double, 9> over(size_t first, size_t last) const {
    std::array<double, 9> m;
    for (int k = 0; k < 9; ++k) m[k] = sums[last + 1][k] - sums[first][k];
    return m;
  }

  // Root mean square distance from the best line, from the smaller eigenvalue of the scatter.
  double lineRms(size_t first, size_t last) const {
    const auto m = over(first, last);
    const double n = double(last - first + 1);
    const double mx = m[kX] / n, my = m[kY] / n;
    const double sxx = m[kXX] / n - mx * mx, sxy = m[kXY] / n - mx * my, syy = m[kYY] / n - my * my;
    const double half = (sxx + syy) / 2,
                 root = std::sqrt((sxx - syy) * (sxx - syy) / 4 + sxy * sxy);
    return std::sqrt(std::max(0.0, half - root)) * scale;
  }

  // Kasa's circle: radius and the approximate root mean square distance (the algebraic residual
  // d^2 - r^2 is about 2 r (d - r) near the circle). False when the points are collinear.
  bool circle(size_t first, size_t last, double& radius, double& rms) const {
    const auto m = over(first, last);
    const double n = double(last - first + 1);
    const double a[3][3] = {{m[kXX], m[kXY], m[kX]}, {m[kXY], m[kYY], m[kY]}, {m[kX], m[kY], n}};
    const double b[3] = {-m[kXZ], -m[kYZ], -m[kZ]};
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (!(std::abs(det) > 1e-14 * n * n * n)) return false;
    double s[3];
    for (int k = 0; k < 3; ++k) {  // Cramer's rule: a 3x3 system per run of points
      double c[3][3];
      for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) c[r][col] = col == k ? b[r] : a[r][col];
      s[k] = (c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) -
              c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
              c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0])) /
             det;
    }
    const double d = s[0], e = s[1], f = s[2];
    const double r2 = (d * d + e * e) / 4 - f;
    if (!(r2 > 0)) return false;
    const double ssr = m[kZZ] + 2 * d * m[kXZ] + 2 * e * m[kYZ] + 2 * f * m[kZ] + d * d * m[kXX] +
                       e * e * m[kYY] + f * f * n + 2 * d * e * m[kXY] + 2 * d * f * m[kX] +
                       2 * e * f * m[kY];
    radius = std::sqrt(r2) * scale;
    rms = std::sqrt(std::max(0.0, ssr) / n) / (2 * std::sqrt(r2)) * scale;
    return true;
  }
};

struct Piece {
  size_t first, last;
  bool arc;
};

// The cheapest split of the points into lines and arcs that each fit within the piece tolerance
// (dynamic programming over every split point); empty when none exists.
std::vector<Piece> segment(const Points& p, double size) {
  const size_t n = p.size();
  const double step = lengthOf(p) / double(n - 1);
  const double tolerance = allowed(kPieceRms, kPieceRmsFloor, size);
  const Moments moments(p, p[0], size);
  const double kNone = std::numeric_limits<double>::infinity();
  std::vector<double> best(n, kNone);
  std::vector<Piece> how(n);
  best[0] = 0;
  for (size_t j = kMinPieceSteps; j < n; ++j) {
    for (size_t i = 0; i + kMinPieceSteps <= j; ++i) {
      if (best[i] == kNone) continue;
      const double lineRms = moments.lineRms(i, j);
      if (lineRms <= tolerance) {
        const double cost =
            best[i] + kLineCost + kPieceErrorWeight * (lineRms / tolerance) * (lineRms / tolerance);
        if (cost < best[j]) best[j] = cost, how[j] = {i, j, false};
      }
      double radius = 0, arcRms = 0;
      if (moments.circle(i, j, radius, arcRms) && arcRms <= tolerance) {
        const double sweep = double(j - i) * step / radius;
        if (sweep >= kMinArcSweep && sweep <= kTwoPi) {
          const double cost =
              best[i] + kArcCost + kPieceErrorWeight * (arcRms / tolerance) * (arcRms / tolerance);
          if (cost < best[j]) best[j] = cost, how[j] = {i, j, true};
        }
      }
    }
  }
  if (best[n - 1] == kNone || best[n - 1] > kMaxChainCost) return {};
  std::vector<Piece> pieces;
  for (size_t j = n - 1; j > 0; j = how[j].first) pieces.push_back(how[j]);
  std::reverse(pieces.begin(), pieces.end());
  return pieces;
}

struct FittedPiece {
  Piece piece;
  LineFit line;
  CircleFit circle;

  Vec2 project(Vec2 q) const {
    if (!piece.arc) return foot(line, q);
    return circle.center + circle.radius * unit(q - circle.center);
  }
  // Unit direction of travel at the piece's first or last point.
  Vec2 tangent(const Points& p, bool atEnd) const {
    if (!piece.arc) return line.direction;
    const Vec2 q = atEnd ? p[piece.last] : p[piece.first];
    const Vec2 radial = unit(q - circle.center);
    const double turn = sweepAround(p, piece.first, piece.last, circle.center);
    return turn >= 0 ? Vec2{-radial.y, radial.x} : Vec2{radial.y, -radial.x};
  }
};

// Where two consecutive pieces meet: the crossing of two lines at a clear corner, else the mean of
// the pen's point projected onto both.
Vec2 junction(const FittedPiece& a, const FittedPiece& b, Vec2 pen, double size) {
  if (!a.piece.arc && !b.piece.arc) {
    const double sine = cross(a.line.direction, b.line.direction);
    if (std::abs(sine) > std::sin(kIntersectAngle)) {
      const double t = cross(b.line.point - a.line.point, b.line.direction) / sine;
      const Vec2 crossing = a.line.point + t * a.line.direction;
      if (distance(crossing, pen) < kIntersectReach * size) return crossing;
    }
  }
  return 0.5 * (a.project(pen) + b.project(pen));
}

double distanceToPolyline(Vec2 q, const Points& line) {
  double best = distance(q, line[0]);
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const Vec2 d = line[i + 1] - line[i];
    const double dd = dot(d, d);
    const double t = dd > 0 ? std::clamp(dot(q - line[i], d) / dd, 0.0, 1.0) : 0;
    best = std::min(best, distance(q, line[i] + t * d));
  }
  return best;
}

// The pen's speed along its samples, when it reported times.
class PenSpeed {
 public:
  PenSpeed(const Points& pen, const std::vector<double>& times) : pen_(pen) {
    const size_t n = pen.size();
    bool known = n > 2 * kSpeedSpan;
    for (size_t i = 1; i < n && known; ++i) known = times[i] > times[i - 1];
    if (!known) return;
    for (size_t i = 0; i < n; ++i) {
      const size_t a = i > kSpeedSpan ? i - kSpeedSpan : 0, b = std::min(n - 1, i + kSpeedSpan);
      double length = 0;
      for (size_t k = a + 1; k <= b; ++k) length += distance(pen[k - 1], pen[k]);
      speed_.push_back(length / (times[b] - times[a]));
    }
    std::vector<double> sorted = speed_;
    std::nth_element(sorted.begin(), sorted.begin() + n * 9 / 10, sorted.end());
    brisk_ = sorted[n * 9 / 10];
  }

  bool known() const { return !speed_.empty(); }

  // Whether the pen slowed near q (never, when its times are unknown).
  bool slowedNear(Vec2 q, double reach) const {
    for (size_t i = 0; i < pen_.size(); ++i)
      if (distance(pen_[i], q) <= reach && speed_[i] < kCornerSlow * brisk_) return true;
    return false;
  }

 private:
  const Points& pen_;
  std::vector<double> speed_;
  double brisk_ = 0;
};

// `pen` holds the cleaned samples as the pen reported them: dense where it slowed, at corners.
bool chainShape(const Points& p, const Points& pen, const PenSpeed& speed, double size, bool closed,
                Shape& shape) {
  const std::vector<Piece> pieces = segment(p, size);
  if (pieces.size() < 2) return false;
  std::vector<FittedPiece> fitted;
  for (const Piece& piece : pieces) {
    FittedPiece f{piece, {}, {}};
    if (piece.arc) {
      f.circle = fitCircle(p, piece.first, piece.last);
      if (!f.circle.ok) return false;
    } else {
      f.line = fitLine(p, piece.first, piece.last);
    }
    fitted.push_back(f);
  }
  // Each junction must be one a person draws on purpose: a line running smoothly into an arc, or a
  // corner. The pen passes through a corner between two lines itself (a smooth bend that lines
  // merely approximate leaves their crossing off the stroke), and where the pen's times are known
  // it slowed into any other corner (a hand sweeps through a bend that arcs merely approximate).
  const double slowReach = allowed(kCornerSlowReach, kCornerSlowReachFloor, size);
  for (size_t k = 1; k < fitted.size(); ++k) {
    const FittedPiece& a = fitted[k - 1];
    const FittedPiece& b = fitted[k];
    const double turn = angleBetween(a.tangent(p, true), b.tangent(p, false));
    if (a.piece.arc != b.piece.arc) {
      if (turn >= kLineArcCornerTurn && speed.known() &&
          !speed.slowedNear(p[b.piece.first], slowReach))
        return false;
      continue;
    }
    if (turn < kCornerTurn) return false;
    if (a.piece.arc) {
      if (speed.known() && !speed.slowedNear(p[b.piece.first], slowReach)) return false;
      continue;
    }
    const double sine = cross(a.line.direction, b.line.direction);
    const double t = cross(b.line.point - a.line.point, b.line.direction) / sine;
    const Vec2 crossing = a.line.point + t * a.line.direction;
    const double nearest = distanceToPolyline(crossing, pen);
    if (speed.known() && !speed.slowedNear(crossing, slowReach)) return false;
    // A pen that rounds a corner a little passes farther from the crossing the more acute the
    // corner is (as 1 / sin of half its angle); the tolerances are for a right angle.
    const double acute = kHalfRightSine / std::sin(std::max(kPi - turn, kMinCornerAngle) / 2);
    const double floor = speed.known() ? kSlowCornerFloor : kSharpCornerFloor;
    if (nearest > allowed(kSharpCorner, floor, size) * std::max(1.0, acute)) return false;
  }

  const size_t m = fitted.size();
  std::vector<Vec2> joints(m + 1);
  for (size_t k = 1; k < m; ++k)
    joints[k] = junction(fitted[k - 1], fitted[k], p[fitted[k].piece.first], size);
  if (closed) {
    joints[0] = joints[m] = junction(fitted[m - 1], fitted[0], p[0], size);
  } else {
    joints[0] = fitted[0].project(p[0]);
    joints[m] = fitted[m - 1].project(p.back());
  }
  for (size_t k = 0; k < m; ++k) {
    const FittedPiece& f = fitted[k];
    if (!f.piece.arc) {
      shape.primitives.push_back(lineFrom(joints[k], joints[k + 1]));
      continue;
    }
    const Vec2 c = f.circle.center;
    // The pen's turn from the first joint to the last, through the piece's own points.
    Points path{joints[k]};
    path.insert(path.end(), p.begin() + f.piece.first + 1, p.begin() + f.piece.last);
    path.push_back(joints[k + 1]);
    const double sweep = sweepAround(path, 0, path.size() - 1, c);
    Primitive arc = conicFrom(Kind::CircularArc, c, 0, pixelAngle(c, joints[k]), sweep);
    arc.radius = f.circle.radius;
    shape.primitives.push_back(arc);
  }
  // Lines end exactly where their neighbouring arcs do, so the path needs no bridge there.
  for (size_t k = 0; k < m; ++k) {
    Primitive& line = shape.primitives[k];
    if (line.kind != Kind::Line) continue;
    const size_t before = k > 0 ? k - 1 : (closed ? m - 1 : m);
    const size_t after = k + 1 < m ? k + 1 : (closed ? 0 : m);
    if (before < m && shape.primitives[before].kind == Kind::CircularArc)
      line.start = conicPoint(shape.primitives[before], shape.primitives[before].endAngle);
    if (after < m && shape.primitives[after].kind == Kind::CircularArc)
      line.end = conicPoint(shape.primitives[after], shape.primitives[after].startAngle);
  }
  return true;
}

Shape curveShape(Points p, double size, bool closed) {
  Primitive curve;
  curve.kind = closed ? Kind::ClosedCurve : Kind::OpenCurve;
  const double tolerance = allowed(kCurveTolerance, kCurveToleranceFloor,
                                   std::min(size, kCurveToleranceCap / kCurveTolerance));
  curve.controlPoints = fitCubics(p, tolerance, closed);
  return Shape{{curve}};
}

// The recognition of a stroke whose coordinates the fits can work in.
Shape recogniseNear(const Stroke& stroke) {
  Points points;
  std::vector<double> times;
  for (const Sample& s : stroke) {
    if (!std::isfinite(s.x) || !std::isfinite(s.y)) return {};
    const Vec2 q{s.x, s.y};
    if (points.empty() || distance(points.back(), q) > kDuplicate) {
      points.push_back(q);
      times.push_back(s.t);
    }
  }
  if (points.size() < 2) return {};
  if (points.size() == 2) return Shape{{lineFrom(points[0], points[1])}};

  // Ink that stays on one straight segment however it runs along it (retraced, or back and
  // forth) is that segment, from where the pen first went to the far end.
  const LineFit flat = fitLine(points, 0, points.size() - 1);
  if (flat.error.max <= std::max(kFlatInk * sizeOf(points), kFlatInkPixels)) {
    double low = 0, high = 0;
    for (const Vec2& q : points) {
      low = std::min(low, dot(q - flat.point, flat.direction));
      high = std::max(high, dot(q - flat.point, flat.direction));
    }
    Vec2 a = flat.point + low * flat.direction, b = flat.point + high * flat.direction;
    if (distance(points[0], b) < distance(points[0], a)) std::swap(a, b);
    return Shape{{lineFrom(a, b)}};
  }

  Points p = withoutHooks(resample(points, kResampleCount));
  const bool closed = closeUp(p);
  const double size = sizeOf(p);
  const size_t last = p.size() - 1;

  if (!closed) {
    const LineFit line = fitLine(p, 0, last);
    if (fits(line.error, size)) return Shape{{lineFrom(foot(line, p[0]), foot(line, p[last]))}};
  }

  const CircleFit circle = fitCircle(p, 0, last);
  const EllipseFit ellipse = fitEllipse(p, 0, last);
  const bool circleFits = circle.ok && fits(circle.error, size);
  const bool ellipseFits =
      ellipse.ok && fits(ellipse.error, size, kEllipseRmsFloor) &&
      ellipse.minor < kRoundRatio * ellipse.major &&
      (!circleFits ||
       (ellipse.error.rms < kEllipseGain * circle.error.rms &&
        circle.error.rms - ellipse.error.rms > allowed(kEllipseMargin, kEllipseMarginFloor, size)));
  if (circleFits && !ellipseFits) {
    const double sweep = sweepAround(p, 0, last, circle.center);
    const bool full = closed || std::abs(sweep) >= kFullTurn * kTwoPi;
    if (full || std::abs(sweep) >= kMinArcSweep) {
      const double turn = full ? (sweep < 0 ? -kTwoPi : kTwoPi) : sweep;
      Primitive p0 = conicFrom(full ? Kind::Circle : Kind::CircularArc, circle.center, 0,
                               pixelAngle(circle.center, p[0]), turn);
      p0.radius = circle.radius;
      return Shape{{p0}};
    }
  }
  if (ellipseFits) {
    const double sweep = sweepAround(p, 0, last, ellipse.center);
    const bool full = closed || std::abs(sweep) >= kFullTurn * kTwoPi;
    const double turn = full ? (sweep < 0 ? -kTwoPi : kTwoPi) : sweep;
    Primitive p0 = conicFrom(full ? Kind::Ellipse : Kind::EllipticArc, ellipse.center, ellipse.tilt,
                             pixelAngle(ellipse.center, p[0]), turn);
    p0.majorRadius = ellipse.major;
    p0.minorRadius = ellipse.minor;
    return Shape{{p0}};
  }

  Shape chain;
  if (chainShape(p, points, PenSpeed(points, times), size, closed, chain)) return chain;
  return curveShape(p, size, closed);
}

}  // namespace

// The stroke is fitted about the centre of its bounding box, so that a stroke far from the origin
// keeps every digit of its shape; and one wider than kWidest pixels is scaled down by a power of
// two first, which is exact, so that no sum of squares overflows. The shape goes back the same
// way, or is empty where it would leave the doubles.
Shape recogniseStroke(const Stroke& stroke) {
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  for (size_t i = 0; i < stroke.size(); ++i) {
    const Sample& s = stroke[i];
    if (!std::isfinite(s.x) || !std::isfinite(s.y)) return {};
    x0 = i ? std::min(x0, s.x) : s.x, x1 = i ? std::max(x1, s.x) : s.x;
    y0 = i ? std::min(y0, s.y) : s.y, y1 = i ? std::max(y1, s.y) : s.y;
  }
  const Vec2 centre{x0 / 2 + x1 / 2, y0 / 2 + y1 / 2};
  const double extent = std::max(x1 / 2 - x0 / 2, y1 / 2 - y0 / 2);
  const int shift = extent > kWidest ? std::ilogb(extent / kWidest) + 1 : 0;
  Stroke near;
  near.reserve(stroke.size());
  for (const Sample& s : stroke)
    near.push_back({std::ldexp(s.x / 2 - centre.x / 2, 1 - shift),
                    std::ldexp(s.y / 2 - centre.y / 2, 1 - shift), s.t});
  Shape shape = recogniseNear(near);
  bool finite = true;
  auto back = [&](Vec2& q) {
    q = {centre.x + std::ldexp(q.x, shift), centre.y + std::ldexp(q.y, shift)};
    finite = finite && std::isfinite(q.x) && std::isfinite(q.y);
  };
  for (Primitive& p : shape.primitives) {
    back(p.start);
    back(p.end);
    back(p.center);
    for (double* r : {&p.radius, &p.majorRadius, &p.minorRadius}) {
      *r = std::ldexp(*r, shift);
      finite = finite && std::isfinite(*r);
    }
    for (Vec2& q : p.controlPoints) back(q);
  }
  return finite ? shape : Shape{};
}

}  // namespace recognise
