// Reading, the last step of recognition: from the stroke's cleaned ink (Ink.cpp) come its readings,
// each a whole shape: the segmenter's cheapest chain of lines and arcs and its cheapest of lines
// only (Segment.cpp), those chains with a piece fewer or more, their arcs made lines or their
// hooks kept; a whole circle or ellipse where the stroke closes, one arc where it does not; one
// line; and the free curve that follows the ink. Each chain's primitives are fitted once more on
// their own ink (Fits.cpp) and made to meet exactly. The readings are told apart, measured and put
// in the learned order (Ranking.h), and taken back to pixels. The hand-set rules that once chose
// one of them still run, only to mark the reading they would have chosen, for measuring against.
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "Fits.h"
#include "Ranking.h"
#include "Segment.h"

namespace recognise {
namespace {

// A hand's circle is egg-shaped or a little spiral, so a round may stray further from its circle
// than an arc of a chain: this share of its radius (mean square) and the second at worst. A
// square strays 11% of its radius in mean square, so it never passes for a circle.
constexpr double kRoundRms = 0.075, kRoundMax = 0.22, kRoundPixels = 1.0;
// A closed loop with at most this many corners may stray this many times further, and one that
// a chain tells with this many corners (a D, a polygon) may not.
constexpr size_t kRoundCorners = 1, kPolygonCorners = 2;
// A chain's corners are counted (to tell a polygon from a round) where its pieces turn by more
// than this (radians, 45 degrees): more than a corner the segmenter may already split at
// (kSegmentCorner), since a round's pieces turn into each other by that much.
constexpr double kCountedCorner = 0.785;
constexpr double kLooseRound = 2.0;
// One open arc of a whole stroke pays for its error on this scale (a share of its radius), not on
// its tolerance: a U, whose straight sides an ellipse follows only loosely, is better told as its
// line, arc and line, and a D's bowl, which an ellipse follows closely, as one arc.
constexpr double kOpenRoundScale = 0.03;
// An ellipse must be clearly flatter than a circle (its minor axis under this share of its major
// one) and fit clearly better (its error under this share of the circle's); it then costs this
// much more than a circle, for its two extra freedoms. Measured by this fit, people's circles in
// the development sets are 0.84 (single strokes) and 0.77 (several) at the median, and 0.72 at the
// 5th percentile of single strokes; the generator's circles, fitted to people's, 0.80 and 0.67 at
// the 1st percentile, and its ovals are drawn 0.3 to 0.6.
constexpr double kRoundAspect = 0.65, kEllipseGain = 0.7, kEllipsePrice = 0.5;
// A stroke that stays within this many pixels of where it began is a tap.
constexpr double kTapPixels = 3.0;
// Ink within this share of the size (or this many pixels) of one straight line is that line.
constexpr double kFlatInk = 0.015, kFlatInkPixels = 1.0;
// A loop's turning is seen on the chords of this many parts, enough to see a cloud's five or six
// bumps, and it turns back by this much (radians) at most: people's circles in the development
// sets turn back by 0.31 at the 95th percentile and 0.52 at the 99th, the demo's clouds by 1.2
// and 3.0.
constexpr size_t kLoopParts = 32;
constexpr double kLoopBack = 0.6;
// A closed loop goes at least this share of a turn around the centre of its round.
constexpr double kLoopAround = 0.8;
// An arc that sweeps this share of a turn or more is drawn as the whole circle.
constexpr double kFullTurn = 0.97;
// A chain of at least this many pieces, this many of them lines (a U, a rectangle), has sides
// that a round or one arc of the whole stroke follows only loosely: the round takes its place
// only where it strays from the ink at most this many times as far as the chain does, or as far
// as the floor (a share of the size) where the chain follows the ink more closely still. The MDL
// prices alone would take a small rectangle for an ellipse, whose tolerance the pixel swells.
constexpr size_t kSidedPieces = 3, kSides = 2;
constexpr double kRoundForSides = 1.5, kRoundForSidesFloor = 0.01;
// A chain that costs more than this (about six pieces) is better told as a free curve.
constexpr double kMostChainCost = 9;
// A chain with this many arcs, or with arcs among this many pieces, strays from its ink by at
// most this share of the size, or these pixels on a small stroke (where the pen's own wobble is
// that share), but on a large open stroke no farther than the cap (pixels): a wave that high is
// plainly the wave the person drew (a large D's back bows that far, and its loop is no wave).
constexpr size_t kCurlyArcs = 2, kCurlyPieces = 3;
constexpr double kCurlyStray = 0.04, kCurlyStrayPixels = 4, kCurlyStrayCap = 10;
// A line that runs out of an arc turning less than this (radians) is its tail, as a question
// mark's runs out of its hook, not a corner.
constexpr double kTailTurn = 1.6;
// Lines of a chain of many that turn less than this (radians) into each other bend rather than
// meet at a corner: a brace's halves, where a polygon's corners turn 90 degrees and more.
constexpr double kBendTurn = 1.0;
// A free curve costs this much per cubic: a cubic says six numbers where a line says four, so
// a chain of lines and arcs wins wherever it tells the ink about as well.
constexpr double kCubicPrice = 2.0;
// The pen's corner is looked for this many resampled points either side of where pieces meet.
constexpr size_t kApexReach = 5;
// Two lines that cross at more than this angle (radians) ...
constexpr double kCrossingAngle = 0.17;
// ... meet where they cross when the crossing lies this close to the pen's corner: a share
// of the shorter line, and of the size.
constexpr double kCrossingReach = 0.25, kCrossingReachOfSize = 0.06;
// A free curve follows its ink within this share of the size, or a pixel on a short stroke, but
// never looser than kCurveToleranceCap pixels on a long one.
constexpr double kCurveTolerance = 0.015, kCurveTolerancePixels = 1.0, kCurveToleranceCap = 3.0;

using Points = std::vector<Vec2>;

Fitted lineFrom(Vec2 a, Vec2 b) {
  Fitted p;
  p.kind = Kind::Line;
  p.start = a;
  p.end = b;
  return p;
}

double pixelAngle(Vec2 centre, Vec2 q) {
  return std::atan2(q.y - centre.y, q.x - centre.x);
}

// The angle the pen turned around `centre` along the points, unwrapped.
double sweepAround(const Points& p, Vec2 centre) {
  double sweep = 0;
  for (size_t i = 1; i < p.size(); ++i)
    sweep += wrapAngle(pixelAngle(centre, p[i]) - pixelAngle(centre, p[i - 1]));
  return sweep;
}

// A conic primitive from the pixel angle at its start and the pen's sweep: the frame is turned
// over when the pen ran against the pixel rotation, so that the angles always increase.
Fitted conicFrom(Kind kind, Vec2 centre, double tilt, double startPixelAngle, double sweep) {
  Fitted p;
  p.kind = kind;
  p.center = centre;
  p.tilt = tilt;
  p.mirrored = sweep < 0;
  p.startAngle = p.mirrored ? tilt - startPixelAngle : startPixelAngle - tilt;
  p.endAngle = p.startAngle + std::abs(sweep);
  return p;
}

Fitted circleFrom(const CircleFit& circle, Vec2 start, double sweep) {
  const bool full = std::abs(sweep) >= kFullTurn * kTwoPi;
  Fitted p =
      conicFrom(full ? Kind::Circle : Kind::CircularArc, circle.center, 0,
                pixelAngle(circle.center, start), full ? std::copysign(kTwoPi, sweep) : sweep);
  p.radius = circle.radius;
  return p;
}

Fitted ellipseFrom(const EllipseFit& ellipse, Vec2 start, double sweep) {
  const bool full = std::abs(sweep) >= kFullTurn * kTwoPi;
  Fitted p =
      conicFrom(full ? Kind::Ellipse : Kind::EllipticArc, ellipse.center, ellipse.tilt,
                pixelAngle(ellipse.center, start), full ? std::copysign(kTwoPi, sweep) : sweep);
  p.majorRadius = ellipse.major;
  p.minorRadius = ellipse.minor;
  return p;
}

// --- a whole circle or ellipse

struct Round {
  double cost = 0;
  Fitted primitive;
};

// The circle and the ellipse through all the points, and the pen's sweep around each centre:
// roundOf and loosely ask the same of the same points, and each is worked out once.
class RoundFits {
 public:
  explicit RoundFits(const Points& p) : p(p) {}
  const Points& p;

  const CircleFit& circle() {
    if (!circle_) circle_ = fitCircle(p, 0, p.size() - 1);
    return *circle_;
  }
  const EllipseFit& ellipse() {
    if (!ellipse_) ellipse_ = fitEllipse(p, 0, p.size() - 1);
    return *ellipse_;
  }
  double aroundCircle() {
    if (!aroundCircle_) aroundCircle_ = sweepAround(p, circle().center);
    return *aroundCircle_;
  }
  double aroundEllipse() {
    if (!aroundEllipse_) aroundEllipse_ = sweepAround(p, ellipse().center);
    return *aroundEllipse_;
  }

 private:
  std::optional<CircleFit> circle_;
  std::optional<EllipseFit> ellipse_;
  std::optional<double> aroundCircle_, aroundEllipse_;
};

// The round that a closed loop or a single arc makes: a circle, or an ellipse where the ink is
// clearly flatter. False when neither fits.
bool roundOf(const Ink& ink, RoundFits& fits, bool closed, bool polygon, Round& round) {
  const Points& p = fits.p;
  const CircleFit& circle = fits.circle();
  if (!circle.ok) return false;
  // A loop runs around its centre; ink that goes back and forth along a segment lies near a
  // circle too, a huge one, that it never goes around.
  const double around = fits.aroundCircle();
  if (closed && std::abs(around) < kLoopAround * kTwoPi) return false;
  // ... and turns one way all round: a cloud's bumps turn back between them.
  if (closed) {
    const Turning turning = turningOf(p, 0, p.size() - 1, kLoopParts);
    if (std::min(turning.left, turning.right) > kLoopBack) return false;
  }
  const double sweep = closed ? std::copysign(kTwoPi, around) : around;
  // A loop with no corner but where the hand closed or pointed it (an egg, a teardrop) is a
  // round however far from a conic; a polygon's corners, or a chain of lines that tells it,
  // keep it to the strict tolerance.
  const double share = closed && !polygon && sharpTurns(p) <= kRoundCorners ? kLooseRound : 1;
  const double tolerance = share * kRoundRms * circle.radius + kRoundPixels * ink.pixel;
  const bool circleFits =
      circle.error.rms <= tolerance &&
      circle.error.max <= share * kRoundMax * circle.radius + 2 * kRoundPixels * ink.pixel;
  const EllipseFit& ellipse = fits.ellipse();
  const double ellipseTolerance = share * kRoundRms * ellipse.minor + kRoundPixels * ink.pixel;
  const bool ellipseFits =
      ellipse.ok && (!closed || std::abs(fits.aroundEllipse()) >= kLoopAround * kTwoPi) &&
      ellipse.error.rms <= ellipseTolerance &&
      ellipse.error.max <= share * kRoundMax * ellipse.minor + 2 * kRoundPixels * ink.pixel;
  // An ellipse where the ink is clearly flatter than a circle, or where no circle tells it.
  const bool flatter =
      ellipseFits && (!circleFits || (ellipse.minor < kRoundAspect * ellipse.major &&
                                      ellipse.error.rms < kEllipseGain * circle.error.rms));
  if (flatter) {
    const double e =
        ellipse.error.rms /
        (closed ? ellipseTolerance : kOpenRoundScale * ellipse.minor + kRoundPixels * ink.pixel);
    round.cost = kArcPrice + kEllipsePrice + kErrorWeight * e * e;
    round.primitive = ellipseFrom(ellipse, p[0], fits.aroundEllipse());
    if (closed) round.primitive.endAngle = round.primitive.startAngle + kTwoPi;
    if (closed) round.primitive.kind = Kind::Ellipse;
    return true;
  }
  if (!circleFits) return false;
  const double e =
      circle.error.rms /
      (closed ? tolerance : kOpenRoundScale * circle.radius + kRoundPixels * ink.pixel);
  round.cost = kArcPrice + kErrorWeight * e * e;
  round.primitive = circleFrom(circle, p[0], sweep);
  return true;
}

// A circle and an ellipse through the points however far the ink strays from them, for the
// readings a person may choose among (roundOf decides whether one is the likely reading): a
// closed one where the pen went around, else the arc it swept.
std::vector<Round> loosely(const Ink& ink, RoundFits& fits, bool closed) {
  std::vector<Round> out;
  const Points& p = fits.p;
  const CircleFit& circle = fits.circle();
  if (!circle.ok || !(circle.radius > 0)) return out;
  const double around = fits.aroundCircle();
  // An open stroke that went nearly all the way around was meant closed.
  const bool whole = closed || std::abs(around) >= kLoopAround * kTwoPi;
  if (!whole && std::abs(around) < kMinArcSweep) return out;
  const double sweep = whole ? std::copysign(kTwoPi, around) : around;
  const double scale = (whole ? kRoundRms : kOpenRoundScale) * circle.radius + ink.pixel;
  const double e = circle.error.rms / scale;
  out.push_back({kArcPrice + kErrorWeight * e * e, circleFrom(circle, p[0], sweep)});
  const EllipseFit& ellipse = fits.ellipse();
  if (ellipse.ok && ellipse.minor > 0) {
    const double f = ellipse.error.rms / scale;
    Round oval{kArcPrice + kEllipsePrice + kErrorWeight * f * f,
               ellipseFrom(ellipse, p[0], whole ? sweep : fits.aroundEllipse())};
    if (whole) oval.primitive.endAngle = oval.primitive.startAngle + kTwoPi;
    if (whole) oval.primitive.kind = Kind::Ellipse;
    out.push_back(oval);
  }
  return out;
}

// --- a chain of lines and arcs

bool hasArc(const Chain& chain) {
  for (const Piece& piece : chain.pieces)
    if (piece.arc) return true;
  return false;
}

// The circles fitted to runs of the resampled points, by their first and last points: the chain's
// variants (a piece fewer or more, the hooks kept) and the pieces measured for them fit many of
// the same runs, and each is fitted once.
class RunCircles {
 public:
  explicit RunCircles(const Points& p) : p_(p) {}
  CircleFit operator()(size_t first, size_t last) {
    for (const Run& run : runs_)
      if (run.first == first && run.last == last) return run.circle;
    runs_.push_back({first, last, fitCircle(p_, first, last)});
    return runs_.back().circle;
  }

 private:
  struct Run {
    size_t first, last;
    CircleFit circle;
  };
  const Points& p_;
  std::vector<Run> runs_;
};

// How far the points first..last stray from one line, or one arc, through them: the largest
// distance, and where it is.
std::pair<double, size_t> worstOf(const Points& p, RunCircles& circles, size_t first, size_t last,
                                  bool arc) {
  std::pair<double, size_t> worst{0, first};
  if (arc) {
    const CircleFit c = circles(first, last);
    if (!c.ok) return {std::numeric_limits<double>::infinity(), first};
    for (size_t i = first; i <= last; ++i)
      worst = std::max(worst, {std::abs(distance(p[i], c.center) - c.radius), i});
  } else {
    const LineFit l = fitLine(p, first, last);
    for (size_t i = first; i <= last; ++i)
      worst = std::max(worst, {std::abs(cross(l.direction, p[i] - l.point)), i});
  }
  return worst;
}

// The chain with one piece fewer: the two neighbours that one line (or, in a chain with arcs, one
// arc) tells best made one.
bool mergedChain(const Points& p, RunCircles& circles, const Chain& chain, Chain& out) {
  if (chain.pieces.size() < 2) return false;
  double best = std::numeric_limits<double>::infinity();
  const int kinds = hasArc(chain) ? 2 : 1;
  for (size_t k = 0; k + 1 < chain.pieces.size(); ++k) {
    const size_t first = chain.pieces[k].first, last = chain.pieces[k + 1].last;
    for (int kind = 0; kind < kinds; ++kind) {
      const bool arc = kind == 1;
      const double worst = worstOf(p, circles, first, last, arc).first;
      if (worst >= best) continue;
      best = worst;
      out = chain;
      out.pieces[k] = {first, last, arc};
      out.pieces.erase(out.pieces.begin() + static_cast<long>(k) + 1);
    }
  }
  return best < std::numeric_limits<double>::infinity();
}

// The chain with one piece more: the piece that strays farthest split where it strays most.
bool splitChain(const Points& p, RunCircles& circles, const Chain& chain, Chain& out) {
  constexpr size_t kLeast = 3;  // points on either side of a split
  double worst = 0;
  for (size_t k = 0; k < chain.pieces.size(); ++k) {
    const Piece& piece = chain.pieces[k];
    if (piece.last < piece.first + 2 * kLeast) continue;
    const auto [d, at] = worstOf(p, circles, piece.first, piece.last, piece.arc);
    if (d <= worst || at < piece.first + kLeast || at + kLeast > piece.last) continue;
    worst = d;
    out = chain;
    out.pieces[k].last = at;
    out.pieces.insert(out.pieces.begin() + static_cast<long>(k) + 1, {at, piece.last, piece.arc});
  }
  return worst > 0;
}

struct FittedPiece {
  Points points;
  bool arc = false;
  LineFit line;
  CircleFit circle;

  Vec2 project(Vec2 q) const {
    if (!arc) return line.point + dot(q - line.point, line.direction) * line.direction;
    return circle.center + circle.radius * unit(q - circle.center);
  }
};

// The pen's corner between two pieces: of the ink near where they meet, the point farthest from
// the chord between their far ends (the tip of an acute corner, which the corner's candidate may
// miss by a few samples).
// Where a line and an arc run smoothly into each other (a U's side into its bowl) there is no
// corner to find, and the pen's point is where they meet.
Vec2 apex(const FittedPiece& a, const FittedPiece& b, bool smoothJoins) {
  const size_t r = std::min({kApexReach, a.points.size() - 1, b.points.size() - 1});
  const Vec2 in = a.points.back() - a.points[a.points.size() - 1 - r];
  const Vec2 out = b.points[r] - b.points.front();
  if (smoothJoins && (a.arc || b.arc) &&
      std::abs(std::atan2(cross(in, out), dot(in, out))) <= kCountedCorner)
    return b.points.front();
  const Vec2 from = a.points.front(), to = b.points.back();
  const Vec2 u = unit(to - from);
  Vec2 best = b.points.front();
  auto away = [&](Vec2 q) { return std::abs(cross(u, q - from)); };
  const size_t reach = kApexReach;
  for (size_t i = a.points.size() > reach ? a.points.size() - reach : 0; i < a.points.size(); ++i)
    if (away(a.points[i]) > away(best)) best = a.points[i];
  for (size_t i = 0; i < std::min(reach, b.points.size()); ++i)
    if (away(b.points[i]) > away(best)) best = b.points[i];
  return best;
}

// Where two consecutive pieces meet: where two lines cross at a clear corner near the pen's, else
// halfway between the pen's corner taken onto each.
Vec2 junction(const FittedPiece& a, const FittedPiece& b, Vec2 pen) {
  if (!a.arc && !b.arc) {
    const double sine = cross(a.line.direction, b.line.direction);
    if (std::abs(sine) > std::sin(kCrossingAngle)) {
      const double t = cross(b.line.point - a.line.point, b.line.direction) / sine;
      const Vec2 crossing = a.line.point + t * a.line.direction;
      const double shorter = std::min(lengthOf(a.points, 0, a.points.size() - 1),
                                      lengthOf(b.points, 0, b.points.size() - 1));
      if (distance(crossing, pen) <= std::min(kCrossingReach * shorter, kCrossingReachOfSize))
        return crossing;
    }
  }
  return 0.5 * (a.project(pen) + b.project(pen));
}

bool chainShape(const Ink& ink, RunCircles& circles, const Chain& chain, size_t last, bool closed,
                Fit& shape, std::vector<Points>& pieceInk, bool dropHooks = true) {
  const Points& p = ink.points;
  std::vector<Piece> pieces = chain.pieces;
  // A loop that began in the middle of a side: its first and last pieces are one.
  if (closed && pieces.size() > 2 && !pieces.front().arc && !pieces.back().arc) {
    const Vec2 a = unit(p[pieces.back().last] - p[pieces.back().first]);
    const Vec2 b = unit(p[pieces.front().last] - p[pieces.front().first]);
    if (std::abs(std::atan2(cross(a, b), dot(a, b))) < kSegmentCorner) {
      pieces.back().last = last + pieces.front().last;  // wraps past the loop's end
      pieces.erase(pieces.begin());
    }
  }
  // A hook that the first or last piece took in is no part of it: the piece begins or ends
  // where the pen turned sharply out of it.
  if (!closed && dropHooks) {
    pieces.front().first = withoutHooks(ink, pieces.front().first, pieces.front().last).first;
    pieces.back().last = withoutHooks(ink, pieces.back().first, pieces.back().last).second;
  }
  std::vector<FittedPiece> fitted;
  for (const Piece& piece : pieces) {
    FittedPiece f;
    for (size_t i = piece.first; i <= piece.last; ++i)
      f.points.push_back(p[i > last ? i - last : i]);
    f.arc = piece.arc;
    if (f.arc) {
      // The same points as the run's own unless the piece wraps past the loop's end.
      f.circle = piece.last <= last ? circles(piece.first, piece.last)
                                    : fitCircle(f.points, 0, f.points.size() - 1);
      if (!f.circle.ok) return false;
    } else {
      f.line = fitLine(f.points, 0, f.points.size() - 1);
    }
    fitted.push_back(std::move(f));
  }
  const size_t m = fitted.size();
  for (const FittedPiece& f : fitted) pieceInk.push_back(f.points);
  std::vector<Vec2> joints(m + 1);
  for (size_t k = 1; k < m; ++k)
    joints[k] = junction(fitted[k - 1], fitted[k], apex(fitted[k - 1], fitted[k], m >= 3));
  if (closed) {
    joints[0] = joints[m] =
        junction(fitted[m - 1], fitted[0], apex(fitted[m - 1], fitted[0], m >= 3));
  } else {
    joints[0] = fitted[0].project(fitted[0].points.front());
    joints[m] = fitted[m - 1].project(fitted[m - 1].points.back());
  }
  for (size_t k = 0; k < m; ++k) {
    const FittedPiece& f = fitted[k];
    if (!f.arc) {
      shape.primitives.push_back(lineFrom(joints[k], joints[k + 1]));
      continue;
    }
    // The pen's turn from the first joint to the last, through the piece's own points.
    Points path{joints[k]};
    path.insert(path.end(), f.points.begin() + 1, f.points.end() - 1);
    path.push_back(joints[k + 1]);
    const double sweep = sweepAround(path, f.circle.center);
    // A loop told by one arc is its whole circle; a chain's arcs stay arcs, however far they turn.
    const bool whole = closed && m == 1;
    shape.primitives.push_back(
        circleFrom(f.circle, joints[k], whole ? std::copysign(kTwoPi, sweep) : sweep));
    if (!whole) shape.primitives.back().kind = Kind::CircularArc;
  }
  // Lines end exactly where their neighbouring arcs do, so the path needs no bridge there.
  for (size_t k = 0; k < m; ++k) {
    Fitted& line = shape.primitives[k];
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

Fit curveShape(const Ink& ink, const Points& p, bool closed) {
  Fitted curve;
  curve.kind = closed ? Kind::ClosedCurve : Kind::OpenCurve;
  const double tolerance =
      std::min(std::hypot(kCurveTolerance, kCurveTolerancePixels * ink.pixel),
               std::max(kCurveToleranceCap, kCurveTolerancePixels) * ink.pixel);
  curve.controlPoints = fitCubics(p, tolerance, closed);
  return Fit{{curve}};
}

// Where a reading came from: the segmenter's cheapest chain, its cheapest of lines only, that
// chain with every arc a line, one piece fewer or more, its hooks kept; a round or arc that passed
// roundOf, or one fitted loosely; one line end to end; the free curve.
enum class Origin {
  kChain,
  kLinesChain,
  kStraightened,
  kMerged,
  kSplit,
  kHooks,
  kRound,
  kLoose,
  kOneLine,
  kCurve
};

// One interpretation of the ink: what it costs to say, and its primitives with the ink of each.
struct Candidate {
  double cost = kMostChainCost;
  Fit shape;
  std::vector<Points> ink;
  Family family = Family::kLines;
  Origin origin = Origin::kChain;
  bool strict = false;  // it passed its kind's own test (a chain that tells the ink, a round
                        // within its tolerance), not only proposed for the person to choose
};

double curveCost(const Fit& curve) {
  return kCubicPrice * double(curve.primitives[0].controlPoints.size() / 4);
}

Family familyOf(const Fit& chain) {
  for (const Fitted& p : chain.primitives)
    if (p.isConic()) return Family::kMixed;
  return Family::kLines;
}

// How far (radians) the pen turns where primitive a runs into b, either way.
double turnInto(const Fitted& a, const Fitted& b) {
  const OutlineEnds from = outlineEnds(a), to = outlineEnds(b);
  const Vec2 in = from.last - from.beforeLast, out = to.second - to.first;
  return std::abs(std::atan2(cross(in, out), dot(in, out)));
}

// How many corners the chain turns at: where its pieces meet turning by more than kCountedCorner,
// and where a loop closes.
size_t corners(const Fit& shape, bool closed) {
  const std::vector<Fitted>& p = shape.primitives;
  size_t found = 0;
  for (size_t k = closed ? 0 : 1; k < p.size(); ++k)
    found += turnInto(p[k > 0 ? k - 1 : p.size() - 1], p[k]) > kCountedCorner;
  return found;
}

// A chain of several arcs, of arcs and lines in many pieces, of lines that bend into each other,
// or of a line running smoothly out of an arc, is what a curly stroke (a brace, a pigtail, a
// question mark) makes of itself: it must then follow its ink closely, or the free curve tells
// it.
bool curly(const Fit& shape) {
  const std::vector<Fitted>& p = shape.primitives;
  size_t arcs = 0;
  for (const Fitted& q : p) arcs += q.isConic();
  if (arcs >= kCurlyArcs || (arcs > 0 && p.size() >= kCurlyPieces)) return true;
  for (size_t k = 0; k + 1 < p.size(); ++k) {
    const double turn = turnInto(p[k], p[k + 1]);
    // A line running out of an arc short of a sharp corner, as a question mark's tail runs out
    // of its hook (a check's arms meet sharply);
    // lines of many that turn mildly into each other, as a brace's halves do.
    if (p[k].isConic() != p[k + 1].isConic() && turn < kTailTurn && p.size() < 3) return true;
    if (!p[k].isConic() && !p[k + 1].isConic() && p.size() >= kCurlyPieces && turn < kBendTurn)
      return true;
  }
  return false;
}

// How many lines a chain of at least kSidedPieces holds (none in a shorter one).
size_t sides(const Fit& shape) {
  if (shape.primitives.size() < kSidedPieces) return 0;
  size_t lines = 0;
  for (const Fitted& p : shape.primitives) lines += p.kind == Kind::Line;
  return lines;
}

// The largest of `worst` and the distances from the points along a path: a point no farther from
// the last one measured than that one lies short of the largest yet cannot be farther (the
// triangle inequality), and is not measured; the margin is many times the rounding of the sums.
double farthest(const Points& path, const PolylineDistance& distanceOf, double worst = 0) {
  constexpr double kMargin = 1 - 1e-9;
  double bound = std::numeric_limits<double>::infinity();  // at least the distance from `last`
  Vec2 last{0, 0};
  unsigned nearest = 0;
  for (const Vec2& q : path) {
    const Vec2 step = q - last;
    bound += std::sqrt(dot(step, step));
    last = q;
    if (bound < worst * kMargin) continue;
    bound = distanceOf(q, nearest);
    worst = std::max(worst, bound);
  }
  return worst;
}

// How far the ink strays from its primitives at worst.
double stray(const Candidate& c) {
  double worst = 0;
  for (size_t k = 0; k < c.ink.size(); ++k) {
    const Points d = outline(c.shape.primitives[k]);
    const PolylineDistance toOutline(d);
    worst = farthest(c.ink[k], toOutline, worst);
  }
  return worst;
}

// The reading in pixels; empty where a coordinate would leave the doubles (a stroke near their
// limits whose fitted circle's centre lies beyond them).
Reading toPixels(const Candidate& chosen, bool closed, const Ink& ink) {
  Reading reading{chosen.shape, chosen.ink, closed};
  bool finite = true;
  auto map = [&](Vec2& q) {
    q = {ink.origin.x + (2 * q.x) * (ink.scale / 2), ink.origin.y + (2 * q.y) * (ink.scale / 2)};
    finite = finite && std::isfinite(q.x) && std::isfinite(q.y);
  };
  auto length = [&](double& r) {
    r *= ink.scale;
    finite = finite && std::isfinite(r);
  };
  for (Fitted& p : reading.shape.primitives) {
    map(p.start);
    map(p.end);
    map(p.center);
    length(p.radius);
    length(p.majorRadius);
    length(p.minorRadius);
    for (Vec2& q : p.controlPoints) map(q);
  }
  for (Points& piece : reading.ink)
    for (Vec2& q : piece) map(q);
  return finite ? reading : Reading{};
}

// Readings that draw the same: the same kinds, each primitive's ends and middle within a pixel.
// Each primitive's outline, worked out once for telling readings apart and measuring them.
using Outlines = std::vector<Points>;

Outlines outlinesOf(const Fit& fit) {
  Outlines out;
  for (const Fitted& p : fit.primitives) out.push_back(outline(p));
  return out;
}

bool alike(const Fit& a, const Outlines& ao, const Fit& b, const Outlines& bo, double pixel) {
  if (a.primitives.size() != b.primitives.size()) return false;
  for (size_t k = 0; k < a.primitives.size(); ++k) {
    if (a.primitives[k].kind != b.primitives[k].kind) return false;
    const Points &p = ao[k], &q = bo[k];
    if (distance(p.front(), q.front()) > pixel || distance(p.back(), q.back()) > pixel ||
        distance(p[p.size() / 2], q[q.size() / 2]) > pixel)
      return false;
  }
  return true;
}

Features measure(const Candidate& c, const Outlines& outlines, const Ink& ink,
                 const PolylineDistance& toInk, bool closed, bool timed) {
  Features f{};
  auto set = [&](Measure m, double value) { f[m] = value; };
  set(kFamily, double(c.family));
  Points drawn;
  for (const Points& o : outlines) drawn.insert(drawn.end(), o.begin(), o.end());
  double worstIn = 0, squares = 0, told = 0;
  size_t count = 0;
  const PolylineDistance toDrawn(drawn);
  unsigned nearest = 0;
  for (const Points& part : c.ink) {
    for (const Vec2& q : part) {
      const double d = toDrawn(q, nearest);
      worstIn = std::max(worstIn, d);
      squares += d * d;
      ++count;
    }
    told += lengthOf(part, 0, part.size() - 1);
  }
  const double worstOut = farthest(drawn, toInk);
  set(kStrayIn, worstIn);
  set(kStrayOut, worstOut);
  set(kRmsIn, count ? std::sqrt(squares / double(count)) : 0);
  set(kUnexplained, ink.length > 0 ? std::max(0.0, 1 - told / ink.length) : 0);
  const Fitted& first = c.shape.primitives.front();
  set(kPieces, c.family == Family::kCurve ? double(first.controlPoints.size() / 4)
                                          : double(c.shape.primitives.size()));
  set(kCost, c.cost);
  set(kClosed, closed);
  if (c.family == Family::kLines || c.family == Family::kMixed) {
    set(kCorners, double(corners(c.shape, closed)));
    set(kCurly, curly(c.shape));
  }
  if (c.family == Family::kRound || c.family == Family::kArc) {
    const bool circle = first.kind == Kind::Circle || first.kind == Kind::CircularArc;
    set(kAspect, circle ? 1 : first.minorRadius / first.majorRadius);
    set(kSweep, (first.endAngle - first.startAngle) / kTwoPi);
  }
  set(kLogSize, std::log10(1 / ink.pixel));
  set(kOrigin, double(c.origin));
  set(kStrict, c.strict);
  set(kTimed, timed);
  return f;
}

// The pool measured, told apart, taken to pixels and put in the learned order.
std::vector<Considered> rank(const std::vector<Candidate>& pool, size_t handSet, const Ink& ink,
                             bool closed, bool timed) {
  std::vector<Considered> out;
  std::vector<size_t> from;  // each kept reading's place in the pool
  const PolylineDistance toInk(ink.points);
  std::vector<Outlines> outlines;  // of each kept reading
  for (size_t k = 0; k < pool.size(); ++k) {
    const Candidate& c = pool[k];
    Outlines mine = outlinesOf(c.shape);
    size_t same = 0;
    while (same < from.size() &&
           !alike(pool[from[same]].shape, outlines[same], c.shape, mine, ink.pixel))
      ++same;
    if (same < from.size()) {
      out[same].handSet = out[same].handSet || k == handSet;
      continue;
    }
    Reading reading = toPixels(c, closed, ink);
    if (reading.shape.primitives.empty()) continue;
    out.push_back({std::move(reading), measure(c, mine, ink, toInk, closed, timed), k == handSet});
    from.push_back(k);
    outlines.push_back(std::move(mine));
  }
  std::vector<double> scores(out.size());
  std::vector<size_t> order(out.size());
  for (size_t k = 0; k < out.size(); ++k) scores[k] = score(out[k].features), order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  // A round fitted loosely strays beyond what people's circles keep to (roundOf): it is offered
  // for the person to choose, never drawn first over a reading that passed its own test.
  auto loose = [&](size_t k) { return out[k].features[kOrigin] == double(Origin::kLoose); };
  const auto firm = std::find_if(order.begin(), order.end(), [&](size_t k) { return !loose(k); });
  if (firm != order.end()) std::rotate(order.begin(), firm, firm + 1);
  // What the person drew, as drawn, is always a tap away: among the first three.
  constexpr size_t kAsDrawnWithin = 3;
  const auto asDrawn = std::find_if(order.begin(), order.end(), [&](size_t k) {
    return out[k].features[kFamily] == double(Family::kCurve);
  });
  if (asDrawn != order.end() && asDrawn - order.begin() >= long(kAsDrawnWithin))
    std::rotate(order.begin() + kAsDrawnWithin - 1, asDrawn, asDrawn + 1);
  std::vector<Considered> ranked;
  ranked.reserve(out.size());
  for (size_t k : order) ranked.push_back(std::move(out[k]));
  return ranked;
}

// A pen that never left a few pixels around where it touched down tapped: no shape (a dot on a
// sketch is a pen's bounce or a slip, and drawn it would be a speck of a line).
bool isTap(const Stroke& stroke) {
  for (const Sample& q : stroke)
    if (std::hypot(q.x - stroke.front().x, q.y - stroke.front().y) > kTapPixels) return false;
  return true;
}

}  // namespace

std::vector<Considered> considerStroke(const Stroke& stroke) {
  Ink ink;
  if (!cleanStroke(stroke, ink) || isTap(stroke)) return {};
  // Two places, or too short to be anything else: the line between where the pen touched down
  // and lifted, as the pen gave them.
  if (ink.pen.size() < 3 || ink.points.size() < 4) {
    const Vec2 a{stroke.front().x, stroke.front().y}, b{stroke.back().x, stroke.back().y};
    Considered line{Reading{Fit{{lineFrom(a, b)}}, {{a, b}}, false}, {}, true};
    return {line};
  }
  const bool timed = !ink.speed.empty();
  std::vector<Candidate> pool;
  size_t handSet = 0;

  // Ink that stays on one straight segment however it runs along it (retraced, or back and
  // forth) is that segment, from where the pen first went to the far end.
  const LineFit flat = fitLine(ink.points, 0, ink.points.size() - 1);
  if (flat.error.max <= std::max(kFlatInk, kFlatInkPixels * ink.pixel)) {
    double low = 0, high = 0;
    for (const Vec2& q : ink.points) {
      low = std::min(low, dot(q - flat.point, flat.direction));
      high = std::max(high, dot(q - flat.point, flat.direction));
    }
    Vec2 a = flat.point + low * flat.direction, b = flat.point + high * flat.direction;
    if (distance(ink.points[0], b) < distance(ink.points[0], a)) std::swap(a, b);
    pool.push_back({0, Fit{{lineFrom(a, b)}}, {ink.points}, Family::kLines, Origin::kChain, true});
    const Fit curve = curveShape(ink, ink.points, false);
    pool.push_back({curveCost(curve), curve, {ink.points}, Family::kCurve, Origin::kCurve});
    return rank(pool, handSet, ink, false, timed);
  }

  Closure closure = findClosure(ink);
  if (closure.closed && closure.begin > 0) {
    // The lead-in is left out: the loop is the stroke.
    ink.points.erase(ink.points.begin(), ink.points.begin() + closure.begin);
    if (!ink.speed.empty()) ink.speed.erase(ink.speed.begin(), ink.speed.begin() + closure.begin);
    closure.end -= closure.begin;
    closure.begin = 0;
  }
  const Points& p = ink.points;
  const size_t last = closure.closed ? closure.end : p.size() - 1;
  const Points loop(p.begin(), p.begin() + last + 1);
  const Chains chains = segment(ink, last, closure.closed);
  RunCircles circles(p);
  const Chain& chain = chains.any;

  // The hand-set choice, kept to measure the learned order against: the first of these rules
  // that holds picks `best`.
  Candidate best;  // nothing yet, at the most a chain may cost
  Candidate told{chain.cost, {}, {}, Family::kLines, Origin::kChain};
  const bool chained =
      chain.ok && chainShape(ink, circles, chain, last, closure.closed, told.shape, told.ink);
  const double toldStray = chained ? stray(told) : 0;
  const bool chainTells =
      chained && (!curly(told.shape) ||
                  toldStray <= std::clamp(kCurlyStray, kCurlyStrayPixels * ink.pixel,
                                          closure.closed ? 1.0 : kCurlyStrayCap * ink.pixel));
  if (chained) {
    told.family = familyOf(told.shape);
    told.strict = chainTells;
    pool.push_back(told);
  }
  // Readings a person may have meant instead: the chain of lines only, and each chain with one
  // piece fewer or one more (a bracket's short arm lost, or a corner the segmenter rounded off).
  auto offer = [&](const Chain& c, Origin origin, double cost, bool dropHooks = true) {
    Candidate v{cost, {}, {}, Family::kLines, origin};
    if (!chainShape(ink, circles, c, last, closure.closed, v.shape, v.ink, dropHooks)) return;
    v.family = familyOf(v.shape);
    pool.push_back(std::move(v));
  };
  if (hasArc(chain) && chains.lines.ok) offer(chains.lines, Origin::kLinesChain, chains.lines.cost);
  if (hasArc(chain)) {
    // The same corners with every arc a line, where no chain of lines alone passed.
    Chain straight = chain;
    for (Piece& piece : straight.pieces) piece.arc = false;
    offer(straight, Origin::kStraightened, chain.cost);
  }
  for (const Chain* c : {&chain, &chains.lines}) {
    if (!c->ok || (c == &chains.lines && !hasArc(chain))) continue;
    Chain variant;
    if (mergedChain(p, circles, *c, variant)) offer(variant, Origin::kMerged, c->cost - kLinePrice);
    if (splitChain(p, circles, *c, variant)) offer(variant, Origin::kSplit, c->cost + kLinePrice);
  }
  // ... and the chain with what it took for hooks at its ends drawn as lines of their own (a
  // bracket's short arm).
  if (chain.ok && !closure.closed) {
    constexpr size_t kLeast = 2;  // points in a piece of its own
    Chain whole = chain;
    if (whole.pieces.front().first >= kLeast)
      whole.pieces.insert(whole.pieces.begin(), {0, whole.pieces.front().first, false});
    if (whole.pieces.back().last + kLeast <= last)
      whole.pieces.push_back({whole.pieces.back().last, last, false});
    offer(whole, Origin::kHooks,
          chain.cost + kLinePrice * double(whole.pieces.size() - chain.pieces.size()), false);
  }
  // A round in place of a chain with sides: only where it follows the ink about as closely.
  const bool sided = chainTells && sides(told.shape) >= kSides;
  const double sidedStray = std::max(toldStray, kRoundForSidesFloor);
  auto takes = [&](const Candidate& round) {
    return !sided || stray(round) <= kRoundForSides * sidedStray;
  };
  Round round;
  RoundFits loopFits(loop);
  if (closure.closed && roundOf(ink, loopFits, true,
                                chained && corners(told.shape, true) >= kPolygonCorners, round)) {
    const Candidate whole{round.cost,     Fit{{round.primitive}}, {loop},
                          Family::kRound, Origin::kRound,         true};
    pool.push_back(whole);
    if (round.cost < best.cost && takes(whole)) best = whole;
  }
  if (closure.closed)
    for (const Round& r : loosely(ink, loopFits, true))
      pool.push_back({r.cost, Fit{{r.primitive}}, {loop}, Family::kRound, Origin::kLoose});
  if (chainTells && chain.cost < best.cost) best = told;
  // An open stroke that is one arc of a hand, egg-shaped as its circles are: a circular or
  // elliptic arc of the ink between any hooks the chain left out.
  if (!closure.closed) {
    const auto [first, end] = withoutHooks(ink, chain.ok ? chain.pieces.front().first : 0,
                                           chain.ok ? chain.pieces.back().last : last);
    const Points arc(p.begin() + first, p.begin() + end + 1);
    RoundFits arcFits(arc);
    // Where the chain is that one arc, this decides whether it is a circle's or an ellipse's.
    const bool oneArc = chain.ok && chain.pieces.size() == 1 && chain.pieces[0].arc;
    if (turnsLikeArc(ink, first, end) && roundOf(ink, arcFits, false, false, round)) {
      const Candidate whole{round.cost,   Fit{{round.primitive}}, {arc},
                            Family::kArc, Origin::kRound,         true};
      pool.push_back(whole);
      if (oneArc || (round.cost < best.cost && takes(whole))) best = whole;
    }
    for (const Round& r : loosely(ink, arcFits, false)) {
      const bool whole = r.primitive.kind == Kind::Circle || r.primitive.kind == Kind::Ellipse;
      pool.push_back({r.cost,
                      Fit{{r.primitive}},
                      {arc},
                      whole ? Family::kRound : Family::kArc,
                      Origin::kLoose});
    }
    // One line from where the pen began to where it lifted: a stroke a person meant straight.
    if (!(chained && told.shape.primitives.size() == 1 && told.family == Family::kLines))
      pool.push_back(
          {kLinePrice, Fit{{lineFrom(p[first], p[end])}}, {arc}, Family::kLines, Origin::kOneLine});
  }
  // The last resort, and the choice wherever it is cheaper to say.
  const Fit curve = curveShape(ink, loop, closure.closed);
  const Candidate drawn{curveCost(curve), curve, {loop}, Family::kCurve, Origin::kCurve};
  pool.push_back(drawn);
  if (best.shape.primitives.empty() || drawn.cost < best.cost) best = drawn;
  for (size_t k = 0; k < pool.size(); ++k)
    if (pool[k].cost == best.cost && pool[k].family == best.family &&
        pool[k].shape.primitives.size() == best.shape.primitives.size()) {
      handSet = k;
      break;
    }
  return rank(pool, handSet, ink, closure.closed, timed);
}

std::vector<Reading> readings(const Stroke& stroke) {
  std::vector<Considered> considered = considerStroke(stroke);
  std::vector<Reading> out;
  out.reserve(considered.size());
  for (Considered& c : considered) out.push_back(std::move(c.reading));
  return out;
}

Reading readStroke(const Stroke& stroke) {
  std::vector<Considered> considered = considerStroke(stroke);
  return considered.empty() ? Reading{} : std::move(considered.front().reading);
}

zek::Stroke recogniseStroke(const Stroke& stroke) {
  return valueOf(readStroke(stroke).shape);
}

}  // namespace recognise
