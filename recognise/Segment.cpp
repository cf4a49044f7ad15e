// The segmenter: where the ink closes, its corner candidates, and the cheapest chains of lines and
// arcs over them (Segment.h).
#include "Segment.h"

#include <algorithm>
#include <limits>

#include "Fits.h"

namespace recognise {
namespace {

constexpr double kNone = std::numeric_limits<double>::infinity();

// --- closing

// The pen must first go this far from where it began (a share of the size) ...
constexpr double kLeaveStart = 0.3;
// ... then come back within this share of the length it has drawn, or within this many pixels on
// a tiny loop.
constexpr double kCloseGap = 0.09, kCloseGapPixels = 4;
// What the pen draws after it came back is a retrace of the loop, to be dropped, when it stays
// this close to the loop (a share of the size) ...
constexpr double kRetraceStray = 0.1;

// --- corner candidates

// ShortStraw's straw spans this many steps either side; a point is a candidate where the straw is
// shorter than this share of its median.
constexpr size_t kStrawReach = 3;
constexpr double kStrawShort = 0.95;
// A turn of more than this (radians) over a short and over a longer reach proposes a corner: the
// longer reach sees a corner that a fast pen rounded.
constexpr size_t kShortReach = 2, kLongReach = 5;
constexpr double kShortTurn = 0.4, kLongTurn = 0.5;
// Where the pen's times are usable, a local minimum of its speed under this share of its median
// speed proposes a corner too.
constexpr double kSlowShare = 0.6;
// Candidates closer than this many steps are one corner; at most kMostCandidates are kept, the
// sharpest turns first, which bounds the programme's time.
constexpr size_t kSameCorner = 2;
constexpr size_t kMostCandidates = 40;
// Besides corners, the points that split the stroke into this many equal parts are candidates.
constexpr size_t kEvenCandidates = 16;

// --- pieces

// A line may bow away from its chord by this share of the chord (a hand's line bows by several
// percent) plus the pen's pixels, but may stray to both sides by only the second share: a brace
// or a wave strays to both sides, a bow to one.
constexpr double kLineBow = 0.1, kLineWiggle = 0.045, kLinePixels = 1.5;
// ... and to both sides by this many pixels at most on a long line, where a wave that a hand
// draws on purpose would otherwise pass for its wobble.
constexpr double kLineWiggleCap = 12;
// ... and a short line may bow by this share of the whole stroke's size, which is too little to
// see as a curve beside the rest of the drawing.
constexpr double kLineBowOfSize = 0.035;
// A line's ink that strays beyond the wiggle's share must be bowed: its root mean square distance
// from the chord at least this share of its largest (a parabola's is 0.73, a single bump's far
// less).
constexpr double kBowSpread = 0.45;
// ... and its ink may be at most this much longer than its chord: a stroke that goes out and comes
// back along itself (an arrow's retraced barb) is two lines, however straight.
constexpr double kLineStretch = 0.2, kLineStretchPixels = 3;
// An arc strays from its circle by at most these shares of its radius plus the pen's pixels ...
constexpr double kArcRms = 0.06, kArcMax = 0.16, kArcPixels = 1.0;
// ... but never, at worst, by more than this share of the whole stroke's size: a large arc of a
// curly stroke that misses its ink by more is no reading of it.
constexpr double kArcMaxOfSize = 0.045;
// ... never turns back on itself, and nowhere turns by more than this (radians) over the short
// reach and by nearly as much (this share) over the long one: that is a corner.
constexpr double kArcBacktrack = 0.15, kKinkTurn = 0.9, kKinkShare = 0.7;
// Kinks this near (a share of a piece) to either of its ends are hooks, not corners inside it.
constexpr double kKinkMargin = 0.15;
// Turning is seen on parts of this many resampled steps at least: over fewer, the pointer's pixel
// grid turns the pen at random.
constexpr size_t kStepsPerPart = 4;
// The pen may turn against an arc's way by this much (radians) in all, its wobble.
constexpr double kArcWobble = 0.2;

// A corner between two lines turns by this share of the lines' turn within this share of the
// shorter line either side of it.
constexpr double kCornerSharpness = 0.6, kCornerReach = 0.4;

// --- hooks

// Either end may leave a short hook unexplained: at most this share of the length, reaching no
// farther than this share of the size from where the chain begins, at a price that grows with
// its share of the length (a hook of kHookLength costs about as much as a line).
constexpr double kHookLength = 0.15, kHookReach = 0.15, kHookPrice = 0.3, kHookPricePerLength = 3;
// A hook is a flick of the pen's tip, which reaches this many pixels at most however large the
// stroke: a bracket's arm, as short a share of a large stroke, reaches farther.
constexpr double kHookReachPixels = 16;

// How far a hook may reach from where the shape it leads into begins.
double hookReach(const Ink& ink) {
  return std::min(kHookReach, kHookReachPixels * ink.pixel);
}

double angleBetween(Vec2 a, Vec2 b) {
  return std::abs(std::atan2(cross(a, b), dot(a, b)));
}

double turnAt(const std::vector<Vec2>& p, size_t i, size_t reach) {
  if (i < reach || i + reach >= p.size()) return 0;
  return angleBetween(p[i] - p[i - reach], p[i + reach] - p[i]);
}

// A corner inside a piece: the direction turns sharply over the short reach and by about as much
// over the long one. The tight end of an ellipse turns as much, but spread over the long reach
// (much further over it); a jag of the pen's wobble turns back within the long reach (much less
// over it).
bool isKink(const std::vector<Vec2>& p, size_t i) {
  const double turn = turnAt(p, i, kShortReach), wide = turnAt(p, i, kLongReach);
  return turn > kKinkTurn && turn > kKinkShare * wide && wide > kKinkShare * turn;
}

// The kinks of the ink, counted once so that any piece's are known at once.
class Kinks {
 public:
  explicit Kinks(const std::vector<Vec2>& p) : before_(p.size() + 1, 0) {
    for (size_t i = 0; i < p.size(); ++i) before_[i + 1] = before_[i] + (isKink(p, i) ? 1 : 0);
  }
  // Whether the piece a..b has one inside it, away from its ends, where a hook may turn.
  bool inside(size_t a, size_t b) const {
    const size_t margin = std::max(kLongReach, static_cast<size_t>(kKinkMargin * double(b - a)));
    return b >= a + 2 * margin && before_[b - margin + 1] > before_[a + margin];
  }

 private:
  std::vector<size_t> before_;
};

struct SpanFit {
  double cost = kNone;
  Vec2 startTangent{0, 0}, endTangent{0, 0};
  double turning = 0;  // arcs: the sign of their sweep
};

SpanFit lineSpan(const Ink& ink, const Kinks& kinks, size_t a, size_t b) {
  SpanFit fit;
  const std::vector<Vec2>& p = ink.points;
  const double chord = distance(p[a], p[b]);
  if (!(chord > 0)) return fit;
  const double length = double(b - a) * ink.step;
  if (length > (1 + kLineStretch) * chord + kLineStretchPixels * ink.pixel) return fit;
  const Vec2 u = (1 / chord) * (p[b] - p[a]);
  // Deviations from the chord, to either side, and the bow away from the ends, where a hook or a
  // lead-in may turn.
  const size_t margin = static_cast<size_t>(kKinkMargin * double(b - a));
  double left = 0, right = 0, innerBow = 0, innerSquares = 0;
  for (size_t i = a + 1; i < b; ++i) {
    const double d = cross(u, p[i] - p[a]);
    left = std::max(left, d);
    right = std::max(right, -d);
    if (i < a + margin || i + margin > b) continue;
    innerBow = std::max(innerBow, std::abs(d));
    innerSquares += d * d;
  }
  const double bowTolerance = kLineBow * chord + kLineBowOfSize + kLinePixels * ink.pixel;
  const double wiggleTolerance =
      std::min(kLineWiggle * chord, kLineWiggleCap * ink.pixel) + kLinePixels * ink.pixel;
  const double bow = std::max(left, right);
  if (bow > bowTolerance || std::min(left, right) > wiggleTolerance) return fit;
  // A bow is spread along the line as a hand's is, and turns nowhere sharply; a bump in one
  // place or a corner (a brace's point) is not a bow.
  const double innerRms = std::sqrt(innerSquares / double(b - a - 2 * margin + 1));
  if (innerBow > wiggleTolerance && (innerRms < kBowSpread * innerBow || kinks.inside(a, b)))
    return fit;
  fit.cost = kLinePrice + kErrorWeight * (bow / bowTolerance) * (bow / bowTolerance);
  fit.startTangent = fit.endTangent = u;
  return fit;
}

SpanFit arcSpan(const Ink& ink, const Kinks& kinks, size_t a, size_t b, double rmsShare,
                double maxShare, double maxOfSize) {
  SpanFit fit;
  const std::vector<Vec2>& p = ink.points;
  if (b < a + 3 || kinks.inside(a, b)) return fit;
  // The pen's direction turns one way: an S or a wave is no arc, whatever circle its points lie
  // near.
  if (!turnsOneWay(turningOf(p, a, b))) return fit;
  const CircleFit circle = kasaCircle(p, a, b);
  if (!circle.ok) return fit;
  const Vec2 c = circle.center;
  const double r = circle.radius;
  // How far the points stray from the circle, first: most spans stray too far, and need not be
  // turned around it. The squares only grow, so past a hair above their tolerance (which the root
  // then tells exactly) the arc strays too far whatever the points still to come.
  const double count = double(b - a + 1);
  const double rmsTolerance = rmsShare * r + kArcPixels * ink.pixel;
  const double worstTolerance = std::min(maxShare * r + 2 * kArcPixels * ink.pixel,
                                         std::max(maxOfSize, 2 * kArcPixels * ink.pixel));
  const double mostSquares = rmsTolerance * rmsTolerance * count * (1 + 1e-9);
  double sum = 0, worst = 0, nearest = norm(p[a] - c);
  for (size_t i = a + 1; i <= b; ++i) {
    const double distance = norm(p[i] - c), d = distance - r;
    nearest = std::min(nearest, distance);
    sum += d * d;
    worst = std::max(worst, std::abs(d));
    if (worst > worstTolerance) return fit;
    if (sum > mostSquares && std::sqrt(sum / count) > rmsTolerance) return fit;
  }
  const double rms = std::sqrt(sum / count);
  if (rms > rmsTolerance || worst > worstTolerance) return fit;
  // A span that cannot turn through kMinArcSweep around the centre (a nearly straight one, on a
  // huge circle) need not be turned step by step: a step of length s between points at least
  // `nearest` from the centre turns through 2 asin(s / 2 nearest) at most, which is at most
  // (s / nearest) / sqrt(1 - x^2) where x is the largest s / 2 nearest. The margin is many
  // times the rounding of the sums.
  if (nearest > 0) {
    double walked = 0, longest = 0;
    for (size_t i = a + 1; i <= b; ++i) {
      const Vec2 step = p[i] - p[i - 1];
      const double length = std::sqrt(dot(step, step));
      walked += length;
      longest = std::max(longest, length);
    }
    const double x = longest / (2 * nearest);
    if (x < 0.5 && walked / nearest / std::sqrt(1 - x * x) < kMinArcSweep * (1 - 1e-6)) return fit;
  }
  // The sweep, and how far the pen turned back, from the small turns between neighbours (a
  // step is short beside any radius that can pass).
  double sweep = 0, back = 0;
  Vec2 previous = p[a] - c;
  for (size_t i = a + 1; i <= b; ++i) {
    const Vec2 v = p[i] - c;
    const double turn = std::atan2(cross(previous, v), dot(previous, v));
    sweep += turn;
    back += std::abs(turn);
    previous = v;
  }
  back = (back - std::abs(sweep)) / 2;
  if (std::abs(sweep) < kMinArcSweep || std::abs(sweep) > kTwoPi * (1 + kArcBacktrack)) return fit;
  if (back > kArcBacktrack * std::abs(sweep)) return fit;
  fit.cost = kArcPrice + kErrorWeight * (rms / rmsTolerance) * (rms / rmsTolerance);
  fit.turning = sweep > 0 ? 1 : -1;
  auto tangent = [&](Vec2 q) {
    const Vec2 radial = unit(q - c);
    return fit.turning * Vec2{-radial.y, radial.x};
  };
  fit.startTangent = tangent(p[a]);
  fit.endTangent = tangent(p[b]);
  return fit;
}

// Whether two pieces from p[h] to p[i] and from p[i] to p[j] may meet at p[i]: a line and an arc
// anyhow, two pieces of a kind only at a corner. Two lines need one that a person drew: the ink
// turns there within a short reach of the corner, where a smooth bend that lines merely follow
// turns all along them.
bool joins(const Ink& ink, size_t h, size_t i, size_t j, const SpanFit& before, bool beforeArc,
           const SpanFit& after, bool afterArc) {
  if (beforeArc != afterArc) return true;
  const double turn = angleBetween(before.endTangent, after.startTangent);
  if (turn < kSegmentCorner) return false;
  if (beforeArc) return true;
  const size_t reach =
      std::max(kShortReach, static_cast<size_t>(kCornerReach * double(std::min(i - h, j - i))));
  const std::vector<Vec2>& p = ink.points;
  const Vec2 in = p[i] - p[i > h + reach ? i - reach : h];
  const Vec2 out = p[std::min(i + reach, j)] - p[i];
  return angleBetween(in, out) >= kCornerSharpness * turn;
}

}  // namespace

bool turnsOneWay(const Turning& t) {
  return std::min(t.left, t.right) <=
         std::max(kArcBacktrack * std::abs(t.left - t.right), kArcWobble);
}

Turning turningOf(const std::vector<Vec2>& p, size_t a, size_t b, size_t most) {
  Turning t;
  const size_t parts = std::min(most, (b - a) / kStepsPerPart);
  Vec2 before{0, 0};
  for (size_t k = 0; k < parts; ++k) {
    const Vec2 chord = p[a + (b - a) * (k + 1) / parts] - p[a + (b - a) * k / parts];
    if (k > 0) {
      const double turn = std::atan2(cross(before, chord), dot(before, chord));
      (turn > 0 ? t.left : t.right) += std::abs(turn);
    }
    before = chord;
  }
  return t;
}

size_t sharpTurns(const std::vector<Vec2>& p) {
  size_t turns = 0, previous = 0;
  for (size_t i = kLongReach; i + kLongReach < p.size(); ++i) {
    if (!isKink(p, i)) continue;
    // Neighbouring kinks are one corner.
    if (turns == 0 || i > previous + kLongReach) ++turns;
    previous = i;
  }
  return turns;
}

std::pair<size_t, size_t> withoutHooks(const Ink& ink, size_t first, size_t last) {
  const size_t reach = static_cast<size_t>(kHookLength * double(last - first));
  size_t head = first, tail = last;
  for (size_t i = first + kShortReach; i <= first + reach && i + kShortReach <= last; ++i)
    if (turnAt(ink.points, i, kShortReach) > kKinkTurn) head = i;
  for (size_t i = last - kShortReach; i + reach >= last && i >= head + kShortReach; --i)
    if (turnAt(ink.points, i, kShortReach) > kKinkTurn) tail = i;
  return {head, tail};
}

bool turnsLikeArc(const Ink& ink, size_t first, size_t last) {
  return arcSpan(ink, Kinks(ink.points), first, last, kNone, kNone, kNone).cost != kNone;
}

Closure findClosure(const Ink& ink) {
  const std::vector<Vec2>& p = ink.points;
  Closure closure;
  // The loop may begin a little after the pen touched down, where a lead-in joins it: it begins
  // where the pen later comes back closest, within the first kHookLength of the stroke.
  const size_t leadIn = static_cast<size_t>(kHookLength * double(p.size() - 1));
  double nearest = kNone;
  for (size_t b = 0; b <= leadIn && distance(p[b], p[0]) <= hookReach(ink); ++b) {
    size_t i = b;
    while (i < p.size() && distance(p[i], p[b]) < kLeaveStart) ++i;
    for (size_t k = i; k < p.size(); ++k) {
      const double gap = distance(p[k], p[b]);
      if (gap < nearest) nearest = gap, closure.begin = b, closure.end = k;
    }
  }
  if (nearest == kNone) return closure;
  const double drawn = double(closure.end - closure.begin) * ink.step;
  if (nearest > std::max(kCloseGap * drawn, kCloseGapPixels * ink.pixel)) return closure;
  const std::vector<Vec2> loop(p.begin() + closure.begin, p.begin() + closure.end + 1);
  // After it, the pen retraces the loop, or flicks off it in a hook.
  for (size_t k = closure.end + 1; k < p.size(); ++k)
    if (distanceToPolyline(p[k], loop) > kRetraceStray &&
        distance(p[k], p[closure.end]) > hookReach(ink))
      return closure;
  closure.closed = true;
  return closure;
}

std::vector<size_t> cornerCandidates(const Ink& ink, size_t last) {
  const std::vector<Vec2>& p = ink.points;
  std::vector<std::pair<double, size_t>> found;  // (turn, index)
  auto propose = [&](size_t i) { found.push_back({turnAt(p, i, kShortReach), i}); };

  if (last >= 2 * kStrawReach + 1) {
    std::vector<double> straw(last + 1, kNone);
    for (size_t i = kStrawReach; i + kStrawReach <= last; ++i)
      straw[i] = distance(p[i - kStrawReach], p[i + kStrawReach]);
    std::vector<double> sorted(straw.begin() + kStrawReach, straw.end() - kStrawReach);
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double threshold = kStrawShort * sorted[sorted.size() / 2];
    // The shortest straw of each run of short ones.
    for (size_t i = kStrawReach; i + kStrawReach <= last; ++i) {
      if (straw[i] >= threshold) continue;
      size_t shortest = i;
      while (i + kStrawReach <= last && straw[i] < threshold) {
        if (straw[i] < straw[shortest]) shortest = i;
        ++i;
      }
      propose(shortest);
    }
  }
  for (size_t i = 1; i < last; ++i) {
    const double s = turnAt(p, i, kShortReach), l = turnAt(p, i, kLongReach);
    if (s > kShortTurn && s >= turnAt(p, i - 1, kShortReach) && s >= turnAt(p, i + 1, kShortReach))
      propose(i);
    if (l > kLongTurn && l >= turnAt(p, i - 1, kLongReach) && l >= turnAt(p, i + 1, kLongReach))
      propose(i);
  }
  if (!ink.speed.empty()) {
    std::vector<double> sorted(ink.speed.begin(), ink.speed.begin() + last + 1);
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double slow = kSlowShare * sorted[sorted.size() / 2];
    for (size_t i = 1; i < last; ++i)
      if (ink.speed[i] < slow && ink.speed[i] <= ink.speed[i - 1] &&
          ink.speed[i] <= ink.speed[i + 1])
        propose(i);
  }

  // The sharpest first; a candidate near one already kept is the same corner.
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first > y.first : x.second < y.second;
  });
  std::vector<size_t> kept{0, last};
  for (const auto& [turn, i] : found) {
    if (kept.size() >= kMostCandidates + 2) break;
    bool near = false;
    for (size_t k : kept) near = near || (i > k ? i - k : k - i) <= kSameCorner;
    if (!near) kept.push_back(i);
  }
  // Where a line runs smoothly into an arc nothing turns sharply: evenly spaced places let the
  // pieces meet there too.
  for (size_t k = 1; k < kEvenCandidates; ++k) {
    const size_t i = last * k / kEvenCandidates;
    bool near = false;
    for (size_t j : kept) near = near || (i > j ? i - j : j - i) <= kSameCorner;
    if (!near) kept.push_back(i);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

Chains segment(const Ink& ink, size_t last, bool closed) {
  const std::vector<Vec2>& p = ink.points;
  const std::vector<size_t> c = cornerCandidates(ink, last);
  const size_t m = c.size();
  const double length = double(last) * ink.step;

  // The price of leaving the points before c[i] (head) or after c[i] (tail) unexplained.
  const double reach = hookReach(ink);
  auto hookPrice = [&](size_t from, size_t to, size_t anchor) {
    if (from == to) return 0.0;
    if (double(to - from) * ink.step > kHookLength * length) return kNone;
    for (size_t k = from; k <= to; ++k)
      if (distance(p[k], p[anchor]) > reach) return kNone;
    return kHookPrice + kHookPricePerLength * double(to - from) * ink.step / length;
  };
  std::vector<double> head(m), tail(m);
  for (size_t i = 0; i < m; ++i) {
    head[i] = hookPrice(0, c[i], c[i]);
    tail[i] = hookPrice(c[i], last, c[i]);
  }

  const Kinks kinks(p);
  // span[i][j][k]: the piece from c[i] to c[j] as a line (k = 0) or an arc (k = 1).
  std::vector<SpanFit> span(m * m * 2);
  auto at = [m](size_t i, size_t j, int k) { return (i * m + j) * 2 + size_t(k); };
  for (size_t i = 0; i < m; ++i)
    for (size_t j = i + 1; j < m; ++j) {
      span[at(i, j, 0)] = lineSpan(ink, kinks, c[i], c[j]);
      span[at(i, j, 1)] = arcSpan(ink, kinks, c[i], c[j], kArcRms, kArcMax, kArcMaxOfSize);
    }

  // The cheapest chain whose pieces are of the kinds below `kinds` (1: lines, 2: lines and arcs).
  auto cheapestChain = [&](int kinds) {
    // best[i][j][k]: the cheapest chain from the start whose last piece is span (i, j, k).
    std::vector<double> best(m * m * 2, kNone);
    std::vector<size_t> from(m * m * 2, SIZE_MAX);  // the previous piece's index into best
    for (size_t j = 1; j < m; ++j)
      for (size_t i = 0; i < j; ++i)
        for (int k = 0; k < kinds; ++k) {
          const SpanFit& piece = span[at(i, j, k)];
          if (piece.cost == kNone) continue;
          double cost = head[i];
          size_t previous = SIZE_MAX;
          for (size_t h = 0; h < i; ++h)
            for (int kh = 0; kh < kinds; ++kh) {
              const size_t q = at(h, i, kh);
              if (best[q] == kNone || best[q] >= cost) continue;
              if (!joins(ink, c[h], c[i], c[j], span[q], kh == 1, piece, k == 1)) continue;
              cost = best[q];
              previous = q;
            }
          if (cost == kNone) continue;
          best[at(i, j, k)] = cost + piece.cost;
          from[at(i, j, k)] = previous;
        }

    Chain chain;
    double cheapest = kNone;
    size_t end = SIZE_MAX;
    for (size_t j = 1; j < m; ++j)
      for (size_t i = 0; i < j; ++i)
        for (int k = 0; k < kinds; ++k) {
          const size_t q = at(i, j, k);
          if (best[q] == kNone || tail[j] == kNone) continue;
          if (closed && j != m - 1) continue;  // a loop's end is where it closes
          if (best[q] + tail[j] < cheapest) cheapest = best[q] + tail[j], end = q;
        }
    if (end == SIZE_MAX) return chain;
    for (size_t q = end; q != SIZE_MAX; q = from[q]) {
      const size_t k = q % 2, j = (q / 2) % m, i = q / 2 / m;
      chain.pieces.push_back({c[i], c[j], k == 1});
    }
    std::reverse(chain.pieces.begin(), chain.pieces.end());
    chain.ok = true;
    chain.cost = cheapest;
    return chain;
  };
  Chains chains{cheapestChain(2), {}};
  bool arcs = false;
  for (const Piece& piece : chains.any.pieces) arcs = arcs || piece.arc;
  chains.lines = arcs ? cheapestChain(1) : chains.any;
  return chains;
}

}  // namespace recognise
