// A gesture judged as one drawing: hand-drawn inks of a box and a stadium, each against a table of
// drawings (the right paths in any grouping, a line too many, a corner pulled off the ink, ink left
// undrawn), a dot that may be drawn as nothing, and which set's forms a document is judged by.
#include "GestureJudge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using recognise::Fit;
using recognise::Fitted;
using recognise::Gesture;
using recognise::Kind;
using recognise::Sample;
using recognise::Stroke;
using recognise::Vec2;

constexpr double kPi = 3.141592653589793;

Fitted line(Vec2 a, Vec2 b) {
  Fitted p;
  p.kind = Kind::Line;
  p.start = a;
  p.end = b;
  return p;
}

// A circular arc from pixel angle a0 (radians, y down) turning by `sweep` towards y.
Fitted arc(Vec2 c, double r, double a0, double sweep) {
  Fitted p;
  p.kind = Kind::CircularArc;
  p.center = c;
  p.radius = r;
  p.startAngle = a0;
  p.endAngle = a0 + sweep;
  return p;
}

zek::Stroke path(std::vector<Fitted> primitives) {
  return recognise::valueOf(Fit{std::move(primitives)});
}

// A pen stroke through the corners, a sample every 2 px, wobbling up to a pixel across.
Stroke ink(const std::vector<Vec2>& corners) {
  Stroke s;
  for (size_t k = 0; k + 1 < corners.size(); ++k) {
    const Vec2 a = corners[k], b = corners[k + 1];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    if (length == 0) continue;  // where one outline ends and the next begins
    const int n = std::max(2, int(length / 2));
    for (int i = s.empty() ? 0 : 1; i <= n; ++i) {
      const double t = double(i) / n, w = std::sin(0.9 * double(s.size()));
      s.push_back({a.x + t * (b.x - a.x) - w * (b.y - a.y) / length,
                   a.y + t * (b.y - a.y) + w * (b.x - a.x) / length, double(s.size())});
    }
  }
  return s;
}

Gesture diagram(std::string kind, std::vector<Stroke> strokes) {
  Gesture g{std::move(kind), "hand", "stylus", std::move(strokes)};
  g.diagram = true;
  return g;
}

// A 200 x 120 box drawn in three strokes whose corners overlap: the top and right side in one,
// the bottom running past the right side, the left running past both corners.
Gesture box() {
  return diagram("rectangle", {ink({{0, 0}, {200, 0}, {200, 120}}), ink({{206, 120}, {0, 120}}),
                               ink({{0, 126}, {0, -6}})});
}

struct DrawingCase {
  const char* what;
  zek::Strokes paths;
  bool kindsRight, withinBound;
};

TEST(JudgeDrawing, ABoxInThreeStrokesIsRightAsFourLinesInAnyGrouping) {
  const Vec2 a{0, 0}, b{200, 0}, c{200, 120}, d{0, 120};
  const DrawingCase cases[] = {
      {"one path of four lines, its last point on its first",
       {path({line(a, b), line(b, c), line(c, d), line(d, a)})},
       true,
       true},
      {"four paths of one line each, and an empty one left out",
       {path({line(d, a)}), path({line(a, b)}), path({}), path({line(c, d)}), path({line(b, c)})},
       true,
       true},
      {"a fifth line retracing part of the top",
       {path({line(a, b), line(b, c), line(c, d), line(d, a)}), path({line({10, 0}, {120, 0})})},
       false,
       true},
      {"a corner pulled 70 px below all ink",
       {path({line(a, b), line(b, {200, 190}), line({200, 190}, d), line(d, a)})},
       true,
       false},
      {"four lines on the ink that leave the left side and half the bottom undrawn",
       {path({line(a, b), line(b, c), line(c, {100, 120})}), path({line(a, {100, 0})})},
       true,
       false},
      {"nothing", {}, false, false},
  };
  const Gesture g = box();
  for (const DrawingCase& k : cases) {
    const recognise::Verdict v = recognise::judgeDrawing(g, k.paths);
    EXPECT_TRUE(v.fixed) << k.what;
    EXPECT_EQ(v.kindsRight, k.kindsRight) << k.what << ": came out as " << v.kinds;
    EXPECT_EQ(v.withinBound, k.withinBound) << k.what << ": worst " << v.worst;
  }
}

// What is right depends on the symbol: a stadium is a terminator, never a circle.
TEST(JudgeDrawing, AStadiumIsATerminatorAndNotACircle) {
  const double r = 50;
  const zek::Stroke stadium = path({line({0, -r}, {200, -r}), arc({200, 0}, r, -kPi / 2, kPi),
                                    line({200, r}, {0, r}), arc({0, 0}, r, kPi / 2, kPi)});
  std::vector<Vec2> corners;
  for (const zek::Primitive& p : stadium.primitives)
    for (const Vec2& q : recognise::outline(p)) corners.push_back(q);
  const Stroke pen = ink(corners);
  for (const char* kind : {"terminator", "circle"}) {
    const recognise::Verdict v = recognise::judgeDrawing(diagram(kind, {pen}), {stadium});
    EXPECT_EQ(v.kinds, "aall");
    EXPECT_TRUE(v.withinBound) << kind << ": worst " << v.worst;
    EXPECT_EQ(v.right(), std::string(kind) == "terminator") << kind;
  }
}

// An exclamation point's dot may come out as nothing; a stroke as long as the bar may not.
TEST(JudgeDrawing, OnlyADotMayBeDrawnAsNothing) {
  const zek::Strokes bar = {path({line({0, 0}, {0, 100})})};
  const Gesture dotted{
      "exclamation_point", "hand", "finger", {ink({{0, 0}, {0, 100}}), ink({{0, 120}, {1, 122}})}};
  EXPECT_TRUE(recognise::judgeDrawing(dotted, bar).withinBound);
  const Gesture barred{
      "exclamation_point", "hand", "finger", {ink({{0, 0}, {0, 100}}), ink({{30, 0}, {30, 100}})}};
  EXPECT_FALSE(recognise::judgeDrawing(barred, bar).withinBound);
}

// A document is of flowchart symbols when it holds a kind only flowcharts have; then its arrow
// is free and its circle must be a round, while a pen gesture's arrow is four lines.
TEST(ReadGestures, AFlowchartDocumentIsJudgedByTheDiagramsForms) {
  const std::string pen =
      R"({"gestures": [{"kind": "arrow", "subject": "a", "strokes": [[[0, 0], [9, 9]]]}]})";
  const std::string chart =
      R"({"gestures": [{"kind": "arrow", "subject": "a", "strokes": [[[0, 0], [9, 9]]]},
                       {"kind": "diamond", "subject": "a", "strokes": [[[0, 0], [9, 9]]]}]})";
  std::vector<Gesture> gestures;
  std::string error;
  ASSERT_TRUE(recognise::readGestures(pen, false, gestures, error)) << error;
  ASSERT_EQ(gestures.size(), 1u);
  EXPECT_FALSE(gestures[0].diagram);
  EXPECT_TRUE(recognise::hasFixedForm(gestures[0]));
  gestures.clear();
  ASSERT_TRUE(recognise::readGestures(chart, false, gestures, error)) << error;
  ASSERT_EQ(gestures.size(), 2u);
  EXPECT_TRUE(gestures[0].diagram && gestures[1].diagram);
  EXPECT_FALSE(recognise::hasFixedForm(gestures[0]));
  EXPECT_TRUE(recognise::hasFixedForm(gestures[1]));
}

}  // namespace
