// Strokes fitted into a drawing: a table of two- and three-stroke drawings (corners, T junctions,
// closing, overshoots, gaps, strokes too far apart, lines near and far from the axes), each judged
// on what the plug-in draws (the sketch through dravpeer's mapping, the plug-in's reader and conic
// conversion) and on the kinds staying as recognised; then undo, the far corners of the plane, and
// pen strokes through the recogniser.
#include "Drawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "Ink.h"
#include "PluginDrawing.h"
#include "PrimitiveGeometry.h"
#include "Refit.h"
#include "ShapeWriter.h"

namespace {

using recognise::Drawing;
using recognise::Fit;
using recognise::Fitted;
using recognise::Kind;
using recognise::Reading;
using recognise::SnapOptions;
using recognise::Vec2;

constexpr double kPi = 3.141592653589793;
// "Well under a pixel": a junction on the plug-in's drawn path, in sketch pixels. The plug-in's
// quarter cubics stray 2.73e-4 of a radius from the conic, 0.05 px at the radii drawn here.
constexpr double kOnDrawnPath = 0.1;
// Points per drawn cubic when the path is measured: chords stray under 1e-5 of a radius.
constexpr int kFineSteps = 256;

// --- readings as the recogniser gives them: a shape and, per primitive, the ink it told

// Ink along the points, with a hand's wobble of up to a third of a pixel across it.
std::vector<Vec2> wobbly(const std::vector<Vec2>& ideal) {
  std::vector<Vec2> ink;
  for (size_t i = 0; i < ideal.size(); ++i) {
    const Vec2 a = ideal[i > 0 ? i - 1 : i], b = ideal[i + 1 < ideal.size() ? i + 1 : i];
    const double dx = b.x - a.x, dy = b.y - a.y, n = std::hypot(dx, dy);
    const double w = 0.3 * std::sin(0.7 * double(i));
    ink.push_back(n > 0 ? Vec2{ideal[i].x - w * dy / n, ideal[i].y + w * dx / n} : ideal[i]);
  }
  return ink;
}

Fitted line(Vec2 a, Vec2 b) {
  Fitted p;
  p.kind = Kind::Line;
  p.start = a;
  p.end = b;
  return p;
}

// A circular arc from pixel angle a0 turning by `sweep` (positive: from x towards y).
Fitted arc(Vec2 c, double r, double a0, double sweep) {
  Fitted p;
  p.kind = Kind::CircularArc;
  p.center = c;
  p.radius = r;
  p.mirrored = sweep < 0;
  p.startAngle = p.mirrored ? -a0 : a0;
  p.endAngle = p.startAngle + std::abs(sweep);
  return p;
}

// An elliptic arc of semi-axes a (along `tilt`) and b, between frame angles.
Fitted ellipticArc(Vec2 c, double a, double b, double tilt, double from, double to) {
  Fitted p;
  p.kind = Kind::EllipticArc;
  p.center = c;
  p.majorRadius = a;
  p.minorRadius = b;
  p.tilt = tilt;
  p.startAngle = from;
  p.endAngle = to;
  return p;
}

Fitted curve(std::vector<Vec2> controls) {
  Fitted p;
  p.kind = Kind::OpenCurve;
  p.controlPoints = std::move(controls);
  return p;
}

std::vector<Vec2> along(const Fitted& p) {
  std::vector<Vec2> points;
  if (p.kind == Kind::Line) {
    // A pen sample every 2 px, and no more than a pen records in one stroke.
    const double length = std::hypot(p.end.x - p.start.x, p.end.y - p.start.y);
    const int n = std::clamp(int(length / 2), 2, 400);
    for (int i = 0; i <= n; ++i)
      points.push_back(
          {p.start.x + (p.end.x - p.start.x) * i / n, p.start.y + (p.end.y - p.start.y) * i / n});
    return points;
  }
  return recognise::outline(p);
}

// One stroke of the given primitives, meeting end to start as the recogniser makes them.
Reading reading(std::vector<Fitted> primitives, bool closed = false) {
  Reading r;
  for (const Fitted& p : primitives) r.ink.push_back(wobbly(along(p)));
  r.shape.primitives = std::move(primitives);
  r.closed = closed;
  return r;
}

// --- what the plug-in draws

using Path = std::vector<std::vector<Vec2>>;  // per primitive

double pathDistance(Vec2 q, const Path& path) {
  double best = std::numeric_limits<double>::infinity();
  for (const auto& piece : path)
    if (!piece.empty()) best = std::min(best, recognise::distanceToPolyline(q, piece));
  return best;
}

Vec2 drawnEnd(const Path& path, bool atEnd) {
  return atEnd ? path.back().back() : path.front().front();
}

double gap(Vec2 a, Vec2 b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

bool same(Vec2 a, Vec2 b) {
  return a.x == b.x && a.y == b.y;
}

// The drawing's values read back as fitted primitives, so that the recogniser's own geometry can
// measure them.
Fit fit(const zek::Stroke& shape) {
  Fit out;
  for (const zek::Primitive& value : shape.primitives) {
    Fitted p;
    p.kind = recognise::kindOf(value);
    auto frame = [&p](const zek::Matrix4& m) {
      p.tilt = std::atan2(m[1][0], m[0][0]);
      p.mirrored = m[2][2] < 0;
    };
    if (const auto* l = std::get_if<zek::Line>(&value)) {
      p.start = {l->start.x, l->start.y};
      p.end = {l->end.x, l->end.y};
    } else if (const auto* c = std::get_if<zek::Circle>(&value)) {
      p.center = {c->center.x, c->center.y};
      p.radius = c->radius;
      p.startAngle = c->start;
      p.endAngle = c->end;
      frame(c->posture);
    } else if (const auto* e = std::get_if<zek::Ellipse>(&value)) {
      p.center = {e->center.x, e->center.y};
      p.majorRadius = e->majorRadius;
      p.minorRadius = e->minorRadius;
      p.startAngle = e->start;
      p.endAngle = e->end;
      frame(e->posture);
    } else {
      for (const zek::Point& q : std::get<zek::FreeCurve>(value).controlPoints)
        p.controlPoints.push_back({q.x, q.y});
    }
    out.primitives.push_back(std::move(p));
  }
  return out;
}

std::vector<Fit> fits(const zek::Strokes& shapes) {
  std::vector<Fit> out;
  for (const zek::Stroke& s : shapes) out.push_back(fit(s));
  return out;
}

std::string kinds(const Fit& s) {
  std::string out;
  for (const Fitted& p : s.primitives)
    out += std::string(zek::elementName(recognise::valueOf(p))) + " ";
  return out;
}

// --- the table

enum class Meets {
  Corner,  // the end lies on an end of the other stroke's primitives
  OnPath,  // the end lies on the other stroke's drawn path
  Apart,   // the end is exactly where it was recognised
  Free,    // the end was not snapped: it moved by at most kFreeEndMove in its stroke's refit
};

struct Junction {
  size_t stroke;
  bool atEnd;
  Meets meets;
  size_t other;
};

enum Tidy { kNoTidying, kDefaults };

struct Case {
  const char* what;
  std::vector<Reading> strokes;
  std::vector<Junction> junctions;
  Tidy tidy;
};

Vec2 recognisedEnd(const Reading& r, bool atEnd) {
  return recognise::endOf(atEnd ? r.shape.primitives.back() : r.shape.primitives.front(), atEnd);
}

const std::vector<Case>& cases() {
  // Lines at 17 and 56 degrees stay clear of the axes, so that only the snaps move them.
  static const std::vector<Case> table = {
      {"corner: an end near another's end becomes that end",
       {reading({line({100, 100}, {200, 130})}), reading({line({205, 136}, {260, 220})})},
       {{1, false, Meets::Corner, 0}, {1, true, Meets::Free, 0}},
       kNoTidying},
      {"T junction across a gap",
       {reading({line({100, 100}, {300, 160})}), reading({line({196, 143}, {230, 240})})},
       {{1, false, Meets::OnPath, 0}, {0, false, Meets::Apart, 1}},
       kNoTidying},
      {"T junction from an overshoot",
       {reading({line({100, 100}, {300, 160})}), reading({line({193, 122}, {230, 240})})},
       {{1, false, Meets::OnPath, 0}},
       kNoTidying},
      {"a stroke whose ends meet closes",
       {reading({line({100, 100}, {200, 120}), line({200, 120}, {140, 190}),
                 line({140, 190}, {104, 108})})},
       {{0, true, Meets::Corner, 0}},
       kNoTidying},
      {"a pair too far apart to snap",
       {reading({line({100, 100}, {200, 130})}), reading({line({240, 150}, {300, 240})})},
       {{1, false, Meets::Apart, 0}, {1, true, Meets::Apart, 0}, {0, true, Meets::Apart, 1}},
       kDefaults},
      {"the end wins over the primitive",
       {reading({line({100, 100}, {200, 130})}), reading({line({196, 137}, {240, 230})})},
       {{1, false, Meets::Corner, 0}, {1, true, Meets::Free, 0}},
       kNoTidying},
      {"H: a bar between two stems, tidied onto the axes",
       {reading({line({100, 100}, {103, 220})}), reading({line({200, 98}, {198, 222})}),
        reading({line({108, 161}, {193, 165})})},
       {{2, false, Meets::OnPath, 0}, {2, true, Meets::OnPath, 1}},
       kDefaults},
      {"a stem drawn before its bar is drawn onto it",
       {reading({line({196, 143}, {230, 240})}), reading({line({100, 100}, {300, 160})})},
       {{0, false, Meets::OnPath, 1}},
       kNoTidying},
      {"P: a bowl from the top of its stem back onto it",
       {reading({line({100, 100}, {100, 260})}),
        reading({arc({104, 146}, 40, -kPi / 2 - 0.1, kPi + 0.1)})},
       {{1, false, Meets::Corner, 0}, {1, true, Meets::OnPath, 0}},
       kDefaults},
      {"a line onto a circle's side, and a corner with an elliptic arc",
       {reading({arc({300, 300}, 80, 0, 4.5)}), reading({line({140, 250}, {213, 285})}),
        reading({ellipticArc({434, 305}, 50, 25, 0, kPi / 2, kPi)})},
       {{1, true, Meets::OnPath, 0},
        {2, true, Meets::Corner, 0},
        {1, false, Meets::Free, 0},
        {2, false, Meets::Free, 0}},
       kNoTidying},
      {"an arc refitted through a corner, its other end held within a pixel",
       {reading({line({100, 100}, {300, 160})}), reading({arc({300, 240}, 72, -kPi / 2, 2.0)})},
       {{1, false, Meets::Corner, 0}, {1, true, Meets::Free, 0}},
       kNoTidying},
      {"a free curve's end onto a line",
       {reading({line({100, 100}, {300, 160})}), reading({curve({{205, 140},
                                                                 {215, 170},
                                                                 {185, 200},
                                                                 {215, 220},
                                                                 {215, 220},
                                                                 {245, 240},
                                                                 {240, 255},
                                                                 {260, 265}})})},
       {{1, false, Meets::OnPath, 0}},
       kNoTidying},
      {"a V whose first end snaps: its two lines still meet",
       {reading({line({100, 100}, {300, 160})}),
        reading({line({196, 143}, {240, 260}), line({240, 260}, {330, 190})})},
       {{1, false, Meets::OnPath, 0}},
       kNoTidying},
  };
  return table;
}

SnapOptions optionsFor(Tidy tidy) {
  SnapOptions options;
  if (tidy == kNoTidying)
    options.axis = options.metLines = options.concentric = options.parallel =
        options.perpendicular = options.equal = options.symmetry = options.tangent = false;
  return options;
}

TEST(DrawingTable, JunctionsAreDrawnMeetingAndKindsStay) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    Drawing drawing(optionsFor(c.tidy));
    for (const Reading& r : c.strokes) drawing.add(r);
    ASSERT_EQ(drawing.size(), c.strokes.size());
    const zek::Strokes values = drawing.shapes();
    const std::vector<Fit> shapes = fits(values);
    const auto drawn = recognise::drawnByPlugin(values, kFineSteps);
    ASSERT_EQ(drawn.size(), shapes.size());
    for (size_t i = 0; i < shapes.size(); ++i) {
      EXPECT_EQ(kinds(shapes[i]), kinds(c.strokes[i].shape)) << "stroke " << i;
      // No snap moves an end farther than its stroke's reach.
      for (bool atEnd : {false, true}) {
        const Vec2 was = recognisedEnd(c.strokes[i], atEnd);
        const Vec2 now = recognise::endOf(
            atEnd ? shapes[i].primitives.back() : shapes[i].primitives.front(), atEnd);
        EXPECT_LE(gap(was, now), recognise::snapReach(c.strokes[i]) + 1e-9) << "stroke " << i;
      }
      // A free curve stays as smooth where its cubics meet as it was recognised.
      for (size_t k = 0; k < shapes[i].primitives.size(); ++k) {
        const auto& was = c.strokes[i].shape.primitives[k].controlPoints;
        const auto& now = shapes[i].primitives[k].controlPoints;
        for (size_t a = 4; a + 1 < was.size(); a += 4) {
          const double before = recognise::cross(was[a - 1] - was[a - 2], was[a + 1] - was[a]);
          const double after = recognise::cross(now[a - 1] - now[a - 2], now[a + 1] - now[a]);
          EXPECT_NEAR(after, before, 1e-9) << "stroke " << i << " anchor " << a;
        }
      }
      // Neighbouring primitives of a stroke meet: lines with the very same coordinates.
      const auto& ps = shapes[i].primitives;
      for (size_t k = 1; k < ps.size(); ++k) {
        EXPECT_LE(gap(recognise::endPoint(ps[k - 1]), recognise::startPoint(ps[k])), 1e-9);
        if (ps[k - 1].kind == Kind::Line && ps[k].kind == Kind::Line) {
          EXPECT_TRUE(same(ps[k - 1].end, ps[k].start)) << "stroke " << i << " joint " << k;
        }
      }
    }
    for (const Junction& j : c.junctions) {
      SCOPED_TRACE("stroke " + std::to_string(j.stroke) + (j.atEnd ? " end" : " start"));
      const Vec2 end = drawnEnd(drawn[j.stroke], j.atEnd);
      const Fitted& mine =
          j.atEnd ? shapes[j.stroke].primitives.back() : shapes[j.stroke].primitives.front();
      switch (j.meets) {
        case Meets::Apart:
          EXPECT_TRUE(
              same(recognise::endOf(mine, j.atEnd), recognisedEnd(c.strokes[j.stroke], j.atEnd)));
          break;
        case Meets::Free:
          EXPECT_LE(
              gap(recognise::endOf(mine, j.atEnd), recognisedEnd(c.strokes[j.stroke], j.atEnd)),
              recognise::kFreeEndMove + 1e-9);
          EXPECT_GT(pathDistance(end, drawn[j.other]), 1.0);
          break;
        case Meets::Corner: {
          if (j.other == j.stroke) {  // closed: its end is its start
            EXPECT_TRUE(same(recognise::endOf(mine, true),
                             recognise::startPoint(shapes[j.stroke].primitives.front())));
            break;
          }
          double nearest = std::numeric_limits<double>::infinity();
          bool written = false;
          for (const Fitted& p : shapes[j.other].primitives)
            for (bool e : {false, true}) {
              nearest = std::min(nearest, gap(end, recognise::endOf(p, e)));
              written = written || (mine.kind == Kind::Line && p.kind == Kind::Line &&
                                    same(recognise::endOf(mine, j.atEnd), recognise::endOf(p, e)));
            }
          EXPECT_LE(nearest, kOnDrawnPath);
          // Ends that meet are written with the same coordinates.
          if (mine.kind == Kind::Line && shapes[j.other].primitives.front().kind == Kind::Line) {
            EXPECT_TRUE(written);
          }
          [[fallthrough]];
        }
        case Meets::OnPath:
          EXPECT_LE(pathDistance(end, drawn[j.other]), kOnDrawnPath);
          break;
      }
    }
  }
}

// The tidying rules, each on its own switch: made exact where the line was a few degrees off,
// left alone where it was clearly slanted, or where the rule is off.
TEST(DrawingTidy, LinesNearTheAxesBecomeExactAndOthersStay) {
  struct Row {
    const char* what;
    Vec2 a, b;
    bool axis;
    bool exact;
  } rows[] = {
      {"5 degrees off horizontal", {100, 100}, {300, 117.5}, true, true},
      {"7 degrees off vertical", {100, 100}, {112.3, 200}, true, true},
      {"12 degrees: left slanted", {100, 100}, {300, 142.5}, true, false},
      {"5 degrees with the rule off", {100, 100}, {300, 117.5}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SnapOptions options;
    options.axis = row.axis;
    Drawing drawing(options);
    const Fitted p = fit(drawing.add(reading({line(row.a, row.b)}))).primitives.at(0);
    ASSERT_EQ(p.kind, Kind::Line);
    const bool exact = p.start.x == p.end.x || p.start.y == p.end.y;
    EXPECT_EQ(exact, row.exact);
    if (!row.exact) {
      EXPECT_TRUE(same(p.start, row.a) && same(p.end, row.b));
    }
  }
}

// A near-vertical stroke whose foot ends 12 px beside the bar's end: the corner is where the two
// lines cross, each end carried along its own line, so neither turns off its axis nor off its ink;
// where the crossing is beyond the bar's reach, the stroke's own end goes to the bar's end.
TEST(DrawingTidy, ACornerIsWhereTheTwoLinesCrossWhenBothEndsReachIt) {
  struct Row {
    double barLength;
    bool crossing;
  } rows[] = {{200, true}, {40, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.barLength);
    SnapOptions options;
    options.metLines = false;
    Drawing drawing(options);
    drawing.add(reading({line({300 - row.barLength, 200}, {300, 200})}));
    const Fitted p = fit(drawing.add(reading({line({310, 60}, {313, 195})}))).primitives.at(0);
    const Fitted bar = fit(drawing.shape(0)).primitives[0];
    EXPECT_TRUE(same(p.end, bar.end));
    EXPECT_EQ(bar.start.y, bar.end.y);
    EXPECT_EQ(p.start.x == p.end.x, row.crossing);
    if (row.crossing) {
      EXPECT_NEAR(p.end.x, 311.5, 1.0);
    } else {
      EXPECT_LT(recognise::distance(p.end, {300, 200}), 0.1);
      EXPECT_LT(recognise::distance(p.start, {310, 60}), 3.0);
    }
  }
}

TEST(DrawingTidy, ALineMeetingAnotherNearlySquareIsMadeSquare) {
  for (bool rule : {true, false}) {
    SnapOptions options;
    options.axis = false;
    options.metLines = rule;
    Drawing drawing(options);
    drawing.add(reading({line({100, 100}, {300, 160})}));
    // 86 degrees to the first line (at 16.7), its start 5 px past it.
    const Fitted p =
        fit(drawing.add(reading({line({198.9, 134.9}, {176.9, 232.4})}))).primitives.at(0);
    const Vec2 u = recognise::unit(p.end - p.start), v = recognise::unit(Vec2{200, 60});
    if (rule) {
      EXPECT_NEAR(recognise::dot(u, v), 0.0, 1e-12);
    } else {
      EXPECT_GT(std::abs(recognise::dot(u, v)), 0.03);
    }
  }
}

// Lines that do not meet: made parallel or square to a line near them, not to one across the
// page, and not with the rules off.
TEST(DrawingTidy, LinesNearEachOtherAreMadeParallelOrSquareAndFarOnesStay) {
  const Fitted rail = line({100, 100}, {300, 160});  // 16.7 degrees, off the axes
  struct Row {
    const char* what;
    Fitted other;
    double expectedSine;  // of the angle to the rail; -1: left as drawn
  } rows[] = {
      {"4 degrees from parallel, 30 px away", line({110, 135}, {300, 205}), 0},
      {"1 degree from square, beside its end", line({340, 40}, {312, 140}), 1},
      {"4 degrees from parallel, 400 px away", line({110, 535}, {300, 605}), -1},
      {"12 degrees from parallel", line({110, 135}, {300, 235}), -1},
  };
  for (const Row& row : rows) {
    for (bool rules : {true, false}) {
      SCOPED_TRACE(std::string(row.what) + (rules ? "" : ", rules off"));
      SnapOptions options;
      options.parallel = options.perpendicular = rules;
      Drawing drawing(options);
      drawing.add(reading({rail}));
      const Fitted got = fit(drawing.add(reading({row.other}))).primitives.at(0);
      const double sine = std::abs(recognise::cross(recognise::unit(got.end - got.start),
                                                    recognise::unit(rail.end - rail.start)));
      if (rules && row.expectedSine >= 0) {
        EXPECT_NEAR(sine, row.expectedSine, 1e-12);
      } else {
        EXPECT_TRUE(same(got.start, row.other.start) && same(got.end, row.other.end));
      }
    }
  }
}

// A line ending on a circle nearly along its tangent touches it; one that runs into it steeply, or
// with the rule off, ends where it was snapped.
TEST(DrawingTidy, ALineEndingNearlyAlongACircleTouchesIt) {
  const Vec2 c{300, 300};
  struct Row {
    const char* what;
    Vec2 from, to;
    bool touches;
  } rows[] = {
      {"3 degrees off the tangent at its top, short of it", {100, 185}, {298, 197}, true},
      {"into the circle steeply", {100, 120}, {244, 217}, false},
  };
  for (const Row& row : rows) {
    for (bool rule : {true, false}) {
      SCOPED_TRACE(std::string(row.what) + (rule ? "" : ", rule off"));
      SnapOptions options;
      options.tangent = rule;
      options.axis = false;
      Drawing drawing(options);
      Fitted circle = arc(c, 100, 0, 2 * kPi);
      circle.kind = Kind::Circle;
      drawing.add(reading({circle}, true));
      const Fitted got = fit(drawing.add(reading({line(row.from, row.to)}))).primitives.at(0);
      EXPECT_NEAR(gap(got.end, c), 100, 1e-9);  // snapped onto the circle either way
      // Touching turns the line about its start, which stays put.
      if (row.touches && rule) {
        EXPECT_TRUE(same(got.start, row.from));
      }
      const double cosine = std::abs(
          recognise::dot(recognise::unit(got.end - got.start), recognise::unit(got.end - c)));
      EXPECT_EQ(cosine < 1e-9, row.touches && rule) << cosine;
    }
  }
}

TEST(DrawingTidy, CirclesConcentricAndOfEqualRadiusUnlessTurnedOff) {
  for (bool rule : {true, false}) {
    SnapOptions options;
    options.concentric = rule;
    Drawing drawing(options);
    Fitted outer = arc({300, 300}, 80, 0, 2 * kPi);
    outer.kind = Kind::Circle;
    Fitted inner = arc({303, 298}, 40, 0, 2 * kPi);
    inner.kind = Kind::Circle;
    Fitted twin = arc({500, 300}, 78.5, 0, 2 * kPi);
    twin.kind = Kind::Circle;
    drawing.add(reading({outer}, true));
    const Fitted got = fit(drawing.add(reading({inner}, true))).primitives.at(0);
    const Fitted other = fit(drawing.add(reading({twin}, true))).primitives.at(0);
    EXPECT_EQ(same(got.center, outer.center), rule);
    EXPECT_EQ(other.radius == outer.radius, rule);
    EXPECT_EQ(got.radius, inner.radius);
    // A circle of that radius across the page is alike only by chance.
    Fitted far = arc({1500, 300}, 79, 0, 2 * kPi);
    far.kind = Kind::Circle;
    EXPECT_EQ(fit(drawing.add(reading({far}, true))).primitives.at(0).radius, 79);
  }
}

// Of several earlier radii within the share, the nearest wins, above or below; where they are as
// near, the first drawn.
TEST(DrawingTidy, AnEqualRadiusIsTheNearestAndTheFirstDrawnAmongEquals) {
  struct Row {
    std::vector<double> earlier;
    double radius, expected;
  } rows[] = {{{100, 104, 100}, 102, 100},
              {{104, 100}, 102, 104},
              {{100, 103}, 102, 103},
              {{101, 100, 101}, 100.5, 101},
              {{90, 115}, 102, 102}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.radius);
    Drawing drawing(optionsFor(kNoTidying));
    double x = 0;
    for (double r : row.earlier) {
      Fitted c = arc({x += 120, 300}, r, 0, 2 * kPi);
      c.kind = Kind::Circle;
      drawing.add(reading({c}, true));
    }
    SnapOptions options = optionsFor(kNoTidying);
    options.concentric = true;
    drawing.setOptions(options);
    Fitted c = arc({x + 120, 300}, row.radius, 0, 2 * kPi);
    c.kind = Kind::Circle;
    EXPECT_EQ(fit(drawing.add(reading({c}, true))).primitives.at(0).radius, row.expected);
  }
}

// --- undo

TEST(DrawingUndo, TakesTheLastStrokeBackWithTheSnapsItMade) {
  Drawing drawing(optionsFor(kNoTidying));
  const Reading stem = reading({line({196, 143}, {230, 240})});
  drawing.add(stem);
  const Fit before = fit(drawing.shape(0));
  drawing.add(reading({line({100, 100}, {300, 160})}));
  // The bar drew the stem's start onto itself, and says so ...
  ASSERT_FALSE(same(fit(drawing.shape(0)).primitives[0].start, before.primitives[0].start));
  EXPECT_EQ(drawing.changed(), std::vector<size_t>{0});
  EXPECT_TRUE(drawing.undo());
  ASSERT_EQ(drawing.size(), 1u);
  EXPECT_EQ(drawing.changed(), std::vector<size_t>{0});
  // ... and undo puts it back, free to be snapped again.
  EXPECT_TRUE(same(fit(drawing.shape(0)).primitives[0].start, before.primitives[0].start));
  EXPECT_TRUE(same(fit(drawing.shape(0)).primitives[0].end, before.primitives[0].end));
  const Fit again = fit(drawing.add(reading({line({100, 100}, {300, 160})})));
  EXPECT_FALSE(same(fit(drawing.shape(0)).primitives[0].start, before.primitives[0].start));
  EXPECT_TRUE(drawing.undo());
  EXPECT_TRUE(drawing.undo());
  EXPECT_TRUE(drawing.changed().empty());
  EXPECT_FALSE(drawing.undo());
  EXPECT_EQ(drawing.size(), 0u);
  // Snapping turned off for the next stroke: the bar leaves the stem as it is.
  drawing.add(stem);
  recognise::SnapOptions off = optionsFor(kNoTidying);
  off.snap = false;
  drawing.setOptions(off);
  drawing.add(reading({line({100, 100}, {300, 160})}));
  EXPECT_TRUE(drawing.changed().empty());
  EXPECT_TRUE(same(fit(drawing.shape(0)).primitives[0].start, before.primitives[0].start));
}

// Undo keeps only what a stroke changed of earlier ones; taking every stroke back in turn must
// still retrace the drawing exactly: after each undo it is the drawing of the strokes before.
// Bars and stems drawn short of each other and in either order, and zigzags across them, make
// corners, T junctions, ends pulled onto later strokes and pins on bodies.
TEST(DrawingUndo, TakingEveryStrokeBackRetracesTheDrawing) {
  std::vector<recognise::Stroke> strokes;
  auto pen = [&](Vec2 a, Vec2 b) {
    recognise::Stroke s;
    for (int i = 0; i <= 30; ++i)
      s.push_back({a.x + (b.x - a.x) * i / 30, a.y + (b.y - a.y) * i / 30, 8.0 * i});
    strokes.push_back(s);
  };
  for (int k = 0; k < 4; ++k) {
    const double x = 100 + 90 * k, y = 80 + 70 * k;
    pen({x, y + 6}, {x + 5, y + 200});          // a stem stopping short of the bar to come
    pen({x - 60, y}, {x + 120, y + 3});         // the bar
    pen({x + 123, y + 8}, {x + 126, y + 150});  // a stem from the bar's far end
  }
  for (int k = 0; k < 3; ++k) {
    recognise::Stroke s;
    for (int i = 0; i < 200; ++i)
      s.push_back({60 + i * 2.5, 150.0 + 60 * k + (i % 2 ? 10 : -10), 8.0 * i});
    strokes.push_back(s);
  }
  auto drawn = [](const Drawing& d) { return zek::sketchDocument(d.shapes()); };
  Drawing all;
  for (const recognise::Stroke& s : strokes) all.add(s);
  std::string after = drawn(all);
  for (size_t n = strokes.size(); n-- > 0;) {
    ASSERT_TRUE(all.undo());
    Drawing fresh;
    for (size_t i = 0; i < n; ++i) fresh.add(strokes[i]);
    const std::string before = drawn(fresh);
    ASSERT_EQ(drawn(all), before) << "after taking back stroke " << n;
    // What the undone stroke held or pinned is let go too: drawn again, it meets as before.
    all.add(strokes[n]);
    ASSERT_EQ(drawn(all), after) << "stroke " << n << " drawn again";
    ASSERT_TRUE(all.undo());
    after = before;
  }
  EXPECT_FALSE(all.undo());
}

// Strokes that went to the document leave the drawing; those that stay keep their shapes, meet
// what stays, and undo takes back only what they did.
TEST(DrawingUndo, ForgettingTheFirstStrokesKeepsTheRestAsDrawn) {
  Drawing drawing(optionsFor(kNoTidying));
  drawing.add(reading({line({196, 143}, {230, 240})}));  // a stem, sent below
  drawing.add(reading({line({100, 100}, {300, 160})}));  // the bar it meets
  const Fit bar = fit(drawing.shape(1));
  drawing.forgetFirst(1);
  ASSERT_EQ(drawing.size(), 1u);
  EXPECT_TRUE(drawing.changed().empty());
  EXPECT_TRUE(same(fit(drawing.shape(0)).primitives[0].start, bar.primitives[0].start));
  EXPECT_TRUE(same(fit(drawing.shape(0)).primitives[0].end, bar.primitives[0].end));

  // Another stem still meets the bar ...
  const Fit stem = fit(drawing.add(reading({line({250, 152}, {260, 200})})));
  EXPECT_GT(distance(stem.primitives[0].start, Vec2{250, 152}), 1.0);
  // ... and nothing meets the stem that went.
  const Fitted far = line({400, 244}, {234, 244});
  const Fit free = fit(drawing.add(reading({far})));
  EXPECT_TRUE(same(free.primitives[0].end, far.end));

  EXPECT_TRUE(drawing.undo());
  EXPECT_TRUE(drawing.undo());
  EXPECT_TRUE(same(fit(drawing.shape(0)).primitives[0].start, bar.primitives[0].start));
  EXPECT_TRUE(drawing.undo());
  EXPECT_FALSE(drawing.undo());
}

// --- paths: strokes that meet end to end drawn as one

// The corners of the primitives of a path, in order: each primitive's start and the last end.
std::string written(const zek::Strokes& shapes) {
  std::string text;
  for (const zek::Stroke& s : shapes) zek::appendShape(text, s);
  return text;
}

std::vector<Vec2> corners(const Fit& path) {
  std::vector<Vec2> out;
  for (const Fitted& p : path.primitives) out.push_back(recognise::startPoint(p));
  if (!path.primitives.empty()) out.push_back(recognise::endPoint(path.primitives.back()));
  return out;
}

TEST(DrawingPaths, StrokesThatMeetEndToEndAreOnePathInDrawingOrder) {
  const Vec2 a{100, 100}, b{300, 100}, c{300, 250}, d{100, 250};
  struct Row {
    const char* what;
    std::vector<Reading> strokes;
    std::vector<size_t> lines;  // per path
    bool loop;                  // the first path's last point on its first
  } rows[] = {
      {"a square in four strokes, round in order",
       {reading({line(a, {297, 103})}), reading({line({302, 98}, {303, 247})}),
        reading({line({298, 252}, {103, 249})}), reading({line({97, 247}, {102, 102})})},
       {4},
       true},
      {"its sides drawn each the other way, and out of order",
       {reading({line({297, 103}, a)}), reading({line({103, 249}, {298, 252})}),
        reading({line({303, 247}, {302, 98})}), reading({line({102, 102}, {97, 247})})},
       {4},
       true},
      {"an L and a reversed L",
       {reading({line(a, b), line(b, c)}),
        reading({line({103, 98}, {98, 247}), line(d, {297, 252})})},
       {4},
       true},
      {"a side carried on by the next stroke is one line",
       {reading({line(a, b)}),
        reading({line({302, 101}, {420, 101}), line({420, 101}, {420, 250})})},
       {2},
       false},
      {"two sides that cross near a corner, each run past the other, meet where they cross",
       {reading({line(a, {318, 101})}), reading({line({286, 300}, {284, 84})})},
       {2},
       false},
      {"the same drawn the other way round",
       {reading({line({286, 300}, {284, 84})}), reading({line(a, {318, 101})})},
       {2},
       false},
      {"a corner drawn twice: the second stroke's start back along the first is dropped",
       {reading({line(a, b)}), reading({line({250, 103}, {301, 101}), line({301, 101}, c)})},
       {2},
       false},
      {"a side finished in a second stroke is one line",
       {reading({line(a, {200, 100})}),
        reading({line({180, 102}, {301, 101}), line({301, 101}, c)})},
       {2},
       false},
      {"a line carried on alone: the first line grows, the second stroke is nothing",
       {reading({line(a, {200, 100})}), reading({line({180, 102}, {300, 101})})},
       {1, 0},
       false},
      {"two strokes apart stay two paths",
       {reading({line(a, b)}), reading({line({100, 200}, {300, 200})})},
       {1, 1},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (bool merge : {true, false}) {
      SnapOptions options;
      options.merge = merge;
      Drawing drawing(options);
      for (const Reading& r : row.strokes) drawing.add(r);
      const std::vector<Fit> paths = fits(drawing.paths());
      if (!merge) {
        EXPECT_EQ(written(drawing.paths()), written(drawing.shapes()));
        continue;
      }
      ASSERT_EQ(paths.size(), row.lines.size());
      for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(paths[i].primitives.size(), row.lines[i]);
        // Each primitive starts exactly where the one before it ends.
        const auto& ps = paths[i].primitives;
        for (size_t k = 1; k < ps.size(); ++k)
          EXPECT_TRUE(same(recognise::endPoint(ps[k - 1]), recognise::startPoint(ps[k])));
      }
      const std::vector<Vec2> at = corners(paths[0]);
      EXPECT_EQ(same(at.front(), at.back()), row.loop);
      // The first stroke runs as it was drawn.
      EXPECT_LT(gap(at.front(), recognisedEnd(row.strokes[0], false)), 6.0);
    }
  }
}

TEST(DrawingPaths, UndoSeparatesTheLastStrokeAgainAndSendingCutsThePath) {
  Drawing drawing;
  drawing.add(reading({line({100, 100}, {300, 102})}));
  drawing.add(reading({line({302, 98}, {303, 247})}));
  drawing.add(reading({line({298, 252}, {103, 249})}));
  ASSERT_EQ(drawing.paths().size(), 1u);
  ASSERT_TRUE(drawing.undo());
  ASSERT_EQ(drawing.paths().size(), 1u);
  EXPECT_EQ(fit(drawing.paths()[0]).primitives.size(), 2u);
  drawing.add(reading({line({298, 252}, {103, 249})}));
  drawing.forgetFirst(1);
  const std::vector<Fit> paths = fits(drawing.paths());
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].primitives.size(), 2u);

  // A line carried on by a stroke that is nothing else: undo shortens it again.
  Drawing carried;
  carried.add(reading({line({100, 100}, {200, 100})}));
  carried.add(reading({line({180, 102}, {300, 101})}));
  EXPECT_NEAR(fit(carried.shape(0)).primitives[0].end.x, 300, 1);
  EXPECT_TRUE(fit(carried.shape(1)).primitives.empty());
  ASSERT_TRUE(carried.undo());
  EXPECT_EQ(carried.changed(), std::vector<size_t>{0});
  EXPECT_EQ(fit(carried.shape(0)).primitives[0].end.x, 200);
}

// A four-sided loop, in one stroke or several, tidied as a whole; a trapezoid and a loop with the
// rules off are left as drawn.
TEST(DrawingPaths, AFourSidedLoopBecomesTheBoxDiamondOrSlantedBoxMeant) {
  enum Form { kRectangle, kRhombus, kParallelogram, kAsDrawn };
  struct Row {
    const char* what;
    std::vector<Reading> strokes;
    Form form;
  } rows[] = {
      {"a box in one stroke, its corners 4 degrees off square",
       {reading({line({100, 100}, {300, 108}), line({300, 108}, {296, 250}),
                 line({296, 250}, {104, 243}), line({104, 243}, {100, 100})},
                true)},
       kRectangle},
      {"a diamond in two strokes, opposite sides 15 degrees apart",
       {reading({line({200, 100}, {330, 190}), line({330, 190}, {205, 282})}),
        reading({line({203, 279}, {60, 200}), line({60, 200}, {198, 102})})},
       kRhombus},
      {"a slanted box in four strokes",
       {reading({line({140, 100}, {340, 104})}), reading({line({342, 101}, {300, 220})}),
        reading({line({303, 222}, {95, 217})}), reading({line({97, 219}, {141, 103})})},
       kParallelogram},
      {"a trapezoid: its legs 50 degrees apart",
       {reading({line({150, 100}, {250, 100}), line({250, 100}, {330, 220}),
                 line({330, 220}, {70, 220}), line({70, 220}, {150, 100})},
                true)},
       kAsDrawn},
  };
  auto angle = [](Vec2 a, Vec2 b) {
    return std::atan2(recognise::cross(a, b), recognise::dot(a, b));
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (bool rules : {true, false}) {
      SnapOptions options;
      // Off, with the rules for single lines too, which would square a box side by side.
      options.parallel = options.axis = options.metLines = rules;
      Drawing drawing(options);
      for (const Reading& r : row.strokes) drawing.add(r);
      const std::vector<Fit> paths = fits(drawing.paths());
      ASSERT_EQ(paths.size(), 1u);
      ASSERT_EQ(paths[0].primitives.size(), 4u);
      const std::vector<Vec2> v = corners(paths[0]);
      ASSERT_TRUE(same(v[0], v[4]));
      const Vec2 side[4] = {v[1] - v[0], v[2] - v[1], v[3] - v[2], v[4] - v[3]};
      const bool parallel = std::abs(std::sin(angle(side[0], side[2]))) < 1e-9 &&
                            std::abs(std::sin(angle(side[1], side[3]))) < 1e-9;
      const bool square = std::abs(std::cos(angle(side[0], side[1]))) < 1e-9;
      const bool rhombus = std::abs(recognise::dot(v[2] - v[0], v[3] - v[1])) < 1e-6;
      const Form form = !rules ? kAsDrawn : row.form;
      EXPECT_EQ(parallel, form != kAsDrawn);
      EXPECT_EQ(square, form == kRectangle);
      if (form == kRhombus) {
        EXPECT_TRUE(rhombus);
        // Its diagonals were drawn within a few degrees of the axes: they are on them.
        EXPECT_EQ(v[0].x, v[2].x);
        EXPECT_EQ(v[1].y, v[3].y);
      }
      if (form == kRectangle || form == kParallelogram) {
        EXPECT_EQ(v[0].y, v[1].y);  // its top drawn 2 degrees off horizontal
        EXPECT_EQ(v[2].y, v[3].y);
      }
      // Undo takes the tidying back with the stroke that closed the loop.
      Drawing before(options);
      for (size_t i = 0; i + 1 < row.strokes.size(); ++i) before.add(row.strokes[i]);
      ASSERT_TRUE(drawing.undo());
      EXPECT_EQ(written(drawing.shapes()), written(before.shapes()));
    }
  }
}

// A triangle whose two sides differ by a hair is isosceles; one whose sides plainly differ stays.
TEST(DrawingPaths, ANearlyIsoscelesTriangleIsMadeIsosceles) {
  struct Row {
    Vec2 apex;
    bool isosceles;
  } rows[] = {{{203, 100}, true}, {{250, 100}, false}};
  for (const Row& row : rows) {
    for (bool rule : {true, false}) {
      SCOPED_TRACE(std::to_string(row.apex.x) + (rule ? " on" : " off"));
      SnapOptions options;
      options.symmetry = rule;
      Drawing drawing(options);
      drawing.add(reading({line({100, 350}, row.apex), line(row.apex, {300, 350})}));
      drawing.add(reading({line({297, 352}, {103, 351})}));
      const std::vector<Fit> paths = fits(drawing.paths());
      ASSERT_EQ(paths.size(), 1u);
      const std::vector<Vec2> v = corners(paths[0]);
      ASSERT_EQ(v.size(), 4u);
      ASSERT_TRUE(same(v[0], v[3]));
      const double left = gap(v[0], v[1]), right = gap(v[1], v[2]);
      EXPECT_EQ(std::abs(left - right) < 1e-9, row.isosceles && rule) << left << " " << right;
    }
  }
}

// --- the grid

// A T far from the origin, and one whose bar is longer than the grid lists cell by cell: both are
// found, and nothing is found that is not near.
TEST(DrawingGrid, FarFromTheOriginAndLongerThanTheGridListsStillMeet) {
  struct Row {
    const char* what;
    Vec2 shift;
    double barLength;
  } rows[] = {{"a million pixels out", {1e6, -3e6}, 200},
              {"a bar of ten million pixels", {0, 0}, 1e7}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Drawing drawing(optionsFor(kNoTidying));
    const Vec2 o = row.shift;
    drawing.add(
        reading({line({o.x - row.barLength / 2, o.y}, {o.x + row.barLength / 2, o.y + 3})}));
    drawing.add(reading({line({o.x + 50, o.y + 200}, {o.x + 150, o.y + 250})}));  // apart
    const Fit stem = fit(drawing.add(reading({line({o.x + 3, o.y + 9}, {o.x + 20, o.y + 120})})));
    const Fitted bar = fit(drawing.shape(0)).primitives[0];
    EXPECT_LE(recognise::nearestPoint(bar, stem.primitives[0].start).distance,
              1e-6 * std::abs(o.y) + 1e-9);
    EXPECT_TRUE(same(fit(drawing.shape(1)).primitives[0].start, Vec2{o.x + 50, o.y + 200}));
  }
}

// --- the document's grid

// 12.33 px cells whose points fall between whole pixels: a grid of 72 in 8 at zoom 1.37.
recognise::ViewGrid documentGrid() {
  recognise::ViewGrid grid;
  grid.origin = {-13.21 * 1.37, 612.57 * 1.37};
  grid.step[0] = {9 * 1.37, 0};
  grid.step[1] = {0, -9 * 1.37};
  return grid;
}

Vec2 gridAt(double i, double j, Vec2 off = {0, 0}) {
  return recognise::gridPoint(documentGrid(), i, j) + off;
}

// Joint v of a shape: where primitive v - 1 ends and primitive v starts.
Vec2 joint(const Fit& s, size_t v) {
  return v < s.primitives.size() ? recognise::startPoint(s.primitives[v])
                                 : recognise::endPoint(s.primitives.back());
}

// Corners, line ends and centres go onto the grid when it is given, and a junction with an
// earlier stroke, a point out of reach and an arc's free end do not; kinds stay, and the
// primitives of a stroke still meet.
TEST(DrawingDocumentGrid, PointsNearGridPointsLandOnThemOnlyWithTheGrid) {
  enum class Expect { Lands, Stays, OnStroke };
  struct Spot {
    size_t stroke;
    size_t joint;  // kCentre: the centre of the stroke's circle or ellipse
    Expect expect;
    Vec2 at;       // Lands: the grid point
    size_t other;  // OnStroke: the stroke it meets
  };
  constexpr size_t kCentre = 99;
  const Vec2 arcStart = gridAt(25, 30, {1.7, -2.2});
  Fitted ring = arc(gridAt(20, 50, {2.5, -1.5}), 40, 0, 2 * kPi);
  ring.kind = Kind::Circle;
  Fitted oval = ellipticArc(gridAt(30, 20, {-2.0, 2.6}), 50, 25, 0.3, 0, 2 * kPi);
  oval.kind = Kind::Ellipse;
  const Vec2 barStart = gridAt(10, 55, {1, 1.5}), barEnd = gridAt(40, 55, {-1.2, -1});
  const double barY = 0.5 * (barStart.y + barEnd.y);
  // A D: its stem down, its bowl back up to where the stem began.
  const Vec2 top = gridAt(10, 40, {1.5, -2}), bottom = gridAt(10, 30, {-2, 1.8});
  const Vec2 middle = 0.5 * (top + bottom);
  const double toBottom = std::atan2(bottom.y - middle.y, bottom.x - middle.x);
  struct Row {
    const char* what;
    std::vector<Reading> strokes;
    std::vector<Spot> spots;
  } rows[] = {
      {"a rectangle's corners",
       {reading({line(gridAt(12, 60, {2.1, -1.6}), gridAt(40, 60, {-1.8, 2.3})),
                 line(gridAt(40, 60, {-1.8, 2.3}), gridAt(40, 40, {2.4, 1.9})),
                 line(gridAt(40, 40, {2.4, 1.9}), gridAt(12, 40, {-2.2, -2.0})),
                 line(gridAt(12, 40, {-2.2, -2.0}), gridAt(12, 60, {2.1, -1.6}))},
                true)},
       {{0, 0, Expect::Lands, gridAt(12, 60), 0},
        {0, 1, Expect::Lands, gridAt(40, 60), 0},
        {0, 2, Expect::Lands, gridAt(40, 40), 0},
        {0, 3, Expect::Lands, gridAt(12, 40), 0},
        {0, 4, Expect::Lands, gridAt(12, 60), 0}}},
      {"a circle's and an ellipse's centres",
       {reading({ring}, true), reading({oval}, true)},
       {{0, kCentre, Expect::Lands, gridAt(20, 50), 0},
        {1, kCentre, Expect::Lands, gridAt(30, 20), 0}}},
      {"a line's ends, and a line out of reach",
       {reading({line(gridAt(10, 45, {1.5, 2}), gridAt(30, 52, {-2, 1}))}),
        reading({line(gridAt(5, 10, {5, 5}), gridAt(15, 12, {-5, 5}))})},
       {{0, 0, Expect::Lands, gridAt(10, 45), 0},
        {0, 1, Expect::Lands, gridAt(30, 52), 0},
        {1, 0, Expect::Stays, {}, 0},
        {1, 1, Expect::Stays, {}, 0}}},
      {"a line's corner with an arc: the arc through it, its own end held",
       {reading({line(gridAt(10, 30, {-1.9, 2.1}), arcStart),
                 arc(arcStart + Vec2{0, 40}, 40, -kPi / 2, 0.75 * kPi)})},
       {{0, 0, Expect::Lands, gridAt(10, 30), 0},
        {0, 1, Expect::Lands, gridAt(25, 30), 0},
        {0, 2, Expect::Stays, {}, 0}}},
      {"a loop's corner where its arc ends and its line began",
       {reading({line(top, bottom), arc(middle, gap(top, bottom) / 2, toBottom, -kPi)}, true)},
       {{0, 0, Expect::Lands, gridAt(10, 40), 0},
        {0, 1, Expect::Lands, gridAt(10, 30), 0},
        {0, 2, Expect::Lands, gridAt(10, 40), 0}}},
      {"a junction with an earlier stroke wins",
       {reading({line(barStart, barEnd)}),
        reading({line({gridAt(25.5, 0).x, barY + 3}, gridAt(26, 45, {1.3, -2}))})},
       {{0, 0, Expect::Lands, gridAt(10, 55), 0},
        {0, 1, Expect::Lands, gridAt(40, 55), 0},
        {1, 0, Expect::OnStroke, {}, 0},
        {1, 1, Expect::Lands, gridAt(26, 45), 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SnapOptions on = optionsFor(kNoTidying), off = on;
    on.grid = documentGrid();
    Drawing snapped(on), plain(off);
    for (const Reading& r : row.strokes) {
      snapped.add(r);
      plain.add(r);
    }
    for (size_t i = 0; i < row.strokes.size(); ++i) {
      const Fit s = fit(snapped.shape(i));
      EXPECT_EQ(kinds(s), kinds(row.strokes[i].shape));
      for (size_t k = 1; k < s.primitives.size(); ++k)
        EXPECT_LE(gap(recognise::endPoint(s.primitives[k - 1]), joint(s, k)), 1e-9);
    }
    for (const Spot& spot : row.spots) {
      SCOPED_TRACE("stroke " + std::to_string(spot.stroke) + " joint " +
                   std::to_string(spot.joint));
      auto where = [&](const Drawing& d) {
        const Fit s = fit(d.shape(spot.stroke));
        return spot.joint == kCentre ? s.primitives[0].center : joint(s, spot.joint);
      };
      const Vec2 got = where(snapped), without = where(plain);
      switch (spot.expect) {
        case Expect::Lands:
          EXPECT_LE(gap(got, spot.at), 1e-6);
          EXPECT_GT(gap(without, spot.at), 1.0);  // the grid moved it, nothing else
          break;
        case Expect::Stays:
          EXPECT_LE(gap(got, without), 1e-6);
          break;
        case Expect::OnStroke: {
          const Fitted met = fit(snapped.shape(spot.other)).primitives[0];
          EXPECT_LE(recognise::nearestPoint(met, got).distance, 1e-9);
          EXPECT_GT(gap(got, recognise::nearestGridPoint(documentGrid(), got)), 1.0);
          break;
        }
      }
    }
  }
}

// --- pen strokes through the recogniser

TEST(DrawingStrokes, APenDrawnTMeetsThroughTheRecogniser) {
  auto pen = [](Vec2 a, Vec2 b) {
    recognise::Stroke s;
    const int n = 60;
    for (int i = 0; i <= n; ++i)
      s.push_back({std::round(a.x + (b.x - a.x) * i / n + 0.4 * std::sin(i * 0.9)),
                   std::round(a.y + (b.y - a.y) * i / n), 16.0 * i});
    return s;
  };
  Drawing drawing;
  drawing.add(pen({100, 100}, {300, 104}));
  drawing.add(pen({201, 111}, {198, 260}));
  const auto drawn = recognise::drawnByPlugin(drawing.shapes(), kFineSteps);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(kinds(fit(drawing.shape(0))), "line ");
  EXPECT_EQ(kinds(fit(drawing.shape(1))), "line ");
  EXPECT_LE(pathDistance(drawnEnd(drawn[1], false), drawn[0]), kOnDrawnPath);
  // Both lines a few degrees off the axes: exactly horizontal and vertical.
  const Fitted bar = fit(drawing.shape(0)).primitives[0];
  const Fitted stem = fit(drawing.shape(1)).primitives[0];
  EXPECT_EQ(bar.start.y, bar.end.y);
  EXPECT_EQ(stem.start.x, stem.end.x);
  EXPECT_EQ(stem.start.y, bar.start.y);
}

}  // namespace
