// Primitives and strokes: blank values, deep copies and ownership. Run under ASan/LSan these
// also catch double deletes, use after free and leaks.
#include "zekPrim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace {

using zek::Matrix4;
using zek::Point;
using zek::PrimC;
using zek::PrimE;
using zek::PrimF;
using zek::PrimInfo;
using zek::PrimL;
using zek::StrokeInfo;
using zek::StrokeList;

// A line that counts how many of its kind are alive, to see deletions without a sanitizer.
struct CountedLine : PrimL {
  // Counts constructions minus destructions. The override shows PrimL's destructor is virtual, so
  // deleting through a PrimInfo pointer still lowers the count.
  static int alive;
  CountedLine() { ++alive; }
  ~CountedLine() override { --alive; }
};
int CountedLine::alive = 0;

class StrokeTest : public ::testing::Test {
 protected:
  void SetUp() override { CountedLine::alive = 0; }
  // Every CountedLine a test creates must have been deleted by its end, so a leaked or kept
  // primitive fails the test.
  void TearDown() override { EXPECT_EQ(CountedLine::alive, 0); }
};

// Exact comparison: copies must carry identical values, not close ones.
bool samePoint(const Point& a, const Point& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// A stroke holding a line and a closed free curve.
void fillLineAndCurve(StrokeInfo& stroke) {
  // Primitives go in as raw new pointers; the stroke then owns them, and its clear, assignment and
  // destructor delete them as the tests below check.
  stroke.lstPrims.push_back(new PrimL(Point(1, 2, 3), Point(4, 5, 6)));
  // A closed curve of four points; later checks rely on that count of 4.
  stroke.lstPrims.push_back(
      new PrimF({Point(0, 0, 0), Point(1, 1, 0), Point(2, 1, 0), Point(3, 0, 0)}, true));
}

// The copy holds new primitives of the same kinds with equal fields, sharing nothing.
void expectDeepCopy(const StrokeInfo& source, const StrokeInfo& copy) {
  // Sizes are checked first, so from never runs past the end of source while both lists are walked
  // in step.
  ASSERT_EQ(copy.lstPrims.size(), source.lstPrims.size());
  auto from = source.lstPrims.begin();
  for (const PrimInfo* to : copy.lstPrims) {
    ASSERT_NE(to, nullptr);
    // A different address shows the copy made a new primitive instead of sharing the pointer.
    EXPECT_NE(to, *from);
    ASSERT_EQ(to->type, (*from)->type);
    // Only line and free-curve fields are compared, which covers every kind fillLineAndCurve puts
    // in.
    if (to->type == zek::kPrimLine) {
      const auto& a = static_cast<const PrimL&>(**from);
      const auto& b = static_cast<const PrimL&>(*to);
      EXPECT_TRUE(samePoint(a.start, b.start));
      EXPECT_TRUE(samePoint(a.end, b.end));
    } else if (to->type == zek::kPrimFreeCurve) {
      const auto& a = static_cast<const PrimF&>(**from);
      const auto& b = static_cast<const PrimF&>(*to);
      // The point lists must be separate objects as well as equal element by element.
      EXPECT_NE(&a.lstPoints, &b.lstPoints);
      ASSERT_EQ(a.lstPoints.size(), b.lstPoints.size());
      EXPECT_TRUE(
          std::equal(a.lstPoints.begin(), a.lstPoints.end(), b.lstPoints.begin(), samePoint));
      EXPECT_EQ(a.isClosed, b.isClosed);
    }
    ++from;
  }
}

TEST(Prim, BlankPrimitivesAndKindCodes) {
  const PrimC circle;
  EXPECT_EQ(circle.type, 1);
  EXPECT_EQ(circle.radius, 0.0);
  EXPECT_EQ(circle.start, 0.0);
  EXPECT_EQ(circle.end, 0.0);
  EXPECT_FALSE(circle.isArc);
  EXPECT_TRUE(samePoint(circle.center, Point()));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(circle.posture.m[r][c], r == c ? 1.0 : 0.0);

  const PrimE ellipse;
  EXPECT_EQ(ellipse.type, 2);
  EXPECT_EQ(ellipse.majorRadius, 0.0);
  EXPECT_EQ(ellipse.minorRadius, 0.0);
  EXPECT_FALSE(ellipse.isArc);

  const PrimL line;
  EXPECT_EQ(line.type, 0);
  EXPECT_TRUE(samePoint(line.end, Point()));

  const PrimF curve;
  EXPECT_EQ(curve.type, 3);
  EXPECT_TRUE(curve.lstPoints.empty());
  EXPECT_FALSE(curve.isClosed);
}

// No CountedLine is used here. If a copy shared primitives with source, destroying it would free
// memory that the reads after the blocks still touch.
TEST_F(StrokeTest, CopyIsDeepAndOutlivesNothing) {
  StrokeInfo source;
  fillLineAndCurve(source);
  {
    StrokeInfo copy(source);
    expectDeepCopy(source, copy);
    copy.clear();
    EXPECT_TRUE(copy.lstPrims.empty());
  }
  {
    StrokeInfo copy(source);
    // Destroyed at the end of this block; the source must stay readable below.
  }
  // Source is read only after both copies are gone.
  const auto& curve = static_cast<const PrimF&>(*source.lstPrims.back());
  EXPECT_EQ(curve.lstPoints.size(), 4u);
  EXPECT_EQ(static_cast<const PrimL&>(*source.lstPrims.front()).end.z, 6.0);
}

TEST_F(StrokeTest, AssignmentDeletesTheTargetsOwnPrimitivesFirst) {
  StrokeInfo source;
  fillLineAndCurve(source);
  StrokeInfo target;
  target.lstPrims.push_back(new CountedLine);
  target.lstPrims.push_back(new CountedLine);
  target.lstPrims.push_back(new PrimC(Point(), 3, 0, 1, true, Matrix4()));
  ASSERT_EQ(CountedLine::alive, 2);

  // Before this, two counted lines are alive; the count must reach zero. The old primitives are
  // deleted, not leaked or kept alongside the copies.
  target = source;
  EXPECT_EQ(CountedLine::alive, 0);
  expectDeepCopy(source, target);
}

TEST_F(StrokeTest, SelfAssignmentKeepsThePrimitives) {
  StrokeInfo stroke;
  stroke.lstPrims.push_back(new CountedLine);
  const PrimInfo* before = stroke.lstPrims.front();
  StrokeInfo& alias = stroke;
  // Deleting before copying would leave the stroke copying primitives it had just freed. The same
  // pointer and a count of 1 show nothing was deleted or reallocated.
  stroke = alias;
  ASSERT_EQ(stroke.lstPrims.size(), 1u);
  EXPECT_EQ(stroke.lstPrims.front(), before);
  EXPECT_EQ(CountedLine::alive, 1);
}

TEST_F(StrokeTest, ClearAndDestructionDeleteEveryPrimitiveAndSkipNulls) {
  StrokeInfo stroke;
  stroke.lstPrims.push_back(new CountedLine);
  // A null between two counted lines: clear must skip it and still delete both lines.
  stroke.lstPrims.push_back(nullptr);
  stroke.lstPrims.push_back(new CountedLine);
  stroke.clear();
  EXPECT_EQ(CountedLine::alive, 0);
  EXPECT_TRUE(stroke.lstPrims.empty());
  {
    StrokeInfo scoped;
    scoped.lstPrims.push_back(new CountedLine);
    // The destructor must also pass over the null and delete the line.
    scoped.lstPrims.push_back(nullptr);
  }
  EXPECT_EQ(CountedLine::alive, 0);
}

TEST_F(StrokeTest, CopySkipsNullsAndUnknownKinds) {
  StrokeInfo source;
  source.lstPrims.push_back(nullptr);
  // A bare PrimInfo of an unknown kind is dropped by the copy, as is the null, leaving only the
  // ellipse.
  source.lstPrims.push_back(new PrimInfo(9));
  source.lstPrims.push_back(new PrimE(Point(1, 1, 1), 4, 2, 0, 3, true, Matrix4()));
  StrokeInfo copy(source);
  ASSERT_EQ(copy.lstPrims.size(), 1u);
  const auto& ellipse = static_cast<const PrimE&>(*copy.lstPrims.front());
  EXPECT_EQ(ellipse.type, 2);
  EXPECT_EQ(ellipse.majorRadius, 4.0);
  EXPECT_EQ(ellipse.end, 3.0);
  EXPECT_TRUE(ellipse.isArc);
}

TEST_F(StrokeTest, MoveHandsThePrimitivesOver) {
  StrokeInfo source;
  source.lstPrims.push_back(new CountedLine);
  const PrimInfo* prim = source.lstPrims.front();
  // Moving hands over the same pointer and leaves the source empty, with no copy made.
  StrokeInfo moved(std::move(source));
  EXPECT_TRUE(source.lstPrims.empty());  // NOLINT(bugprone-use-after-move): checked on purpose
  ASSERT_EQ(moved.lstPrims.size(), 1u);
  EXPECT_EQ(moved.lstPrims.front(), prim);

  StrokeInfo target;
  target.lstPrims.push_back(new CountedLine);
  // Two counted lines are alive before this. Move assignment deletes the target's own line,
  // leaving only the moved one.
  target = std::move(moved);
  EXPECT_EQ(CountedLine::alive, 1);
  EXPECT_EQ(target.lstPrims.front(), prim);
}

TEST_F(StrokeTest, SameStrokeAppendedTwiceGivesSeparatePrimitives) {
  StrokeInfo stroke;
  fillLineAndCurve(stroke);
  {
    StrokeList strokes;
    // Each push_back copies the stroke, so the two entries own distinct primitives and clearing
    // the list deletes only those copies.
    strokes.push_back(stroke);
    strokes.push_back(stroke);
    ASSERT_EQ(strokes.size(), 2u);
    expectDeepCopy(stroke, strokes.front());
    expectDeepCopy(stroke, strokes.back());
    auto second = std::next(strokes.begin());
    for (const PrimInfo* prim : strokes.front().lstPrims)
      for (const PrimInfo* other : second->lstPrims) EXPECT_NE(prim, other);
    strokes.clear();
  }
  // The producer's own stroke is untouched by the list's destruction.
  EXPECT_EQ(stroke.lstPrims.size(), 2u);
  EXPECT_EQ(static_cast<const PrimF&>(*stroke.lstPrims.back()).lstPoints.size(), 4u);
}

}  // namespace
