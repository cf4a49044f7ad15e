// Primitives and strokes as plain values: the blank primitives, the kind codes, and copies that
// share nothing with their source. Run under ASan these also catch any storage shared or freed
// twice.
#include "zekStroke.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using zek::Circle;
using zek::Ellipse;
using zek::FreeCurve;
using zek::Line;
using zek::Point;
using zek::Primitive;
using zek::Stroke;

bool samePoint(const Point& a, const Point& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

TEST(Stroke, BlankPrimitivesAndKindCodes) {
  const Primitive circle = Circle{};
  EXPECT_EQ(circle.index(), 1u);
  const Circle& c = std::get<Circle>(circle);
  EXPECT_EQ(c.radius, 0.0);
  EXPECT_EQ(c.start, 0.0);
  EXPECT_EQ(c.end, 0.0);
  EXPECT_FALSE(c.isArc);
  EXPECT_TRUE(samePoint(c.center, Point()));
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) EXPECT_EQ(c.posture.m[r][col], r == col ? 1.0 : 0.0);

  const Primitive ellipse = Ellipse{};
  EXPECT_EQ(ellipse.index(), 2u);
  EXPECT_EQ(std::get<Ellipse>(ellipse).majorRadius, 0.0);
  EXPECT_EQ(std::get<Ellipse>(ellipse).minorRadius, 0.0);
  EXPECT_FALSE(std::get<Ellipse>(ellipse).isArc);

  const Primitive line = Line{};
  EXPECT_EQ(line.index(), 0u);
  EXPECT_TRUE(samePoint(std::get<Line>(line).end, Point()));

  const Primitive curve = FreeCurve{};
  EXPECT_EQ(curve.index(), 3u);
  EXPECT_TRUE(std::get<FreeCurve>(curve).controlPoints.empty());
  EXPECT_FALSE(std::get<FreeCurve>(curve).isClosed);
}

// A copy of a stroke holding a line and a free curve has its own primitives and its own points:
// changing or destroying either leaves the other as it was.
TEST(Stroke, CopySharesNothingWithItsSource) {
  Stroke source;
  source.primitives.push_back(Line{Point(1, 2, 3), Point(4, 5, 6)});
  source.primitives.push_back(
      FreeCurve{{Point(0, 0, 0), Point(1, 1, 0), Point(2, 1, 0), Point(3, 0, 0)}, true});
  zek::Strokes strokes{source, source};
  std::get<FreeCurve>(strokes[0].primitives[1]).controlPoints[0].x = 9;
  strokes[1] = Stroke();
  {
    Stroke moved = std::move(strokes[0]);
    EXPECT_EQ(std::get<FreeCurve>(moved.primitives[1]).controlPoints[0].x, 9);
  }
  const auto& curve = std::get<FreeCurve>(source.primitives[1]);
  ASSERT_EQ(curve.controlPoints.size(), 4u);
  EXPECT_EQ(curve.controlPoints[0].x, 0);
  EXPECT_TRUE(curve.isClosed);
  EXPECT_EQ(std::get<Line>(source.primitives[0]).end.z, 6.0);
}

}  // namespace
