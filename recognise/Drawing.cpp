// The drawing's strokes and what joins them: each new stroke snapped to the ends and bodies near
// it, tidied, indexed, and undone with every change it made (Drawing.h).
#include "Drawing.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "PrimitiveGeometry.h"
#include "Refit.h"
#include "SpatialGrid.h"

namespace recognise {
namespace {

// The grid's finest cell, in pixels: about the reach of a hand-sized stroke, so that a query
// visits a few cells.
constexpr double kCell = 32;
// A primitive is listed by runs of it at most this wide (PrimitiveGeometry.h), so that a query
// finds only the runs of a long primitive near it.
constexpr double kRunSide = 2 * kCell;
// A query for what lies within a reach looks this much farther, for the rounding of the points
// measured.
constexpr double kLookSlack = 1.0;
// Two lines meet at their crossing only when they cross at more than this angle: flatter, the
// crossing runs far along them on the least wobble.
constexpr double kLeastCrossing = 10 * kPi / 180;
// A junction resting on a primitive must stay on it to this share of a pixel after the primitive
// moves; farther, the move is refused.
constexpr double kPinSlack = 1e-6;
// A stroke whose last primitive ends this close to where its first starts (pixels) is a loop:
// its first joint is also its last.
constexpr double kSameJoint = 1e-6;
// Primitives per stroke that the grid keys can tell apart; a stroke has a handful. Those past it
// are not listed, and nothing is snapped onto them.
constexpr size_t kMostPrimitives = size_t{1} << 16;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// How much farther a primitive refitted for a junction may stray from its ink, as a share of
// its stroke's reach (which is itself the most a snap moves an end).
constexpr double kRefitStrayShare = 0.5;
constexpr size_t kStraySamples = 8;

using Points = std::vector<Vec2>;

const Points kNoInk;
const Fit kNoShape;

// An end of a stroke: its start or its end.
struct EndRef {
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();
  size_t stroke = kNone;
  bool atEnd = false;
  bool any() const { return stroke != kNone; }
};

// Where a stroke is listed in the indexes, as it was listed: its shape may change before it is
// taken out.
struct Listing {
  std::vector<std::vector<Run>> runs;  // per primitive
  bool ends = false;
  Box endBoxes[2];
  struct Round {
    size_t primitive;
    Vec2 centre;
    double radius;
  };
  std::vector<Round> rounds;  // circles and circular arcs
};

// One stroke as the drawing holds it.
struct Entry {
  Reading reading;  // as recognised; its ink guides every refit
  Fit shape;        // as drawn: snapped and tidied
  double reach = 0;
  bool open = false;  // the stroke has two ends
  // The stroke's start and end take part in a junction: later strokes never pull them.
  bool held[2] = {false, false};
  // The end of another stroke that this one's start and end meet at a corner, so that the two
  // are drawn as one path (each end joins at most one other).
  EndRef joined[2];
  // Per primitive: the junctions of other strokes that rest on its body.
  std::vector<Points> pins;
  // Per primitive: a line made exactly horizontal or vertical, which keeps its direction when an
  // end is snapped.
  std::vector<bool> axis;
  Listing listed;  // where the indexes list the stroke

  size_t count() const { return shape.primitives.size(); }
  size_t endPrimitive(bool atEnd) const { return atEnd ? count() - 1 : 0; }
  Vec2 strokeEnd(bool atEnd) const { return endOf(shape.primitives[endPrimitive(atEnd)], atEnd); }
  const Points& ink(size_t k) const {
    return reading.ink.size() == count() ? reading.ink[k] : kNoInk;
  }
};

// What an end of a stroke is snapped to.
struct Target {
  enum Kind { None, Corner, Body };
  Kind kind = None;
  Vec2 at{0, 0};
  bool slide = false;  // `at` lies on the end's own line or circle, carried on
  double distance = kInfinity;
  bool own = false;  // the stroke's own other end: the stroke closes
  size_t stroke = 0, primitive = 0;
  bool atEnd = false;    // Corner: which end of that primitive
  bool trim = false;     // Corner: that end is cut back (or carried on) to `at`
  bool tangent = false;  // Body: a line's end goes to `at`, its other end staying put
};

// The earlier strokes that adding one stroke changed, as they were before, for undo.
// What a later stroke may change of an earlier one, as it was: its ink and reach never change,
// and its shape is kept only when it changes (most junctions only pin or hold), so that a record
// costs little more than the changes it undoes.
struct Before {
  size_t stroke;
  bool held[2];
  EndRef joined[2];
  std::vector<Points> pins;
  std::optional<Fit> shape;
};
struct Record {
  std::vector<Before> before;
};

// A run of a primitive: its stroke, the primitive and the run, so that keys sort in drawing
// order and a primitive's runs together (kMostRuns per primitive; strokes below 2^32).
uint64_t bodyKey(size_t stroke, size_t primitive, size_t run) {
  return (static_cast<uint64_t>(stroke) << 32) | (static_cast<uint64_t>(primitive) << 16) | run;
}
size_t strokeOf(uint64_t key) {
  return size_t(key >> 32);
}
size_t primitiveOf(uint64_t key) {
  return size_t((key >> 16) & (kMostPrimitives - 1));
}
size_t runOf(uint64_t key) {
  return size_t(key & (kMostRuns - 1));
}
uint64_t endKey(size_t stroke, bool atEnd) {
  return (static_cast<uint64_t>(stroke) << 1) | (atEnd ? 1 : 0);
}

bool isRound(const Fitted& p) {
  return p.kind == Kind::Circle || p.kind == Kind::CircularArc;
}
bool isCurve(const Fitted& p) {
  return p.kind == Kind::OpenCurve || p.kind == Kind::ClosedCurve;
}

Box around(Vec2 q, double reach) {
  return {{q.x - reach, q.y - reach}, {q.x + reach, q.y + reach}};
}

// What a query found of one primitive: the primitive, or of a free curve the runs found, in
// order (among them every cubic that comes into the query's box).
struct Part {
  size_t stroke = 0, primitive = 0;
  const Fitted* whole = nullptr;
  bool cut = false;
  Fitted runs;  // when cut
  const Fitted& drawn() const { return cut ? runs : *whole; }
};

EndPlace to(Vec2 at) {
  return {EndPlace::To, at};
}
EndPlace hold() {
  return {EndPlace::Hold, {0, 0}};
}
EndPlace loose() {
  return {EndPlace::Free, {0, 0}};
}

Vec2 lineDirection(const Fitted& line) {
  return unit(line.end - line.start);
}

// Where two lines cross (unit directions). A line along an axis gives its own coordinate
// exactly, so that a horizontal or vertical line stays exactly so at the crossing.
bool crossLines(Vec2 p, Vec2 d, Vec2 q, Vec2 e, Vec2& at) {
  const double sine = cross(d, e);
  if (!(std::abs(sine) > std::sin(kLeastCrossing))) return false;
  at = p + (cross(q - p, e) / sine) * d;
  if (d.y == 0) at.y = p.y;
  if (d.x == 0) at.x = p.x;
  if (e.y == 0) at.y = q.y;
  if (e.x == 0) at.x = q.x;
  return std::isfinite(at.x) && std::isfinite(at.y);
}

// Whether an end of a line or circular arc may go to x on its own line or circle: a line keeps
// its direction and at least half its length, an arc turns on or back by at most a quarter turn
// and neither vanishes nor closes.
bool keepsItsWay(const Fitted& p, bool atEnd, Vec2 x) {
  if (p.kind == Kind::Line) {
    const Vec2 q = endOf(p, atEnd), other = endOf(p, !atEnd);
    return dot(x - other, q - other) > 0 && distance(x, other) >= 0.5 * distance(q, other);
  }
  const double turn = wrapAngle(frameAngle(p, x) - (atEnd ? p.endAngle : p.startAngle));
  const double sweep = p.endAngle - p.startAngle + (atEnd ? turn : -turn);
  return sweep > 0 && sweep < kTwoPi && std::abs(turn) <= kPi / 2;
}

// The line or circular arc carried on past its end by `more` pixels, as far as it can go.
Fitted carriedOn(Fitted p, bool atEnd, double more) {
  if (p.kind == Kind::Line) {
    const Vec2 outward = (atEnd ? 1.0 : -1.0) * unit(p.end - p.start);
    (atEnd ? p.end : p.start) = endOf(p, atEnd) + more * outward;
  } else if (p.kind == Kind::CircularArc && p.radius > 0) {
    const double room = 0.5 * (kTwoPi - (p.endAngle - p.startAngle));
    const double turn = std::min(more / p.radius, std::max(0.0, room));
    (atEnd ? p.endAngle : p.startAngle) += atEnd ? turn : -turn;
  }
  return p;
}

// The end of `mine` carried on along its line or circle to where it crosses `target`, near q:
// false when it does not, within `reach`, without turning the primitive inside out.
bool slideAlong(const Fitted& mine, bool atEnd, const Fitted& target, Vec2 q, double reach,
                Vec2& at) {
  Carrier carrier;
  if (!carrierOf(mine, carrier)) return false;
  double best = kInfinity;
  for (const Vec2& x : crossingsNear(carrier, target, q, reach)) {
    const double d = distance(x, q);
    if (d > reach || d >= best) continue;
    if (!keepsItsWay(mine, atEnd, x)) continue;
    best = d;
    at = x;
  }
  return best < kInfinity;
}

bool pinsStayOn(const Fitted& p, const Points& pins) {
  for (const Vec2& pin : pins)
    if (nearestPoint(p, pin, kPinSlack).distance > kPinSlack) return false;
  return true;
}

}  // namespace

double strokeSize(const Reading& reading) {
  double x0 = kInfinity, y0 = kInfinity, x1 = -kInfinity, y1 = -kInfinity;
  auto extend = [&](Vec2 q) {
    x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
  };
  for (const Points& piece : reading.ink)
    for (const Vec2& q : piece) extend(q);
  if (!(x1 >= x0))
    for (const Fitted& p : reading.shape.primitives)
      for (const Vec2& q : outline(p)) extend(q);
  return x1 >= x0 ? std::hypot(x1 - x0, y1 - y0) : 0.0;
}

double snapReach(const Reading& reading) {
  return std::clamp(kSnapShare * strokeSize(reading), kSnapPixels, kSnapMostPixels);
}

struct Drawing::Impl {
  SnapOptions options;
  // Every stroke in order; one that was recognised as nothing holds no entry, so that a drawing
  // of many empty strokes stays small.
  std::vector<std::unique_ptr<Entry>> entries;
  // What each stroke that changed earlier ones changed, by the stroke's index, for undo.
  std::vector<std::pair<size_t, Record>> history;
  std::vector<size_t> changed;  // by the last add or undo
  // The indexes (each entry's `listed` says where it is in them): no step of adding a stroke looks
  // at more of the drawing than they find near it.
  // Nothing from strokes within the sketch pad's bounds (coordinates within 1e5) is too wide for
  // the grid's coarsest cells (SpatialGrid.h, 1.8e13 px): a run wider than kRunSide is one cubic,
  // whose handles lie within its chord of its ends (Fits.cpp), or an even part of a line or of a
  // conic's drawn span, which follow the stroke's ink; ends and centres are small boxes and
  // points.
  SpatialGrid bodies{kCell};  // each primitive by its runs
  SpatialGrid ends{kCell};    // each stroke end over the box of its reach
  // Circles and circular arcs by centre, with bodyKey(stroke, primitive, 0).
  SpatialGrid centres{kCell};

  void index(size_t s) {
    if (!entries[s]) return;
    Entry& e = *entries[s];
    Listing& listing = e.listed = Listing{};
    listing.runs.resize(std::min(e.count(), kMostPrimitives));
    for (size_t k = 0; k < listing.runs.size(); ++k) {
      const Fitted& p = e.shape.primitives[k];
      listing.runs[k] = runsOf(p, kRunSide);
      for (size_t r = 0; r < listing.runs[k].size(); ++r)
        bodies.insert(bodyKey(s, k, r), listing.runs[k][r].box);
      if (!isRound(p)) continue;
      listing.rounds.push_back({k, p.center, p.radius});
      centres.insert(bodyKey(s, k, 0), {p.center, p.center});
    }
    listing.ends = e.open;
    if (!e.open) return;
    for (bool atEnd : {false, true}) {
      listing.endBoxes[atEnd] = around(e.strokeEnd(atEnd), e.reach);
      ends.insert(endKey(s, atEnd), listing.endBoxes[atEnd]);
    }
  }

  void unindex(size_t s) {
    if (!entries[s]) return;
    Listing& listing = entries[s]->listed;
    for (size_t k = 0; k < listing.runs.size(); ++k)
      for (size_t r = 0; r < listing.runs[k].size(); ++r)
        bodies.remove(bodyKey(s, k, r), listing.runs[k][r].box);
    for (const Listing::Round& round : listing.rounds) {
      centres.remove(bodyKey(s, round.primitive, 0), {round.centre, round.centre});
    }
    if (listing.ends)
      for (bool atEnd : {false, true}) ends.remove(endKey(s, atEnd), listing.endBoxes[atEnd]);
    listing = Listing{};
  }

  // The primitives with a run in the box (of stroke `only` when given), in drawing order.
  static constexpr size_t kAnyStroke = std::numeric_limits<size_t>::max();
  void partsIn(const Box& box, std::vector<Part>& parts, size_t only = kAnyStroke) const {
    std::vector<uint64_t> items;
    bodies.query(box, items);
    parts.clear();
    for (size_t i = 0, next = 0; i < items.size(); i = next) {
      const size_t s = strokeOf(items[i]), j = primitiveOf(items[i]);
      next = i;
      while (next < items.size() && items[next] >> 16 == items[i] >> 16) ++next;
      if (only != kAnyStroke && s != only) continue;
      Part part;
      part.stroke = s, part.primitive = j, part.whole = &primitive(s, j);
      const std::vector<Run>& runs = entries[s]->listed.runs[j];
      if (isCurve(*part.whole) && next - i < runs.size()) {
        // Only the cubics of the runs found are measured.
        const Points& cp = part.whole->controlPoints;
        part.cut = true;
        part.runs.kind = part.whole->kind;
        for (size_t k = i; k < next; ++k) {
          const size_t r = runOf(items[k]);
          const size_t first = runs[r].first;
          const size_t last = r + 1 < runs.size() ? runs[r + 1].first : cp.size() / 4;
          part.runs.controlPoints.insert(part.runs.controlPoints.end(), cp.begin() + 4 * first,
                                         cp.begin() + 4 * last);
        }
      }
      parts.push_back(std::move(part));
    }
  }

  // Keeps what this stroke may change of an earlier one, as it was before it first changes it;
  // with `shapeToo`, its shape as well.
  void touch(Record& record, size_t s, bool shapeToo) {
    const Entry& e = *entries[s];
    auto found = std::find_if(record.before.begin(), record.before.end(),
                              [s](const Before& b) { return b.stroke == s; });
    if (found == record.before.end())
      found = record.before.insert(
          record.before.end(),
          Before{s, {e.held[0], e.held[1]}, {e.joined[0], e.joined[1]}, e.pins, std::nullopt});
    if (shapeToo && !found->shape) found->shape = e.shape;
  }

  const Fitted& primitive(size_t s, size_t k) const { return entries[s]->shape.primitives[k]; }

  // --- tidying a line onto the axes, before it is snapped

  // A line within kAxisDegrees of an axis turns onto it about the ink's centroid, or about its
  // joint with an arc or curve of the stroke, which must not move; neighbouring lines meet it
  // where they cross it. Refused whole when that would move a point farther than the reach.
  // The direction the pen drew a primitive in: the chord of its ink (its own, without ink).
  static Vec2 inkDirection(const Fitted& p, const Points& ink) {
    if (ink.size() >= 2 && distance(ink.front(), ink.back()) > 0)
      return unit(ink.back() - ink.front());
    return unit(endPoint(p) - startPoint(p));
  }

  // How far apart two line segments are: 0 where they cross.
  static double segmentGap(const Fitted& a, const Fitted& b) {
    auto side = [](Vec2 p, Vec2 q, Vec2 x) { return cross(q - p, x - p); };
    if (side(a.start, a.end, b.start) * side(a.start, a.end, b.end) < 0 &&
        side(b.start, b.end, a.start) * side(b.start, b.end, a.end) < 0)
      return 0;
    return std::min({nearestPoint(b, a.start).distance, nearestPoint(b, a.end).distance,
                     nearestPoint(a, b.start).distance, nearestPoint(a, b.end).distance});
  }

  // A line's bounding box, widened by `pad` on every side.
  static Box lineBox(const Fitted& line, double pad) {
    return {{std::min(line.start.x, line.end.x) - pad, std::min(line.start.y, line.end.y) - pad},
            {std::max(line.start.x, line.end.x) + pad, std::max(line.start.y, line.end.y) + pad}};
  }

  static bool drawnApart(Vec2 u, Vec2 v) {
    const double low = std::sin(kDrawnApartDegrees * kPi / 180);
    return std::abs(cross(u, v)) >= low && std::abs(dot(u, v)) >= low;
  }

  // Whether line k of the new stroke was drawn clearly at an angle (kDrawnApartDegrees from
  // parallel and from square) to an earlier line near it that, turned along `turned`, it would
  // come within kKeptApartDegrees of square or parallel to: the person plainly did not draw that.
  bool drawnAtAnAngleToANeighbour(const Entry& e, size_t k, Vec2 turned) const {
    const Fitted& line = e.shape.primitives[k];
    const Vec2 u = inkDirection(line, e.ink(k));
    std::vector<Part> parts;
    const double r = e.reach + kLookSlack;
    partsIn(lineBox(line, r), parts);
    for (const Part& part : parts) {
      const Fitted& other = *part.whole;
      // Near: within the reach of the line, not merely of its box.
      if (other.kind != Kind::Line || segmentGap(line, other) > r) continue;
      const Vec2 v = inkDirection(other, entries[part.stroke]->ink(part.primitive));
      const double low = std::sin(kKeptApartDegrees * kPi / 180);
      const Vec2 w = lineDirection(other);
      if (drawnApart(u, v) &&
          !(std::abs(cross(turned, w)) >= low && std::abs(dot(turned, w)) >= low))
        return true;
    }
    return false;
  }

  void tidyAxes(Entry& e) const {
    const size_t m = e.count();
    const bool closed = e.reading.closed;
    std::vector<Vec2> point(m), direction(m);
    std::vector<bool> turned(m, false);
    auto isLine = [&](size_t k) { return e.shape.primitives[k].kind == Kind::Line; };
    auto before = [&](size_t k) -> long {
      return k > 0 ? long(k) - 1 : (closed ? long(m) - 1 : -1);
    };
    auto after = [&](size_t k) -> long { return k + 1 < m ? long(k) + 1 : (closed ? 0 : -1); };
    bool any = false;
    for (size_t k = 0; k < m; ++k) {
      if (!isLine(k)) continue;
      const Fitted& line = e.shape.primitives[k];
      point[k] = line.start;
      direction[k] = lineDirection(line);
      const double angle = std::atan2(direction[k].y, direction[k].x);
      const double quarter = std::round(angle / (kPi / 2));
      if (std::abs(angle - quarter * kPi / 2) > kAxisDegrees * kPi / 180) continue;
      const Vec2 onAxis = std::abs(std::fmod(quarter, 2.0)) == 1.0 ? Vec2{0, 1} : Vec2{1, 0};
      if (drawnAtAnAngleToANeighbour(e, k, onAxis)) continue;
      const bool pinnedBefore = before(k) >= 0 && !isLine(size_t(before(k)));
      const bool pinnedAfter = after(k) >= 0 && !isLine(size_t(after(k)));
      if (pinnedBefore && pinnedAfter) continue;
      const Points& ink = e.ink(k);
      Vec2 pivot = 0.5 * (line.start + line.end);
      if (pinnedBefore) {
        pivot = line.start;
      } else if (pinnedAfter) {
        pivot = line.end;
      } else if (!ink.empty()) {
        pivot = {0, 0};
        for (const Vec2& q : ink) pivot = pivot + q;
        pivot = (1.0 / double(ink.size())) * pivot;
      }
      point[k] = pivot;
      direction[k] = std::abs(std::fmod(quarter, 2.0)) == 1.0 ? Vec2{0, 1} : Vec2{1, 0};
      turned[k] = any = true;
    }
    if (!any) return;
    Fit tidied = e.shape;
    auto project = [&](size_t k, Vec2 q) {
      return point[k] + dot(q - point[k], direction[k]) * direction[k];
    };
    // Where line k meets its neighbour j at `joint`: two turned lines meet where they cross; a
    // line that was not turned bends its end onto the turned one, so the joint stays where the
    // pen turned.
    auto meet = [&](size_t k, long j, Vec2 joint, Vec2& at) {
      if (j < 0) {
        at = project(k, joint);
        return true;
      }
      if (!isLine(size_t(j))) return true;  // the pivot: unchanged
      if (turned[k] && turned[size_t(j)])
        return crossLines(point[k], direction[k], point[size_t(j)], direction[size_t(j)], at);
      at = turned[k] ? project(k, joint) : project(size_t(j), joint);
      return true;
    };
    for (size_t k = 0; k < m; ++k) {
      if (!isLine(k)) continue;
      Fitted& line = tidied.primitives[k];
      if (!meet(k, before(k), line.start, line.start) || !meet(k, after(k), line.end, line.end))
        return;
      if (distance(line.start, e.shape.primitives[k].start) > e.reach ||
          distance(line.end, e.shape.primitives[k].end) > e.reach ||
          !(distance(line.start, line.end) > 0))
        return;
    }
    e.shape = std::move(tidied);
    for (size_t k = 0; k < m; ++k)
      if (turned[k]) e.axis[k] = true;
  }

  // --- finding what an end meets

  Target findTarget(const Entry& e, bool atEnd, const Target& startTarget) const {
    const size_t k = e.endPrimitive(atEnd);
    const Fitted& mine = e.shape.primitives[k];
    const Vec2 q = endOf(mine, atEnd);
    const double r = e.reach;
    Target corner, body;
    std::vector<Part> parts;
    partsIn(around(q, r + kLookSlack), parts);
    const Fitted* bodyPart = nullptr;
    for (const Part& part : parts) {
      const size_t s = part.stroke, j = part.primitive;
      const Fitted& p = *part.whole;
      if (hasEnds(p)) {
        for (bool end : {false, true}) {
          const Vec2 x = endOf(p, end);
          const double d = distance(x, q);
          if (d <= r && d < corner.distance)
            corner = {Target::Corner, x, false, d, false, s, j, end};
        }
      }
      // Measured only where it may be nearer than what was found.
      const Foot foot = nearestPoint(part.drawn(), q, std::min(r, body.distance));
      if (foot.distance <= r && foot.distance < body.distance) {
        body = {Target::Body, foot.point, false, foot.distance, false, s, j, false};
        bodyPart = &part.drawn();
      }
    }
    // A stroke of several primitives, or a free curve, whose ends meet closes.
    const bool closable = e.count() > 1 || mine.kind == Kind::OpenCurve;
    if (atEnd && closable) {
      const Vec2 x = startTarget.kind != Target::None ? startTarget.at : e.strokeEnd(false);
      const double d = distance(x, q);
      // Nothing else near, it closes across as wide a gap as a loop of strokes would.
      const bool alone = corner.kind == Target::None && body.kind == Target::None;
      if ((d <= r || (alone && d <= trimReach(e))) && d < corner.distance)
        corner = {Target::Corner, x, false, d, true, 0, 0, false};
    }
    if (corner.kind != Target::None) {
      if (!corner.own) meetAtCrossing(mine, atEnd, r, corner);
      return corner;
    }
    if (body.kind != Target::None) {
      Vec2 at;
      if (slideAlong(mine, atEnd, *bodyPart, q, r, at)) {
        body.at = at;
        body.slide = true;
      }
    }
    return body;
  }

  // A stroke that closes on its own start where that start was snapped to nothing: lines meet
  // where they cross, anything else halfway.
  void closeOnItself(const Entry& e, Target t[2]) const {
    const Fitted& first = e.shape.primitives.front();
    const Fitted& last = e.shape.primitives.back();
    const Vec2 s = e.strokeEnd(false), x = e.strokeEnd(true);
    Vec2 meet = 0.5 * (s + x);
    bool slide = false;
    Vec2 crossing;
    if (first.kind == Kind::Line && last.kind == Kind::Line &&
        crossLines(first.start, lineDirection(first), last.start, lineDirection(last), crossing) &&
        distance(crossing, s) <= trimReach(e) && distance(crossing, x) <= trimReach(e)) {
      meet = crossing;
      slide = true;
    }
    t[0] = {Target::Corner, meet, slide, distance(meet, s), true, 0, 0, false};
    t[1] = {Target::Corner, meet, slide, distance(meet, x), true, 0, 0, false};
  }

  // --- moving a stroke's end

  // Line k keeps its end `atEnd` at x and runs along d; its other end follows, by at most
  // `mostMove` (a neighbouring line: along that line, to where they cross; any other
  // neighbour is fitted again through the new joint).
  bool lineThrough(Entry& e, size_t k, bool atEnd, Vec2 x, Vec2 d, double mostMove) {
    const size_t m = e.count();
    Fitted& line = e.shape.primitives[k];
    const Vec2 far = endOf(line, !atEnd);
    Vec2 moved = x + dot(far - x, d) * d;
    const bool joint = m > 1;
    const size_t n = atEnd ? k - 1 : k + 1;
    // Beside a line the joint slides along it, so that line keeps its direction.
    if (joint && e.shape.primitives[n].kind == Kind::Line) {
      const Fitted& next = e.shape.primitives[n];
      crossLines(x, d, next.start, lineDirection(next), moved);
    }
    if (distance(moved, far) > mostMove) moved = far + mostMove * unit(moved - far);
    if (!(distance(moved, x) > 0)) return false;
    const Fit saved = e.shape;
    (atEnd ? line.end : line.start) = x;
    (atEnd ? line.start : line.end) = moved;
    if (joint) {
      Fitted& next = e.shape.primitives[n];
      const bool ok = next.kind == Kind::Line ? (((atEnd ? next.end : next.start) = moved), true)
                                              : refit(next, e.ink(n), atEnd ? hold() : to(moved),
                                                      atEnd ? to(moved) : hold());
      if (!ok) {
        e.shape = saved;
        return false;
      }
    }
    return true;
  }

  // The stroke's end goes to the target; the primitive is fitted again through it.
  bool moveEnd(Entry& e, bool atEnd, const Target& t) {
    const size_t m = e.count(), k = e.endPrimitive(atEnd);
    Fitted& p = e.shape.primitives[k];
    if (t.tangent) {
      (atEnd ? p.end : p.start) = t.at;
      return true;
    }
    if (t.slide) {
      slideEnd(p, atEnd, t.at);
      return true;
    }
    if (p.kind == Kind::Line) {
      // A line held on its axis slides across with its snapped end, which would carry its free
      // end as far: beyond what a free end may move, the snap wins and the line leaves the axis.
      if (e.axis[k]) {
        const Vec2 far = endOf(p, !atEnd), d = lineDirection(p);
        if (distance(t.at + dot(far - t.at, d) * d, far) > kFreeEndMove) e.axis[k] = false;
      }
      const Vec2 d = e.axis[k] ? lineDirection(p)
                               : directionThrough(e.ink(k), t.at, unit(endOf(p, !atEnd) - t.at));
      return lineThrough(e, k, atEnd, t.at, d, kFreeEndMove);
    }
    const Fit saved = e.shape;
    if (!refitNearInk(p, e.ink(k), atEnd ? loose() : to(t.at), atEnd ? to(t.at) : loose(), e.reach))
      return false;
    if (m == 1) return true;
    const size_t n = atEnd ? k - 1 : k + 1;
    const Vec2 joint = endOf(p, !atEnd);
    if (distance(joint, endOf(saved.primitives[k], !atEnd)) == 0) return true;
    Fitted& next = e.shape.primitives[n];
    bool ok = true;
    if (next.kind == Kind::Line && p.isConic()) {
      (atEnd ? next.end : next.start) = joint;  // a line ends exactly where the arc is drawn
    } else {
      ok = refit(next, e.ink(n), atEnd ? hold() : to(joint), atEnd ? to(joint) : hold());
    }
    if (!ok) e.shape = saved;
    return ok;
  }

  // Both ends of a one-primitive stroke at once.
  bool moveBothEnds(Entry& e, const Target& s, const Target& x) {
    Fitted& p = e.shape.primitives[0];
    if (s.slide && x.slide) {
      slideEnd(p, false, s.at);
      slideEnd(p, true, x.at);
      return true;
    }
    return refitNearInk(p, e.ink(0), to(s.at), to(x.at), e.reach);
  }

  // A refit for a junction that keeps the primitive near its ink: refused (p left as it was)
  // when the ink would then stray from it by more than kRefitStrayShare of the stroke's reach
  // beyond what it strayed before, since a junction missed is a smaller fault than a curve
  // drawn where the pen never went.
  static bool refitNearInk(Fitted& p, const Points& ink, EndPlace start, EndPlace end,
                           double reach) {
    Fitted moved = p;
    if (!refit(moved, ink, start, end)) return false;
    // A conic fitted afresh through its ends (Refit.h) may bulge where the pen never went; a free
    // curve is shifted smoothly by its ends' moves and strays no farther.
    if (p.isConic() && strayOf(moved, ink) > strayOf(p, ink) + kRefitStrayShare * reach)
      return false;
    p = std::move(moved);
    return true;
  }

  // How far the ink strays from the primitive at most, measured at up to kStraySamples of its
  // points evenly along it, which a pen's ink between them follows smoothly.
  static double strayOf(const Fitted& p, const Points& ink) {
    double most = 0;
    const size_t step = std::max<size_t>(1, ink.size() / kStraySamples);
    for (size_t i = 0; i < ink.size(); i += step)
      most = std::max(most, nearestPoint(p, ink[i]).distance);
    if (!ink.empty()) most = std::max(most, nearestPoint(p, ink.back()).distance);
    return most;
  }

  // --- tidying a line that meets an earlier line

  void tidyMetLines(Entry& e, const Target t[2]) {
    const size_t m = e.count();
    for (bool atEnd : {false, true}) {
      const Target& target = t[atEnd];
      if (target.kind == Target::None || target.own) continue;
      const size_t k = e.endPrimitive(atEnd);
      const Fitted& line = e.shape.primitives[k];
      const Fitted& met = primitive(target.stroke, target.primitive);
      if (line.kind != Kind::Line || met.kind != Kind::Line || e.axis[k]) continue;
      if (drawnApart(inkDirection(line, e.ink(k)),
                     inkDirection(met, entries[target.stroke]->ink(target.primitive))))
        continue;
      // Its other end must be free to follow.
      if (m == 1 && t[!atEnd].kind != Target::None) continue;
      const Vec2 u = lineDirection(line), v = lineDirection(met);
      const double tolerance = std::sin(kMetDegrees * kPi / 180);
      Vec2 w;
      if (std::abs(cross(u, v)) <= tolerance) {
        w = v;
      } else if (std::abs(dot(u, v)) <= tolerance) {
        w = {-v.y, v.x};
      } else {
        continue;
      }
      if (dot(w, u) < 0) w = -1.0 * w;
      lineThrough(e, k, atEnd, endOf(line, atEnd), w, kInfinity);
    }
  }

  // --- tidying a line with lines near it that it does not meet

  // A stroke of one line that meets nothing and is not on an axis, within kMetDegrees of parallel
  // or square to an earlier line near it (segments within kNearLinesShare of the longer one's
  // length, at most kNearLinesMostPixels apart) is turned about its middle to be exactly so: the
  // nearest in angle of those lines, the first drawn among equals. Refused when an end would move
  // farther than the stroke's reach. (A line that meets another is squared by tidyMetLines.)
  void tidyNearLines(Entry& e) const {
    if (e.count() != 1 || e.shape.primitives[0].kind != Kind::Line || e.axis[0] || e.held[0] ||
        e.held[1])
      return;
    const Fitted& line = e.shape.primitives[0];
    const Vec2 u = lineDirection(line);
    const double length = distance(line.start, line.end);
    const double look = std::min(kNearLinesShare * 2 * length, kNearLinesMostPixels);
    std::vector<Part> parts;
    partsIn(lineBox(line, look), parts);
    const double tolerance = std::sin(kMetDegrees * kPi / 180);
    std::optional<Vec2> best;
    double nearest = kInfinity;
    for (const Part& part : parts) {
      const Fitted& other = *part.whole;
      if (other.kind != Kind::Line) continue;
      const double longer = std::max(length, distance(other.start, other.end));
      if (segmentGap(line, other) > std::min(kNearLinesShare * longer, kNearLinesMostPixels))
        continue;
      const Vec2 v = lineDirection(other);
      const double off = std::min(std::abs(cross(u, v)), std::abs(dot(u, v)));
      if (!(off <= tolerance) || !(off < nearest)) continue;
      Vec2 w = std::abs(cross(u, v)) <= tolerance ? v : Vec2{-v.y, v.x};
      if (dot(w, u) < 0) w = -1.0 * w;
      best = w, nearest = off;
    }
    if (!best || nearest == 0) return;
    const Vec2 pivot = 0.5 * (line.start + line.end);
    Fitted turned = line;
    turned.start = pivot + dot(line.start - pivot, *best) * *best;
    turned.end = pivot + dot(line.end - pivot, *best) * *best;
    if (distance(turned.start, line.start) > e.reach || distance(turned.end, line.end) > e.reach ||
        !(distance(turned.start, turned.end) > 0))
      return;
    e.shape.primitives[0] = turned;
  }

  // --- tidying circles

  // Of the earlier circles and arcs near p (centres within kNearCircles of p's radius), the one
  // whose centre is nearest p's, and the one whose radius is nearest, within their shares; the
  // first in drawing order where several are as near. Circles farther apart are alike only by
  // chance in a busy drawing.
  void tidyCircles(Entry& e) const {
    std::vector<uint64_t> items;
    for (Fitted& p : e.shape.primitives) {
      if (!isRound(p) || !(p.radius > 0)) continue;
      const Fitted* centre = nullptr;
      const Fitted* radius = nullptr;
      double nearestCentre = kInfinity, nearestRadius = kInfinity;
      uint64_t centreKey = 0, radiusKey = 0;
      // A hair more than the reach, for rounding.
      const double hair =
          1e-9 * (1 + std::abs(p.center.x) + std::abs(p.center.y) + std::abs(p.radius));
      const double near = std::min(kNearCircles * p.radius, kNearCirclesMostPixels);
      centres.query(around(p.center, near + hair), items);
      for (uint64_t item : items) {
        const Fitted& q = primitive(strokeOf(item), primitiveOf(item));
        const double dc = distance(p.center, q.center), dr = std::abs(p.radius - q.radius);
        if (dc <= kConcentricShare * std::min(p.radius, q.radius) &&
            (dc < nearestCentre || (dc == nearestCentre && item < centreKey)))
          nearestCentre = dc, centre = &q, centreKey = item;
        if (dc <= near && dr <= kEqualRadiusShare * std::max(p.radius, q.radius) &&
            (dr < nearestRadius || (dr == nearestRadius && item < radiusKey)))
          nearestRadius = dr, radius = &q, radiusKey = item;
      }
      if (centre) p.center = centre->center;
      if (radius) p.radius = radius->radius;
    }
  }

  // --- the document's grid

  // An end of primitive k goes to `at`, the primitive fitted again through it with its other end
  // held; false when no fit of its kind passes through both (or a line would shrink to a point).
  static bool placeEnd(Entry& e, size_t k, bool atEnd, Vec2 at) {
    Fitted& p = e.shape.primitives[k];
    if (p.kind == Kind::Line) {
      (atEnd ? p.end : p.start) = at;
      return distance(p.start, p.end) > 0;
    }
    return refit(p, e.ink(k), atEnd ? hold() : to(at), atEnd ? to(at) : hold());
  }

  // Joint v of a stroke is where primitive v - 1 ends and primitive v starts: an open stroke has
  // m + 1, its two ends among them, and a loop m, its first also its last primitive's end. Each
  // joint, and the centre of a whole circle or ellipse, goes to the nearest grid point in reach;
  // a move that no primitive of its kind can follow is left out.
  void snapToGrid(Entry& e, const Target t[2]) const {
    const ViewGrid& grid = *options.grid;
    std::vector<Fitted>& ps = e.shape.primitives;
    const size_t m = ps.size();
    auto gridPointNear = [&](Vec2 q, Vec2& g) {
      g = nearestGridPoint(grid, q);
      return std::isfinite(g.x) && std::isfinite(g.y) && distance(g, q) <= kGridSnapPixels &&
             (g.x != q.x || g.y != q.y);
    };
    if (m == 0) return;
    if (m == 1 && !hasEnds(ps[0])) {
      Vec2 g;
      if ((ps[0].kind == Kind::Circle || ps[0].kind == Kind::Ellipse) &&
          gridPointNear(ps[0].center, g))
        ps[0].center = g;
      return;
    }
    // A junction with an earlier stroke wins; the stroke's own closing is no such junction.
    auto met = [&](bool atEnd) { return t[atEnd].kind != Target::None && !t[atEnd].own; };
    const bool loop = m > 1 && distance(e.strokeEnd(false), e.strokeEnd(true)) <= kSameJoint;
    for (size_t v = 0; v < (loop ? m : m + 1); ++v) {
      const long before = v > 0 ? long(v) - 1 : (loop ? long(m) - 1 : -1);
      const long after = v < m ? long(v) : -1;
      if (loop && v == 0 && (met(false) || met(true))) continue;
      if (!loop && (v == 0 || v == m)) {
        // Of the stroke's ends, only a line's.
        if (met(v == m) || ps[v == m ? m - 1 : 0].kind != Kind::Line) continue;
      }
      const Vec2 at = after >= 0 ? startPoint(ps[size_t(after)]) : endPoint(ps[size_t(before)]);
      Vec2 g;
      if (!gridPointNear(at, g)) continue;
      const Fit saved = e.shape;
      bool ok = before < 0 || placeEnd(e, size_t(before), true, g);
      ok = ok && (after < 0 || placeEnd(e, size_t(after), false, g));
      if (!ok) {
        e.shape = saved;
        continue;
      }
      // A line beside a refitted conic or curve ends exactly where that is drawn.
      if (before >= 0 && after >= 0) {
        Fitted& a = ps[size_t(before)];
        Fitted& b = ps[size_t(after)];
        if (a.kind == Kind::Line && b.kind != Kind::Line) a.end = startPoint(b);
        if (b.kind == Kind::Line && a.kind != Kind::Line) b.start = endPoint(a);
      }
    }
  }

  // --- drawing earlier ends onto the new stroke

  void pullEarlierEnds(size_t self, Record& record) {
    std::vector<uint64_t> candidates, items;
    for (const std::vector<Run>& runs : entries[self]->listed.runs) {
      for (const Run& run : runs) {
        ends.query(run.box, items);
        candidates.insert(candidates.end(), items.begin(), items.end());
      }
    }
    std::vector<Part> parts;
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<size_t> changed;
    for (uint64_t item : candidates) {
      const size_t s = size_t(item >> 1);
      const bool which = (item & 1) != 0;
      if (s == self || !entries[s]->open || entries[s]->held[which]) continue;
      Entry& e = *entries[self];
      const Entry& o = *entries[s];
      const size_t q = o.endPrimitive(which);
      const Vec2 y = o.strokeEnd(which);
      const double r = o.reach;
      Target t;
      bool side = false;
      if (e.open) {
        for (bool atEnd : {false, true}) {
          const double d = distance(e.strokeEnd(atEnd), y);
          if (d <= r && d < t.distance)
            t = {Target::Corner, e.strokeEnd(atEnd), false, d, false, self, 0, atEnd}, side = atEnd;
        }
      }
      if (t.kind == Target::None) {
        partsIn(around(y, r + kLookSlack), parts, self);
        const Fitted* bodyPart = nullptr;
        for (const Part& part : parts) {
          const Foot foot = nearestPoint(part.drawn(), y, std::min(r, t.distance));
          if (foot.distance <= r && foot.distance < t.distance) {
            const size_t k = part.primitive;
            t = {Target::Body, foot.point, false, foot.distance, false, self, k, false};
            bodyPart = &part.drawn();
          }
        }
        if (t.kind == Target::None) continue;
        Vec2 at;
        if (slideAlong(o.shape.primitives[q], which, *bodyPart, y, r, at))
          t.at = at, t.slide = true;
      }
      Fitted moved = o.shape.primitives[q];
      if (t.slide) {
        slideEnd(moved, which, t.at);
      } else if (!refit(moved, o.ink(q), which ? hold() : to(t.at), which ? to(t.at) : hold())) {
        continue;
      }
      if (!pinsStayOn(moved, o.pins[q])) continue;
      touch(record, s, true);
      Entry& pulled = *entries[s];
      pulled.shape.primitives[q] = moved;
      // A line beside a pulled arc still ends exactly where the arc is drawn.
      if (moved.isConic() && pulled.count() > 1) {
        const size_t n = which ? q - 1 : q + 1;
        Fitted& next = pulled.shape.primitives[n];
        if (next.kind == Kind::Line) (which ? next.end : next.start) = endOf(moved, !which);
      }
      pulled.held[which] = true;
      if (t.kind == Target::Body && t.slide && cutToCrossing(self, t)) {
        t.kind = Target::Corner;
        side = t.atEnd;
      }
      if (t.kind == Target::Corner) {
        e.held[side] = true;
        if (options.merge) join(e, {self, side}, pulled, {s, which});
      } else {
        e.pins[t.primitive].push_back(t.at);
      }
      changed.push_back(s);
    }
    for (size_t s : changed) {
      unindex(s);
      index(s);
    }
  }

  // An earlier end drawn onto the new stroke's line where it crosses it, near the new stroke's
  // own free end, which ran on past it: that end is cut back to the crossing, a corner (the mirror
  // of crossedCorner). Sets t.atEnd to that end.
  bool cutToCrossing(size_t self, Target& t) {
    Entry& e = *entries[self];
    Fitted& line = e.shape.primitives[t.primitive];
    if (!e.open || line.kind != Kind::Line || options.grid) return false;
    for (bool atEnd : {false, true}) {
      if (e.endPrimitive(atEnd) != t.primitive || e.held[atEnd] || e.joined[atEnd].any() ||
          !(distance(endOf(line, atEnd), t.at) <= trimReach(e)))
        continue;
      Fitted cut = line;
      slideEnd(cut, atEnd, t.at);
      if (!(distance(cut.start, cut.end) > 0) || !pinsStayOn(cut, e.pins[t.primitive])) continue;
      unindex(self);
      line = cut;
      index(self);
      t.atEnd = atEnd;
      return true;
    }
    return false;
  }

  // A corner of two lines, this stroke's end and a free end of an earlier stroke, is where they
  // cross when that is within both ends' reach: each end runs on (or back) along its own line, and
  // neither line turns.
  // With the document's grid, an earlier end stays on the grid point it went to.
  void meetAtCrossing(const Fitted& mine, bool atEnd, double reach, Target& t) const {
    if (options.grid) return;
    const Entry& met = *entries[t.stroke];
    const Fitted& other = met.shape.primitives[t.primitive];
    auto carried = [](const Fitted& p) {
      return p.kind == Kind::Line || p.kind == Kind::CircularArc;
    };
    if (!carried(mine) || !carried(other) || !met.open ||
        met.endPrimitive(t.atEnd) != t.primitive || met.held[t.atEnd] || met.joined[t.atEnd].any())
      return;
    const Vec2 q = endOf(mine, atEnd), y = endOf(other, t.atEnd);
    Vec2 x;
    if (mine.kind == Kind::Line && other.kind == Kind::Line) {
      // Two lines cross once, and a line along an axis keeps its coordinate exactly.
      if (!crossLines(q, lineDirection(mine), y, lineDirection(other), x) ||
          !(distance(x, q) <= reach) || !keepsItsWay(mine, atEnd, x))
        return;
    } else if (!slideAlong(mine, atEnd, carriedOn(other, t.atEnd, met.reach), q, reach, x)) {
      return;
    }
    if (!(distance(x, y) <= met.reach) || !keepsItsWay(other, t.atEnd, x)) return;
    Fitted cut = other;
    slideEnd(cut, t.atEnd, x);
    if (!pinsStayOn(cut, met.pins[t.primitive])) return;
    t.at = x;
    t.slide = t.trim = true;
  }

  // How far a line's end may be cut back to a crossing: as far as a loop closes, since cutting
  // moves nothing across the paper, and people run a side well past a corner they mean.
  static double trimReach(const Entry& e) {
    return std::clamp(kSnapShare * strokeSize(e.reading), kSnapPixels, kLoopMostPixels);
  }

  // Two strokes that cross near where one of them ends, each running a little past the other, meet
  // in a corner where they cross: an end that lands on an earlier stroke's body, carried on along
  // its own line or circle, and the earlier stroke's free end near that crossing, cut back (or
  // carried on) to it along its own line.
  // A line whose end lands on an earlier circle or circular arc within kMetDegrees of its tangent
  // there touches it: its end goes to the point where the line from its other end is tangent to
  // the circle (the nearer of the two, within the stroke's reach and on the arc), so the line
  // turns a little about that other end, which stays put. A line on an axis stays on it.
  void touchCircle(const Entry& e, bool atEnd, Target& t) const {
    if (t.kind != Target::Body || t.own) return;
    const size_t k = e.endPrimitive(atEnd);
    const Fitted& mine = e.shape.primitives[k];
    const Fitted& round = primitive(t.stroke, t.primitive);
    if (mine.kind != Kind::Line || e.axis[k] || !isRound(round) || !(round.radius > 0)) return;
    const Vec2 far = endOf(mine, !atEnd), c = round.center;
    const double d = distance(far, c), r = round.radius;
    if (!(d > r) || distance(t.at, far) == 0) return;
    if (std::abs(dot(unit(t.at - far), unit(t.at - c))) > std::sin(kMetDegrees * kPi / 180)) return;
    const double base = std::atan2(far.y - c.y, far.x - c.x), off = std::acos(r / d);
    std::optional<Vec2> best;
    for (double side : {-1.0, 1.0}) {
      const double a = base + side * off;
      const Vec2 x = c + r * Vec2{std::cos(a), std::sin(a)};
      if (round.kind == Kind::CircularArc && !withinSpan(round, frameAngle(round, x))) continue;
      if (distance(x, t.at) <= e.reach && (!best || distance(x, t.at) < distance(*best, t.at)))
        best = x;
    }
    if (!best) return;
    t.at = *best;
    t.slide = false;
    t.tangent = true;
  }

  // With the document's grid, the earlier end stays on the grid point it went to.
  void crossedCorner(Target& t) const {
    if (t.kind != Target::Body || !t.slide || t.own || options.grid) return;
    const Entry& met = *entries[t.stroke];
    const Fitted& line = met.shape.primitives[t.primitive];
    if (!met.open || line.kind != Kind::Line) return;
    std::optional<bool> end;
    for (bool atEnd : {false, true}) {
      if (met.endPrimitive(atEnd) != t.primitive || met.held[atEnd] || met.joined[atEnd].any())
        continue;
      const double d = distance(endOf(line, atEnd), t.at);
      if (d <= trimReach(met) && (!end || d < distance(endOf(line, *end), t.at))) end = atEnd;
    }
    if (!end) return;
    Fitted cut = line;
    slideEnd(cut, *end, t.at);
    if (!(distance(cut.start, cut.end) > 0) || !pinsStayOn(cut, met.pins[t.primitive])) return;
    t.kind = Target::Corner;
    t.atEnd = *end;
    t.trim = true;
  }

  static bool isOpen(const Entry& e) {
    return e.count() > 0 && !e.reading.closed && hasEnds(e.shape.primitives.front()) &&
           hasEnds(e.shape.primitives.back());
  }

  // --- a line drawn again along an earlier one

  // The new stroke's end line, where it runs along an earlier line (within kRetraceDegrees of its
  // direction, both its ends within half the larger of the two strokes' reach of that line), is
  // that line drawn again: within the earlier line's span it is dropped (a corner drawn twice, a
  // hook run back along the other stroke); running on past the earlier line's free end, that end is
  // carried on along its own line to where the new line turned, and the new line dropped (a side
  // finished in a second stroke). The stroke's next primitive then ends there, and is snapped as
  // any end.
  void mergeRetraces(Entry& e, bool atEnd, Record& record) {
    if (e.count() == 0) return;
    const size_t k = e.endPrimitive(atEnd);
    const Fitted& mine = e.shape.primitives[k];
    if (mine.kind != Kind::Line) return;
    const Vec2 outer = endOf(mine, atEnd), inner = endOf(mine, !atEnd);
    std::vector<Part> parts;
    partsIn(around(outer, 0.5 * std::max(e.reach, kSnapMostPixels) + kLookSlack), parts);
    for (const Part& part : parts) {
      const Fitted& met = *part.whole;
      if (met.kind != Kind::Line) continue;
      // Half the larger stroke's reach: a tidied side may have moved that far off its ink.
      const double tolerance = 0.5 * std::max(e.reach, entries[part.stroke]->reach);
      const double length = distance(met.start, met.end);
      if (!(length > 0)) continue;
      const Vec2 u = lineDirection(met), n{-u.y, u.x};
      if (std::abs(cross(lineDirection(mine), u)) > std::sin(kRetraceDegrees * kPi / 180)) continue;
      if (std::abs(dot(outer - met.start, n)) > tolerance ||
          std::abs(dot(inner - met.start, n)) > tolerance)
        continue;
      const double to = dot(outer - met.start, u), ti = dot(inner - met.start, u);
      auto along = [&](double t) { return t >= -tolerance && t <= length + tolerance; };
      if (!along(to)) continue;
      if (along(ti)) {
        dropEnd(e, atEnd);
        return;
      }
      // Running on past the earlier line's end: that end must be its stroke's, and free.
      const bool past = ti > length;
      Entry& other = *entries[part.stroke];
      if (!other.open || other.endPrimitive(past) != part.primitive || other.held[past] ||
          other.joined[past].any())
        continue;
      Fitted carried = met;
      slideEnd(carried, past, met.start + ti * u);
      if (!pinsStayOn(carried, other.pins[part.primitive])) continue;
      touch(record, part.stroke, true);
      unindex(part.stroke);
      other.shape.primitives[part.primitive] = carried;
      index(part.stroke);
      dropEnd(e, atEnd);
      return;
    }
  }

  static void dropEnd(Entry& e, bool atEnd) {
    const size_t k = e.endPrimitive(atEnd);
    if (e.reading.ink.size() == e.count())
      e.reading.ink.erase(e.reading.ink.begin() + static_cast<std::ptrdiff_t>(k));
    e.shape.primitives.erase(e.shape.primitives.begin() + static_cast<std::ptrdiff_t>(k));
  }

  // Marks what the new stroke's snapped ends meet, so that it is neither pulled nor moved
  // from under them.
  void recordJunction(Entry& e, bool atEnd, const Target& t, Record& record) {
    e.held[atEnd] = true;
    if (t.own) return;
    touch(record, t.stroke, t.trim);
    Entry& met = *entries[t.stroke];
    if (t.trim) {
      unindex(t.stroke);
      slideEnd(met.shape.primitives[t.primitive], t.atEnd, t.at);
      index(t.stroke);
    }
    if (t.kind == Target::Body) {
      met.pins[t.primitive].push_back(t.at);
      return;
    }
    if (met.open) {
      const bool start = t.primitive == 0 && !t.atEnd;
      const bool end = t.primitive + 1 == met.count() && t.atEnd;
      if (start) met.held[0] = true;
      if (end) met.held[1] = true;
      if (options.merge && (start || end)) join(e, {entries.size(), atEnd}, met, {t.stroke, end});
    }
  }

  // Two strokes' ends that meet at a corner become one path's joint, unless either end already
  // is one (three strokes at a corner: the first two are one path, the third its own).
  static void join(Entry& a, EndRef aEnd, Entry& b, EndRef bEnd) {
    if (a.joined[aEnd.atEnd].any() || b.joined[bEnd.atEnd].any()) return;
    a.joined[aEnd.atEnd] = bEnd;
    b.joined[bEnd.atEnd] = aEnd;
  }

  // --- paths: strokes joined end to end, drawn as one

  // The strokes of s's path in path order, each with whether it runs against its drawing: s
  // itself runs as drawn, and a loop starts at s.
  std::vector<std::pair<size_t, bool>> pathOf(size_t s) const {
    std::vector<std::pair<size_t, bool>> back, ahead;
    // From an end of s along the joins; true when the walk came round to s (a loop).
    auto walk = [&](bool fromEnd, std::vector<std::pair<size_t, bool>>& out) {
      EndRef at{s, fromEnd};
      for (size_t steps = 0; steps < entries.size(); ++steps) {
        const EndRef next = entries[at.stroke]->joined[at.atEnd];
        if (!next.any()) return false;
        if (next.stroke == s) return true;
        // Ahead, a stroke entered by its end runs backwards; behind, one left by its start.
        out.push_back({next.stroke, fromEnd ? next.atEnd : !next.atEnd});
        at = {next.stroke, !next.atEnd};
      }
      return false;
    };
    std::vector<std::pair<size_t, bool>> path;
    if (!walk(true, ahead)) {
      walk(false, back);
      path.assign(back.rbegin(), back.rend());
    }
    path.push_back({s, false});
    path.insert(path.end(), ahead.begin(), ahead.end());
    return path;
  }

  Fit pathShape(const std::vector<std::pair<size_t, bool>>& path) const {
    Fit out;
    for (const auto& [s, backwards] : path) {
      const std::vector<Fitted>& ps = entries[s]->shape.primitives;
      for (size_t i = 0; i < ps.size(); ++i) {
        Fitted p = backwards ? reversed(ps[ps.size() - 1 - i]) : ps[i];
        // A line that carries straight on from the last stroke's line is the same side.
        if (i == 0 && !out.primitives.empty() && out.primitives.back().kind == Kind::Line &&
            p.kind == Kind::Line && continuesLine(out.primitives.back(), p)) {
          out.primitives.back().end = p.end;
          continue;
        }
        out.primitives.push_back(std::move(p));
      }
    }
    return out;
  }

  // Whether b starts where a ends and runs on in a's direction (the tidying of met lines makes a
  // continuation exactly so; a hair for rounding).
  static bool continuesLine(const Fitted& a, const Fitted& b) {
    const Vec2 u = lineDirection(a), v = lineDirection(b);
    return distance(a.end, b.start) <= kSameJoint && std::abs(cross(u, v)) <= 1e-9 && dot(u, v) > 0;
  }

  // --- closing a path of several strokes

  // The path through `self` whose one end is `self`'s free end and whose other end lies within
  // loopReach of it closes: that end goes to the other as to a corner. A path of several strokes
  // that comes back near where it began is a loop a person drew in parts, so it may close across
  // a wider gap than one stroke's end reaches.
  void closeLoop(size_t self, Record& record) {
    const std::vector<std::pair<size_t, bool>> path = pathOf(self);
    if (path.size() < 2) return;
    const auto& [firstStroke, firstBackwards] = path.front();
    const auto& [lastStroke, lastBackwards] = path.back();
    // The path's free ends: its first stroke's end where the path begins, its last's where it
    // ends; the same end twice when the path is a loop already.
    EndRef begin{firstStroke, firstBackwards}, finish{lastStroke, !lastBackwards};
    if (entries[begin.stroke]->joined[begin.atEnd].any()) return;
    if (finish.stroke != self) std::swap(begin, finish);
    if (finish.stroke != self || entries[self]->held[finish.atEnd] ||
        entries[begin.stroke]->held[begin.atEnd])
      return;
    Entry& e = *entries[self];
    const Vec2 x = entries[begin.stroke]->strokeEnd(begin.atEnd);
    if (!(distance(e.strokeEnd(finish.atEnd), x) <= loopReach(path))) return;
    unindex(self);
    const Fit saved = e.shape;
    bool moved;
    if (e.count() == 1) {
      // Its other end is a joint already: it stays exactly where it is.
      Fitted& p = e.shape.primitives[0];
      moved = refit(p, e.ink(0), finish.atEnd ? hold() : to(x), finish.atEnd ? to(x) : hold());
    } else {
      Target t;
      t.kind = Target::Corner, t.at = x;
      moved = moveEnd(e, finish.atEnd, t);
    }
    if (moved) {
      touch(record, begin.stroke, false);
      e.held[finish.atEnd] = entries[begin.stroke]->held[begin.atEnd] = true;
      join(e, finish, *entries[begin.stroke], begin);
    } else {
      e.shape = saved;
    }
    index(self);
  }

  // How far a path's free ends may be apart to be closed: kSnapShare of the path's ink's size,
  // at least kSnapPixels and at most kLoopMostPixels.
  double loopReach(const std::vector<std::pair<size_t, bool>>& path) const {
    double x0 = kInfinity, y0 = kInfinity, x1 = -kInfinity, y1 = -kInfinity;
    for (const auto& step : path)
      for (const Points& piece : entries[step.first]->reading.ink)
        for (const Vec2& q : piece)
          x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x),
          y1 = std::max(y1, q.y);
    const double size = x1 >= x0 ? std::hypot(x1 - x0, y1 - y0) : 0.0;
    return std::clamp(kSnapShare * size, kSnapPixels, kLoopMostPixels);
  }

  // --- a closed four-sided path tidied as a whole

  // A line of a four-sided loop: its stroke, its place there, and the side it lies on.
  struct SidePiece {
    size_t stroke, primitive, side;
  };

  // The number of sides of the path through `self` when it is a loop of lines, each side one line
  // or lines carrying straight on from each other (0 when it is not): its pieces and each side's
  // first corner. Nothing may rest on a side but the end of another piece of that side (a side
  // finished in a second stroke), which the side's lines carry along as they move.
  size_t loopOf(size_t self, std::vector<SidePiece>& pieces, std::vector<Vec2>& corner) const {
    pieces.clear();
    corner.clear();
    std::optional<Fitted> first, last;
    size_t side = 0;
    for (const auto& [s, backwards] : pathOf(self)) {
      const Entry& e = *entries[s];
      const size_t m = e.count();
      for (size_t i = 0; i < m; ++i) {
        const size_t k = backwards ? m - 1 - i : i;
        if (e.shape.primitives[k].kind != Kind::Line) return 0;
        const Fitted p = backwards ? reversed(e.shape.primitives[k]) : e.shape.primitives[k];
        if (last) {
          if (distance(last->end, p.start) > kSameJoint) return 0;
          if (!continuesLine(*last, p)) ++side;
        }
        if (!last || pieces.back().side != side) corner.push_back(p.start);
        pieces.push_back({s, k, side});
        if (!first) first = p;
        last = p;
      }
    }
    if (!last || distance(last->end, first->start) > kSameJoint) return 0;
    // A loop begun partway along a side: its last side and its first are one.
    if (side > 0 && continuesLine(*last, *first)) {
      for (SidePiece& piece : pieces) piece.side %= side;
      corner[0] = corner.back();  // the side through the start begins at the last corner
      corner.pop_back();
      --side;
    }
    const size_t sides = side + 1;
    if (sides < 3) return 0;
    for (const SidePiece& piece : pieces) {
      for (const Vec2& pin : entries[piece.stroke]->pins[piece.primitive]) {
        const bool ofTheSide = std::any_of(pieces.begin(), pieces.end(), [&](const SidePiece& o) {
          const Fitted& line = entries[o.stroke]->shape.primitives[o.primitive];
          return o.side == piece.side &&
                 std::min(distance(line.start, pin), distance(line.end, pin)) <= kSameJoint;
        });
        if (!ofTheSide) return 0;
      }
    }
    return sides;
  }

  // A loop of four sides whose opposite sides lie within kQuadDegrees of parallel becomes the
  // nearest parallelogram; one whose corners are then within kQuadSquareDegrees of square a
  // rectangle (a square when its sides are within kEqualLengthShare), else one whose diagonals
  // are within kRhombusDegrees of square a rhombus; and one whose side (a rhombus: diagonal)
  // lies within kAxisDegrees of an axis is turned onto it. Refused when a corner would move
  // farther than kQuadMoveShare of the loop's size.
  void tidyQuad(size_t self, Record& record) {
    std::vector<SidePiece> pieces;
    std::vector<Vec2> v;
    // The document's grid has placed the corners where the person aimed them.
    if (!options.parallel || options.grid || loopOf(self, pieces, v) != 4) return;
    auto within = [](Vec2 a, Vec2 b, double degrees) {
      return std::abs(std::atan2(cross(a, b), dot(a, b))) <= degrees * kPi / 180;
    };
    if (!within(v[1] - v[0], v[2] - v[3], kQuadDegrees) ||
        !within(v[2] - v[1], v[3] - v[0], kQuadDegrees))
      return;
    // The nearest parallelogram: its diagonals bisect each other.
    const Vec2 e = 0.25 * (v[0] + v[2] - v[1] - v[3]);
    const Vec2 c = 0.25 * (v[0] + v[1] + v[2] + v[3]);
    Vec2 a = (v[1] + e) - (v[0] - e), b = (v[3] + e) - (v[0] - e);
    const double turn = cross(a, b) > 0 ? 1 : -1;
    auto turned = [turn](Vec2 d) { return Vec2{-turn * d.y, turn * d.x}; };
    // d made exactly horizontal or vertical when it is within kAxisDegrees of it, and `other`
    // turned as much.
    auto onAxis = [this](Vec2& d, Vec2* other = nullptr) {
      if (!options.axis) return false;
      const double angle = std::atan2(d.y, d.x), quarter = std::round(angle / (kPi / 2));
      if (std::abs(angle - quarter * kPi / 2) > kAxisDegrees * kPi / 180) return false;
      const double n = std::hypot(d.x, d.y);
      const int q = int(std::lround(quarter)) & 3;
      d = q == 0 ? Vec2{n, 0} : q == 1 ? Vec2{0, n} : q == 2 ? Vec2{-n, 0} : Vec2{0, -n};
      if (other) {
        const double by = quarter * kPi / 2 - angle, cs = std::cos(by), sn = std::sin(by);
        *other = {cs * other->x - sn * other->y, sn * other->x + cs * other->y};
      }
      return true;
    };
    std::vector<Vec2> w(4);
    const Vec2 p = (v[2] - e) - (v[0] - e), q = (v[3] + e) - (v[1] + e);
    if (options.perpendicular && within(turned(a), b, kQuadSquareDegrees)) {
      // A rectangle about the same centre, its sides turned square about their mean direction.
      double la = std::hypot(a.x, a.y), lb = std::hypot(b.x, b.y);
      if (options.equal && std::abs(la - lb) <= kEqualLengthShare * std::max(la, lb))
        la = lb = 0.5 * (la + lb);
      a = la * unit((1 / std::hypot(a.x, a.y)) * a + (-1 / std::hypot(b.x, b.y)) * turned(b));
      onAxis(a);
      b = (lb / la) * turned(a);
    } else if (options.symmetry && within(turned(p), q, kRhombusDegrees)) {
      // A rhombus: its diagonals square about their mean direction, each keeping its length.
      const double lp = std::hypot(p.x, p.y), lq = std::hypot(q.x, q.y);
      Vec2 dp = lp * unit((1 / lp) * p + (-1 / lq) * turned(q));
      onAxis(dp);
      const Vec2 dq = (lq / lp) * turned(dp);
      w[0] = c - 0.5 * dp, w[2] = c + 0.5 * dp, w[1] = c - 0.5 * dq, w[3] = c + 0.5 * dq;
      placeLoop(self, record, pieces, v, w);
      return;
    } else if (!onAxis(a, &b)) {
      onAxis(b, &a);
    }
    w[0] = c - 0.5 * (a + b);
    w[1] = w[0] + a;
    w[3] = w[0] + b;
    w[2] = w[3] + a;
    placeLoop(self, record, pieces, v, w);
  }

  // A triangle two of whose sides are within kEqualLengthShare of each other's length is made
  // isosceles: their common corner goes to the nearest point that is as far from both ends of the
  // third side (its perpendicular bisector), the nearest pair where two are.
  void tidyTriangle(size_t self, Record& record) {
    std::vector<SidePiece> pieces;
    std::vector<Vec2> v;
    if (!options.symmetry || options.grid || loopOf(self, pieces, v) != 3) return;
    std::optional<size_t> apex;
    double nearest = kInfinity;
    for (size_t i = 0; i < 3; ++i) {
      // Corner i joins the sides from corner i - 1 and to corner i + 1.
      const double a = distance(v[i], v[(i + 2) % 3]), b = distance(v[i], v[(i + 1) % 3]);
      const double off = std::abs(a - b);
      if (off <= kEqualLengthShare * std::max(a, b) && off < nearest) apex = i, nearest = off;
    }
    if (!apex || nearest == 0) return;
    const Vec2 p = v[(*apex + 2) % 3], q = v[(*apex + 1) % 3];
    const Vec2 mid = 0.5 * (p + q), d = unit(q - p);
    std::vector<Vec2> w = v;
    w[*apex] = v[*apex] - dot(v[*apex] - mid, d) * d;
    placeLoop(self, record, pieces, v, w);
  }
  // The loop's corners v moved to w, and every line on its sides with them; the strokes changed
  // are kept for undo and listed again. Refused when a corner would move farther than
  // kQuadMoveShare of the loop's size (the longest distance between its corners).
  void placeLoop(size_t self, Record& record, const std::vector<SidePiece>& pieces,
                 const std::vector<Vec2>& v, const std::vector<Vec2>& w) {
    const size_t n = v.size();
    double size = 0;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j) size = std::max(size, distance(v[i], v[j]));
    for (size_t i = 0; i < n; ++i)
      if (!(distance(v[i], w[i]) <= kQuadMoveShare * size)) return;
    // A point on side i goes to the same share along the side as moved; a corner exactly to its
    // new place, so that the sides still meet with the very same coordinates.
    auto place = [&](Vec2 x, size_t i) {
      const size_t j = (i + 1) % n;
      if (distance(x, v[i]) <= kSameJoint) return w[i];
      if (distance(x, v[j]) <= kSameJoint) return w[j];
      const Vec2 d = v[j] - v[i];
      return w[i] + (dot(x - v[i], d) / dot(d, d)) * (w[j] - w[i]);
    };
    std::vector<size_t> strokes;
    for (const SidePiece& piece : pieces) {
      if (piece.stroke != self) touch(record, piece.stroke, true);
      Fitted& line = entries[piece.stroke]->shape.primitives[piece.primitive];
      line.start = place(line.start, piece.side);
      line.end = place(line.end, piece.side);
      for (Vec2& pin : entries[piece.stroke]->pins[piece.primitive]) pin = place(pin, piece.side);
      strokes.push_back(piece.stroke);
    }
    std::sort(strokes.begin(), strokes.end());
    strokes.erase(std::unique(strokes.begin(), strokes.end()), strokes.end());
    for (size_t s : strokes) {
      unindex(s);
      index(s);
    }
  }

  zek::Strokes paths() const {
    zek::Strokes out;
    std::vector<bool> drawn(entries.size(), false);
    for (size_t s = 0; s < entries.size(); ++s) {
      if (drawn[s]) continue;
      if (!entries[s] || entries[s]->shape.primitives.empty()) {
        out.emplace_back();
        continue;
      }
      const std::vector<std::pair<size_t, bool>> path = pathOf(s);
      for (const auto& step : path) drawn[step.first] = true;
      out.push_back(valueOf(pathShape(path)));
    }
    return out;
  }

  const Fit& add(Reading reading) {
    Entry e;
    e.reach = snapReach(reading);
    // The shape as recognised is drawn from here on; the reading keeps the ink that guides refits.
    e.shape = std::move(reading.shape);
    e.reading = std::move(reading);
    Record record;
    if (options.snap && options.merge && isOpen(e)) {
      mergeRetraces(e, false, record);
      mergeRetraces(e, true, record);
    }
    const size_t m = e.count();
    e.pins.assign(m, {});
    e.axis.assign(m, false);
    e.open = isOpen(e);
    if (options.axis) tidyAxes(e);
    Target t[2];
    if (options.snap && e.open) {
      t[0] = findTarget(e, false, Target{});
      t[1] = findTarget(e, true, t[0]);
      if (t[1].own && t[0].kind == Target::None) closeOnItself(e, t);
      for (Target& target : t) crossedCorner(target);
      if (options.tangent)
        for (bool atEnd : {false, true})
          if (m > 1 || t[!atEnd].kind == Target::None) touchCircle(e, atEnd, t[atEnd]);
      if (m == 1 && t[0].kind != Target::None && t[1].kind != Target::None) {
        if (!moveBothEnds(e, t[0], t[1])) t[0] = t[1] = Target{};
      } else {
        for (bool atEnd : {false, true})
          if (t[atEnd].kind != Target::None && !moveEnd(e, atEnd, t[atEnd])) t[atEnd] = Target{};
      }
      for (bool atEnd : {false, true})
        if (t[atEnd].kind != Target::None) recordJunction(e, atEnd, t[atEnd], record);
    }
    if (options.metLines && options.snap && e.open) tidyMetLines(e, t);
    if ((options.parallel || options.perpendicular) && options.snap && e.open) tidyNearLines(e);
    if (options.grid) snapToGrid(e, t);
    if (options.concentric) tidyCircles(e);
    if (m == 0) {
      // All of it was a line drawn again: what it did to earlier strokes is undone with it.
      entries.push_back(nullptr);
      noteChanged(record);
      if (!record.before.empty()) history.emplace_back(entries.size() - 1, std::move(record));
      return kNoShape;
    }
    entries.push_back(std::make_unique<Entry>(std::move(e)));
    const size_t self = entries.size() - 1;
    index(self);
    if (options.snap) pullEarlierEnds(self, record);
    if (options.snap && options.merge) closeLoop(self, record);
    tidyQuad(self, record);
    tidyTriangle(self, record);
    noteChanged(record);
    if (!record.before.empty()) history.emplace_back(self, std::move(record));
    return entries.back()->shape;
  }

  void noteChanged(const Record& record) {
    changed.clear();
    for (const Before& b : record.before) changed.push_back(b.stroke);
    std::sort(changed.begin(), changed.end());
  }

  bool undo() {
    changed.clear();
    if (entries.empty()) return false;
    unindex(entries.size() - 1);
    entries.pop_back();
    if (history.empty() || history.back().first != entries.size()) return true;
    Record record = std::move(history.back().second);
    history.pop_back();
    noteChanged(record);
    for (auto it = record.before.rbegin(); it != record.before.rend(); ++it) {
      Entry& e = *entries[it->stroke];
      unindex(it->stroke);
      e.held[0] = it->held[0];
      e.held[1] = it->held[1];
      e.joined[0] = it->joined[0];
      e.joined[1] = it->joined[1];
      e.pins = std::move(it->pins);
      if (it->shape) e.shape = std::move(*it->shape);
      index(it->stroke);
    }
    return true;
  }

  void forgetFirst(size_t count) {
    changed.clear();
    count = std::min(count, entries.size());
    if (count == 0) return;
    // The grids' keys hold stroke numbers, which all move down by `count`.
    for (size_t s = 0; s < entries.size(); ++s) unindex(s);
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count));
    // A path that ran into the strokes that went ends where they were.
    auto moveDown = [count](EndRef& end) {
      if (!end.any()) return;
      if (end.stroke < count)
        end = EndRef{};
      else
        end.stroke -= count;
    };
    for (size_t s = 0; s < entries.size(); ++s) {
      if (entries[s])
        for (EndRef& end : entries[s]->joined) moveDown(end);
      index(s);
    }
    // Undo never goes back past the strokes that stay, nor brings a forgotten one back.
    std::vector<std::pair<size_t, Record>> kept;
    for (auto& [stroke, record] : history) {
      if (stroke < count) continue;
      Record moved;
      for (Before& b : record.before) {
        if (b.stroke < count) continue;
        b.stroke -= count;
        for (EndRef& end : b.joined) moveDown(end);
        moved.before.push_back(std::move(b));
      }
      kept.emplace_back(stroke - count, std::move(moved));
    }
    history = std::move(kept);
  }
};

Drawing::Drawing(SnapOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
}
Drawing::~Drawing() = default;
Drawing::Drawing(Drawing&&) noexcept = default;
Drawing& Drawing::operator=(Drawing&&) noexcept = default;

zek::Stroke Drawing::add(const Stroke& stroke) {
  return valueOf(impl_->add(readStroke(stroke)));
}

zek::Stroke Drawing::add(Reading reading) {
  return valueOf(impl_->add(std::move(reading)));
}

bool Drawing::undo() {
  return impl_->undo();
}

void Drawing::forgetFirst(size_t count) {
  impl_->forgetFirst(count);
}

const std::vector<size_t>& Drawing::changed() const {
  return impl_->changed;
}

void Drawing::setOptions(SnapOptions options) {
  impl_->options = options;
}

const SnapOptions& Drawing::options() const {
  return impl_->options;
}

size_t Drawing::size() const {
  return impl_->entries.size();
}

zek::Stroke Drawing::shape(size_t stroke) const {
  return valueOf(impl_->entries[stroke] ? impl_->entries[stroke]->shape : kNoShape);
}

zek::Strokes Drawing::paths() const {
  return impl_->paths();
}

zek::Strokes Drawing::shapes() const {
  zek::Strokes out;
  out.reserve(impl_->entries.size());
  for (const auto& e : impl_->entries) out.push_back(valueOf(e ? e->shape : kNoShape));
  return out;
}

}  // namespace recognise
