// The stroke recogniser: generated pen strokes of every figure recognised kind for kind, strokes
// that cannot be recognised, and the proof that what it writes is drawn where the pen went: the
// sketch document goes through dravpeer's sketch mapping, the plug-in's reply reader and its conic
// conversion, and the drawn path must lie on the stroke, from its start to its end.
#include "Recogniser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "GestureJudge.h"
#include "Ink.h"
#include "PageJson.h"
#include "PeerDocuments.h"
#include "PrimitiveGeometry.h"
#include "ShapeWriter.h"
#include "StrokeGenerator.h"
#include "StrokesFile.h"
#include "zekBezier.h"
#include "zekClientCom.h"

namespace {

using recognise::Figure;
using recognise::Fit;
using recognise::Fitted;
using recognise::GeneratedStroke;
using recognise::Kind;
using recognise::Sample;
using recognise::Stroke;
using recognise::Vec2;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;
// "Within a few percent of the stroke's size".
constexpr double kTolerance = 0.04;
// The view scale at zoom 1: the plug-in's trim tolerance and join distance, in pixels.
constexpr double kViewScale = 1.0;
// Points evaluated along each drawn cubic.
constexpr int kStepsPerCubic = 16;

std::string describe(const zek::Stroke& shape) {
  std::string out;
  for (const zek::Primitive& p : shape.primitives)
    out += std::string(out.empty() ? "" : "+") + zek::elementName(p);
  return out.empty() ? "(empty)" : out;
}

// The element that carries a primitive of this kind.
std::string nameOf(Kind kind) {
  Fitted p;
  p.kind = kind;
  return zek::elementName(recognise::valueOf(p));
}

// --- every figure, drawn by the simulated pen

class RecogniseFigure : public ::testing::TestWithParam<Figure> {};

// The generated strokes are drawn by a hand as irregular as people's (bench/results/hands.md) and
// judged as people's gestures are; some are honestly ambiguous (a gentle wave that a bowed line
// tells, a short polyline whose mild corner an arc rounds, a small D whose bowl and back an ellipse
// follows). Every figure must come out right at least two times in three: the recogniser's
// figures for each (bench/results/recognition.md) lie between three in four and all, and a
// regression in any one kind fails most of its strokes.
TEST_P(RecogniseFigure, KindsInPenOrderAndOutlineOnTheStroke) {
  constexpr int kStrokes = 40, kAllowedMisses = 13;
  std::mt19937 random(1000 + static_cast<unsigned>(GetParam()));
  std::string misses;
  int missed = 0;
  for (int k = 0; k < kStrokes; ++k) {
    const GeneratedStroke g = recognise::generateStroke(GetParam(), random);
    const zek::Stroke shape = recognise::recogniseStroke(g.stroke);
    if (!recognise::recognisedCorrectly(shape, g)) {
      ++missed;
      misses += "\n  stroke " + std::to_string(k) + ": " + describe(shape) + ", " +
                std::to_string(recognise::inkDeviation(shape, g)) + " of the bound";
    }
  }
  EXPECT_LE(missed, kAllowedMisses) << recognise::figureName(GetParam()) << misses;
}

INSTANTIATE_TEST_SUITE_P(AllFigures, RecogniseFigure, ::testing::ValuesIn(recognise::allFigures()),
                         [](const auto& info) {
                           std::string name = recognise::figureName(info.param);
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

// --- the demo's drawing, recorded on the sketch pad in a browser

// What each stroke of examples/pad-drawing.json is meant to be, read from the plan of the drawing
// in tests/browser/record_drawing.py (landscape()). The pad's strokes are on the pointer's pixel
// grid, with a hand's wobble of about a pixel; the short ones (the trunk, the sun's rays, the
// window) are where tolerances that only scale with the stroke fail.
struct PlannedStroke {
  const char* what;
  std::vector<Kind> kinds;
};

const PlannedStroke kPlannedDrawing[] = {
    {"ground", {Kind::OpenCurve}},
    {"hill", {Kind::EllipticArc}},
    {"walls", {Kind::Line, Kind::Line, Kind::Line, Kind::Line}},
    {"roof", {Kind::Line, Kind::Line}},
    {"door", {Kind::Line, Kind::Line, Kind::Line}},
    {"round window, overtraced", {Kind::Circle}},
    {"trunk, left side (93 px)", {Kind::Line}},
    {"trunk, right side (92 px)", {Kind::Line}},
    {"crown, overtraced", {Kind::Ellipse}},
    {"sun, overtraced", {Kind::Circle}},
    {"smile", {Kind::CircularArc}},
    {"ray up (26 px)", {Kind::Line}},
    {"ray up right (29 px)", {Kind::Line}},
    {"ray right (30 px)", {Kind::Line}},
    {"ray up left (29 px)", {Kind::Line}},
    {"cloud", {Kind::ClosedCurve}},
    {"cloud", {Kind::ClosedCurve}},
    // The wings are arcs of a flat ellipse; a chain's pieces are lines and circular arcs.
    {"bird", {Kind::CircularArc, Kind::CircularArc}},
    {"path to the door", {Kind::OpenCurve}},
};

std::string kindsText(const std::vector<Kind>& kinds) {
  std::string out;
  for (Kind k : kinds) out += (out.empty() ? "" : "+") + nameOf(k);
  return out;
}

double toStroke(Vec2 q, const Stroke& stroke) {
  std::vector<Vec2> ink;
  for (const Sample& p : stroke) ink.push_back({p.x, p.y});
  return recognise::distanceToPolyline(q, ink);
}

// Each stroke's plan is its first reading or a tap away, among its first three; most are first.
TEST(RecognisePadDrawing, EveryStrokeIsWhatThePlanMeant) {
  // The planned shape follows the ink within a few percent of the stroke's size, or a few pixels
  // on a short stroke.
  constexpr double kFewPixels = 3;
  // Drawn first: all but the wavy ground (read as one line), the hill (a circle's arc, not an
  // ellipse's) and the path to the door (a chain of arcs and a line).
  constexpr size_t kLeastFirst = 16;
  size_t first = 0;
  std::ifstream in(PAD_DRAWING);
  ASSERT_TRUE(in) << PAD_DRAWING;
  std::stringstream text;
  text << in.rdbuf();
  std::vector<Stroke> strokes;
  std::string error;
  ASSERT_TRUE(recognise::readStrokes(text.str(), strokes, error)) << error;
  ASSERT_EQ(strokes.size(), std::size(kPlannedDrawing));
  for (size_t k = 0; k < strokes.size(); ++k) {
    const PlannedStroke& plan = kPlannedDrawing[k];
    SCOPED_TRACE("stroke " + std::to_string(k + 1) + " (" + plan.what + ")");
    const std::vector<recognise::Reading> readings = recognise::readings(strokes[k]);
    auto kindsOf = [](const Fit& shape) {
      std::vector<Kind> kinds;
      for (const Fitted& p : shape.primitives) kinds.push_back(p.kind);
      return kindsText(kinds);
    };
    size_t at = 0;
    while (at < std::min<size_t>(3, readings.size()) &&
           kindsOf(readings[at].shape) != kindsText(plan.kinds))
      ++at;
    ASSERT_LT(at, std::min<size_t>(3, readings.size()))
        << "read first as " << (readings.empty() ? "nothing" : kindsOf(readings[0].shape));
    first += at == 0;
    const Fit& shape = readings[at].shape;
    double x0 = kInf, x1 = -kInf, y0 = kInf, y1 = -kInf;
    for (const Sample& s : strokes[k]) {
      x0 = std::min(x0, s.x), x1 = std::max(x1, s.x), y0 = std::min(y0, s.y),
      y1 = std::max(y1, s.y);
    }
    const double allowed = std::max(kTolerance * std::hypot(x1 - x0, y1 - y0), kFewPixels);
    double worst = 0;
    for (const Fitted& p : shape.primitives)
      for (const Vec2& q : recognise::outline(p)) worst = std::max(worst, toStroke(q, strokes[k]));
    EXPECT_LT(worst, allowed);
  }
  EXPECT_GE(first, kLeastFirst);
}

// --- gestures that people drew (tests/unit/data/README.md)

// Whether some choice of one reading per stroke, among each stroke's first `depth`, comes out as
// the person meant; what the first readings came out as in `first`.
bool rightAmong(const recognise::Gesture& g, size_t depth, std::string& first) {
  std::vector<std::vector<zek::Stroke>> options;
  for (const Stroke& s : g.strokes) {
    options.emplace_back();
    for (const recognise::Reading& r : recognise::readings(s))
      if (options.back().size() < depth) options.back().push_back(recognise::valueOf(r.shape));
    if (options.back().empty()) options.back().emplace_back();  // a tap: drawn as nothing
  }
  std::vector<size_t> pick(options.size(), 0);
  for (;;) {
    zek::Strokes shapes;
    for (size_t k = 0; k < options.size(); ++k) shapes.push_back(options[k][pick[k]]);
    const recognise::Verdict v = recognise::judgeGesture(g, shapes);
    if (first.empty()) first = v.kinds + " " + std::to_string(v.worst);
    if (v.right()) return true;
    size_t k = 0;
    while (k < pick.size() && ++pick[k] == options[k].size()) pick[k++] = 0;
    if (k == pick.size()) return false;
  }
}

// Each comes out as its clean form, every stroke drawn close to its ink by the plug-in, with and
// without the pen's times: all but a few with the first readings, and those with a choice among
// each stroke's first three.
TEST(RecogniseRealHands, EveryGestureComesOutAsAPersonMeantIt) {
  // The brace (dollar1-04) whose first reading, a chain, lies 5.06% of its size off the ink
  // where a free form may lie 5%.
  constexpr int kMostCorrected = 1;
  std::vector<recognise::Gesture> gestures;
  std::string error;
  ASSERT_TRUE(recognise::readGesturesFile(REAL_GESTURES, true, gestures, error)) << error;
  ASSERT_GE(gestures.size(), 50u);
  int corrected = 0;
  for (const recognise::Gesture& g : gestures) {
    std::string first;
    if (rightAmong(g, 1, first)) continue;
    ++corrected;
    std::string again;
    EXPECT_TRUE(rightAmong(g, 3, again))
        << g.kind << " by " << g.subject << " came out as " << first << " and no choice mends it";
  }
  EXPECT_LE(corrected, kMostCorrected);
}

// Gestures whose first reading was wrong under the hand-set rules that the learned order
// replaced (tests/unit/data/README.md): a person gets each right by choosing among each stroke's
// first three readings.
TEST(RecogniseRealHands, AWrongFirstReadingIsMendedAmongTheFirstThree) {
  std::vector<recognise::Gesture> gestures;
  std::string error;
  ASSERT_TRUE(recognise::readGesturesFile(CORRECTED_GESTURES, true, gestures, error)) << error;
  ASSERT_GE(gestures.size(), 8u);
  for (const recognise::Gesture& g : gestures) {
    std::string first;
    EXPECT_TRUE(rightAmong(g, 3, first)) << g.kind << " by " << g.subject << ": " << first;
  }
}

// --- strokes that cannot be recognised, and the smallest that can

struct DegenerateCase {
  const char* what;
  Stroke stroke;
  size_t primitives;
};

const DegenerateCase kDegenerateCases[] = {
    {"no samples", {}, 0},
    {"one sample", {{5, 5, 0}}, 0},
    {"one place sampled three times", {{5, 5, 0}, {5, 5, 8}, {5, 5, 16}}, 0},
    {"x not a number", {{0, 0, 0}, {kNaN, 10, 8}, {20, 0, 16}}, 0},
    {"y infinite", {{0, 0, 0}, {10, kInf, 8}, {20, 0, 16}}, 0},
    {"a tap: the pen stays within 3 px", {{5, 5, 0}, {7, 6, 8}, {6, 7, 16}, {7, 7, 24}}, 0},
    {"two distinct places", {{1, 2, 0}, {1, 2, 4}, {41, 32, 8}}, 1},
    {"4 px long: past a tap", {{5, 5, 0}, {7, 5, 8}, {9, 5, 16}}, 1},
    {"no times", {{0, 0, kNaN}, {50, 1, kNaN}, {100, 0, kNaN}}, 1},
};

// The grid-indexed distance is the plain one to the last bit, wherever the point lies: on, near,
// far outside, and for polylines that are a point, a line, a circle or a scribble; and so it is
// when each query starts from the segment nearest the one before, or from one past the end.
TEST(PolylineDistance, IsDistanceToPolylineExactly) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::vector<Vec2>> lines = {
      {{5, 5}}, {{0, 0}, {0, 0}}, {{0, 0}, {100, 0}}, {{0, 0}, {0, 1e-12}, {0, 50}}};
  std::vector<Vec2> circle, scribble;
  for (int i = 0; i <= 180; ++i)
    circle.push_back({std::cos(i * kPi / 90) * 40, std::sin(i * kPi / 90) * 40});
  for (int i = 0; i < 300; ++i) scribble.push_back({unit(random) * 200, unit(random) * 80});
  lines.push_back(circle);
  lines.push_back(scribble);
  for (const std::vector<Vec2>& line : lines) {
    const recognise::PolylineDistance measured(line);
    unsigned nearest = 0;
    for (int k = 0; k < 2000; ++k) {
      const Vec2 q{unit(random) * 500 - 200, unit(random) * 400 - 150};
      const double plain = recognise::distanceToPolyline(q, line);
      ASSERT_EQ(measured(q), plain) << q.x << ", " << q.y;
      ASSERT_EQ(measured(q, nearest), plain) << q.x << ", " << q.y;
      unsigned pastEnd = unsigned(line.size()) + 5;
      ASSERT_EQ(measured(q, pastEnd), plain) << q.x << ", " << q.y;
    }
    for (const Vec2& q : line) {
      ASSERT_EQ(measured(q), recognise::distanceToPolyline(q, line));
      ASSERT_EQ(measured(q, nearest), recognise::distanceToPolyline(q, line));
    }
  }
}

TEST(RecogniseStroke, DegenerateStrokes) {
  for (const DegenerateCase& c : kDegenerateCases) {
    const zek::Stroke shape = recognise::recogniseStroke(c.stroke);
    EXPECT_EQ(shape.primitives.size(), c.primitives) << c.what;
  }
  // Two distinct places make the line between them, duplicates dropped.
  const Fit two = recognise::readStroke(kDegenerateCases[6].stroke).shape;
  ASSERT_EQ(two.primitives.size(), 1u);
  EXPECT_EQ(two.primitives[0].kind, Kind::Line);
  EXPECT_EQ(two.primitives[0].start.x, 1);
  EXPECT_EQ(two.primitives[0].end.y, 32);
}

// Strokes far from the origin or at the limits of a double are read in a frame of their own, so
// they give the shape they describe (or none), never another: a line as a line along its ink, a
// circle as itself.
TEST(RecogniseStroke, ExtremeCoordinatesGiveTheShapeTheyDescribe) {
  constexpr int kSamples = 40;
  // Along a line, to the limits of a double either way, and back and forth on one segment.
  Stroke widest, zigzag;
  for (int i = 0; i <= kSamples; ++i) {
    widest.push_back({-1e308 + 1e308 / kSamples * 2 * i, 0, 8.0 * i});
    zigzag.push_back(i % 2 ? Sample{1e15, 1e-15, 8.0 * i} : Sample{1e-15, 1e15, 8.0 * i});
  }
  for (const Stroke& line : {widest, zigzag}) {
    const Fit shape = recognise::readStroke(line).shape;
    ASSERT_LE(shape.primitives.size(), 1u);
    if (shape.primitives.empty()) continue;  // none is allowed, another shape is not
    const Fitted& p = shape.primitives[0];
    EXPECT_EQ(p.kind, Kind::Line);
    // Both ends on the ink's segment (x + y = const for the zigzag, y = 0 for the widest).
    const double scale = std::max(std::abs(line[0].x), std::abs(line[0].y));
    for (const Vec2 end : {p.start, p.end}) {
      ASSERT_TRUE(std::isfinite(end.x) && std::isfinite(end.y));
      const double off = line[0].y == 0 ? std::abs(end.y) : std::abs(end.x + end.y - 1e15);
      EXPECT_LT(off, 1e-9 * scale);
    }
  }
  // A circle of radius 1e300 about (1e300, -1e300).
  Stroke circle;
  for (int i = 0; i <= kSamples; ++i) {
    const double a = 2 * kPi * i / kSamples;
    circle.push_back({1e300 + 1e300 * std::cos(a), -1e300 + 1e300 * std::sin(a), 8.0 * i});
  }
  const Fit round = recognise::readStroke(circle).shape;
  ASSERT_EQ(round.primitives.size(), 1u);
  EXPECT_EQ(round.primitives[0].kind, Kind::Circle);
  // The samples make a 40-gon, whose sides lie up to 0.3% inside the circle.
  EXPECT_NEAR(round.primitives[0].radius / 1e300, 1, 3e-3);
  EXPECT_NEAR(round.primitives[0].center.x / 1e300, 1, 1e-3);
}

// --- through dravpeer's mapping, the plug-in's reader and its conversion

// Reads a sketch document as dravpeer --sketch and the plug-in do: the peer reads it and maps it
// through an identity viewport matrix (pixels are model units at zoom 1), and the plug-in decodes
// the reply line.
zek::Strokes throughPeerAndPlugin(const zek::Strokes& shapes) {
  std::string error;
  zek::Strokes sketch;
  EXPECT_TRUE(dravpeer::readSketch(zek::sketchDocument(shapes), sketch, error)) << error;
  zek::ClientCom client;
  EXPECT_TRUE(client.decodeReply(dravpeer::sketchReply(sketch, zek::Matrix4())));
  return client.strokes;
}

// Points along the plug-in's cubics for one primitive.
std::vector<Vec2> drawnPoints(const zek::Primitive& primitive) {
  const zek::ControlPoints cp = zek::controlPointsOf(primitive, kViewScale);
  std::vector<Vec2> points;
  for (size_t i = 0; i + 3 < cp.size(); i += 4) {
    const zek::Point q[4] = {cp[i], cp[i + 1], cp[i + 2], cp[i + 3]};
    for (int k = 0; k <= kStepsPerCubic; ++k) {
      const zek::Point p = zek::curvePoint(q, double(k) / kStepsPerCubic);
      points.push_back({p.x, p.y});
    }
  }
  return points;
}

double gap(Vec2 a, Vec2 b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

double signedArea(const std::vector<Vec2>& p) {
  double area = 0;
  for (size_t i = 0; i + 1 < p.size(); ++i) area += p[i].x * p[i + 1].y - p[i].y * p[i + 1].x;
  return area / 2;
}

// The fields the plug-in read back are the recogniser's, to the last bit.
void expectSameFields(const Fitted& p, const zek::Primitive& read) {
  switch (p.kind) {
    case Kind::Line: {
      const auto* l = std::get_if<zek::Line>(&read);
      EXPECT_EQ(l->start.x, p.start.x);
      EXPECT_EQ(l->start.y, p.start.y);
      EXPECT_EQ(l->end.x, p.end.x);
      EXPECT_EQ(l->end.y, p.end.y);
      break;
    }
    case Kind::Circle:
    case Kind::CircularArc: {
      const auto* c = std::get_if<zek::Circle>(&read);
      EXPECT_EQ(c->center.x, p.center.x);
      EXPECT_EQ(c->radius, p.radius);
      EXPECT_EQ(c->start, p.startAngle);
      EXPECT_EQ(c->end, p.endAngle);
      EXPECT_EQ(c->isArc, p.kind == Kind::CircularArc);
      break;
    }
    case Kind::Ellipse:
    case Kind::EllipticArc: {
      const auto* e = std::get_if<zek::Ellipse>(&read);
      EXPECT_EQ(e->center.y, p.center.y);
      EXPECT_EQ(e->majorRadius, p.majorRadius);
      EXPECT_EQ(e->minorRadius, p.minorRadius);
      EXPECT_EQ(e->start, p.startAngle);
      EXPECT_EQ(e->end, p.endAngle);
      recognise::Posture m;
      p.posture(m);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(e->posture.m[r][c], m[r][c]);
      break;
    }
    case Kind::OpenCurve:
    case Kind::ClosedCurve: {
      const auto* f = std::get_if<zek::FreeCurve>(&read);
      ASSERT_EQ(f->controlPoints.size(), p.controlPoints.size());
      EXPECT_EQ(f->controlPoints.back().x, p.controlPoints.back().x);
      EXPECT_EQ(f->isClosed, p.kind == Kind::ClosedCurve);
      break;
    }
  }
}

class DrawnByThePlugin : public ::testing::TestWithParam<Figure> {};

// Every point the plug-in draws lies on the stroke; the path starts where the pen touched down and
// ends where it lifted; consecutive primitives meet, so the joining straight piece has no length;
// and the recogniser's own outline agrees with the plug-in's drawing.
TEST_P(DrawnByThePlugin, PathLiesOnTheStrokeInPenDirection) {
  constexpr int kStrokes = 8;
  // Within this (pixels) the plug-in's ends of neighbouring primitives coincide: the cut of a
  // quarter leg is found to the view scale.
  constexpr double kJoin = 1.0;
  std::mt19937 random(2000 + static_cast<unsigned>(GetParam()));
  for (int k = 0; k < kStrokes; ++k) {
    const GeneratedStroke g = recognise::generateStroke(GetParam(), random);
    const Fit shape = recognise::readStroke(g.stroke).shape;
    if (!recognise::recognisedCorrectly(recognise::valueOf(shape), g)) continue;  // counted above
    const zek::Strokes strokes = throughPeerAndPlugin({recognise::valueOf(shape)});
    ASSERT_EQ(strokes.size(), 1u);
    const auto& prims = strokes.front().primitives;
    ASSERT_EQ(prims.size(), shape.primitives.size());
    std::vector<Vec2> path;
    Vec2 previousEnd{0, 0};
    size_t index = 0;
    for (const zek::Primitive& read : prims) {
      const Fitted& p = shape.primitives[index];
      SCOPED_TRACE(std::string(recognise::figureName(GetParam())) + " stroke " + std::to_string(k) +
                   ", primitive " + std::to_string(index) + " " + nameOf(p.kind));
      expectSameFields(p, read);
      const std::vector<Vec2> drawn = drawnPoints(read);
      ASSERT_FALSE(drawn.empty());
      const std::vector<Vec2> own = recognise::outline(p);
      EXPECT_LT(gap(drawn.front(), own.front()), kJoin);
      EXPECT_LT(gap(drawn.back(), own.back()), kJoin);
      if (index > 0) {
        EXPECT_LT(gap(previousEnd, drawn.front()), kJoin);
      }
      previousEnd = drawn.back();
      path.insert(path.end(), drawn.begin(), drawn.end());
      ++index;
    }
    EXPECT_LE(recognise::distanceToInk(path, g), recognise::allowedDistance(g));
    if (g.closed) {
      // Closed figures start and end in one place: the drawn path must turn the way the pen did.
      EXPECT_EQ(signedArea(path) > 0, signedArea(g.ideal) > 0);
    } else {
      // Open ones run the pen's way: each end nearer its own end of the figure (a hook the
      // recogniser dropped leaves the path's end short of the ink's).
      EXPECT_LT(gap(path.front(), g.ideal.front()), gap(path.front(), g.ideal.back()));
      EXPECT_LT(gap(path.back(), g.ideal.back()), gap(path.back(), g.ideal.front()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllFigures, DrawnByThePlugin, ::testing::ValuesIn(recognise::allFigures()),
                         [](const auto& info) {
                           std::string name = recognise::figureName(info.param);
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

// Worked examples of the angle convention: a quarter circle about (200, 200) of radius 100 from
// (200, 300) to (100, 200) runs from the x axis towards y, so the frame stays as it is and the
// angles are pi/2 to pi; the quarter from (200, 300) to (300, 200) runs against it and needs the
// frame turned over, where (200, 300) lies at -pi/2 and the arc runs to 0.
struct DirectionCase {
  const char* what;
  double sign;  // +1: increasing pixel angle
  bool mirrored;
  double startAngle;
  Vec2 end;
};

const DirectionCase kDirectionCases[] = {
    {"towards y", 1, false, kPi / 2, {100, 200}},
    {"against y", -1, true, -kPi / 2, {300, 200}},
};

TEST(RecogniseStroke, ArcDirectionSetsTheFrame) {
  constexpr int kSamples = 60;
  for (const DirectionCase& c : kDirectionCases) {
    Stroke stroke;
    for (int i = 0; i <= kSamples; ++i) {
      const double a = kPi / 2 + c.sign * kPi / 2 * i / kSamples;
      stroke.push_back({200 + 100 * std::cos(a), 200 + 100 * std::sin(a), 8.0 * i});
    }
    const Fit shape = recognise::readStroke(stroke).shape;
    ASSERT_EQ(shape.primitives.size(), 1u) << c.what;
    const Fitted& arc = shape.primitives[0];
    EXPECT_EQ(arc.kind, Kind::CircularArc) << c.what;
    EXPECT_EQ(arc.mirrored, c.mirrored) << c.what;
    // The pen's samples lie on chords of 1.5 degrees, at most 0.009 inside the circle.
    EXPECT_NEAR(arc.radius, 100, 0.01) << c.what;
    EXPECT_NEAR(arc.startAngle, c.startAngle, 1e-4) << c.what;
    EXPECT_NEAR(arc.endAngle - arc.startAngle, kPi / 2, 1e-4) << c.what;
    recognise::Posture m;
    arc.posture(m);
    EXPECT_EQ(m[1][1], c.mirrored ? -1 : 1) << c.what;
    const std::vector<Vec2> drawn =
        drawnPoints(throughPeerAndPlugin({recognise::valueOf(shape)}).front().primitives.front());
    ASSERT_FALSE(drawn.empty()) << c.what;
    EXPECT_LT(gap(drawn.front(), {200, 300}), 0.5) << c.what;
    EXPECT_LT(gap(drawn.back(), c.end), 0.5) << c.what;
  }
}

// --- what the recogniser writes

TEST(SketchWriter, EmptyShapeKeepsBothTagsAndEveryShapeIsRead) {
  std::string empty;
  zek::appendShape(empty, zek::Stroke{});
  EXPECT_EQ(empty, "<shape></shape>");
  Fitted line;
  line.start = {0.1, 1.0 / 3};
  line.end = {1e-7, 12345.678901234567};
  const zek::Strokes strokes = throughPeerAndPlugin({{}, recognise::valueOf(Fit{{line}}), {}});
  ASSERT_EQ(strokes.size(), 3u);
  EXPECT_TRUE(strokes.front().primitives.empty());
  expectSameFields(line, strokes[1].primitives.front());
}

// The page draws each primitive from its cubics: they run along the conic or curve the plug-in
// draws, from its first point to its last, for conics of every kind, frame and sweep.
TEST(SketchWriter, CubicsFollowTheOutline) {
  auto conic = [](Kind kind, double a, double b, double from, double to, double tilt,
                  bool mirrored) {
    Fitted p;
    p.kind = kind;
    p.center = {300, 200};
    p.radius = a;
    p.majorRadius = a;
    p.minorRadius = b;
    p.startAngle = from;
    p.endAngle = to;
    p.tilt = tilt;
    p.mirrored = mirrored;
    return p;
  };
  const double pi = std::acos(-1.0);
  std::vector<Fitted> primitives = {
      conic(Kind::Circle, 80, 80, 0, 2 * pi, 0, false),
      conic(Kind::CircularArc, 3, 3, 0.3, 1.2, 0, false),
      conic(Kind::CircularArc, 120, 120, -2.5, 3.9, 0.4, true),
      conic(Kind::Ellipse, 150, 40, 0, 2 * pi, 0.7, false),
      conic(Kind::EllipticArc, 150, 40, 1.4, 1.8, -0.3, true),
      conic(Kind::EllipticArc, 90, 30, 5.9, 12.1, 2.0, false),
  };
  std::mt19937 random(3);
  for (Figure figure : {Figure::D, Figure::OpenCurve, Figure::EllipticArc})
    for (const Fitted& p :
         recognise::readStroke(recognise::generateStroke(figure, random).stroke).shape.primitives)
      primitives.push_back(p);

  for (const Fitted& p : primitives) {
    SCOPED_TRACE(nameOf(p.kind));
    const std::vector<Vec2> own = recognise::outline(p);
    const std::vector<Vec2> points = recognise::cubics(p);
    ASSERT_GE(points.size(), 2u);
    EXPECT_LT(recognise::distance(points.front(), own.front()), 1e-9);
    EXPECT_LT(recognise::distance(points.back(), own.back()), 1e-9);
    if (p.kind == Kind::Line) continue;
    ASSERT_EQ(points.size() % 3, 1u);
    for (size_t i = 0; i + 3 < points.size(); i += 3)
      for (double t : {0.25, 0.5, 0.75}) {
        const double u = 1 - t;
        const Vec2 q{u * u * u * points[i].x + 3 * u * u * t * points[i + 1].x +
                         3 * u * t * t * points[i + 2].x + t * t * t * points[i + 3].x,
                     u * u * u * points[i].y + 3 * u * u * t * points[i + 1].y +
                         3 * u * t * t * points[i + 2].y + t * t * t * points[i + 3].y};
        // A quarter circle's cubic strays at most 2.73e-4 r from it (cairo's table); stretched to
        // an ellipse, by as much of its larger radius. A free curve's cubics are its own.
        const double off =
            p.isConic()
                ? recognise::distance(q, recognise::conicPoint(p, recognise::frameAngle(p, q)))
                : recognise::distanceToPolyline(q, own);
        const double bound = p.isConic() ? 2.8e-4 * std::max(p.radius, p.majorRadius) : 0.05;
        EXPECT_LT(off, bound) << "cubic " << i / 3 << " t " << t;
      }
  }

  const Fit shape{{primitives[2], primitives[0]}};
  const nlohmann::json json = recognise::shapeJson(recognise::valueOf(shape));
  ASSERT_EQ(json["primitives"].size(), 2u);
  EXPECT_EQ(json["primitives"][0]["kind"], "circular_arc");
  const std::vector<Vec2> points = recognise::cubics(primitives[2]);
  ASSERT_EQ(json["primitives"][0]["points"].size(), points.size());
  EXPECT_NEAR(json["primitives"][0]["points"][1][0].get<double>(), points[1].x, 0.005);
}

}  // namespace
