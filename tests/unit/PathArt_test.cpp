// Joining cubic groups, the view flip, and the path art written through a fake host.
#include "PathArt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "FakeHost.h"
#include "zekBezier.h"

namespace {

using Points = std::vector<zek::Point>;

// Chains as the art builder keeps them, one per list.
StrokeChains chainsOf(std::initializer_list<Points> lists) {
  StrokeChains chains;
  for (const Points& list : lists) {
    chains.points.insert(chains.points.end(), list.begin(), list.end());
    chains.ends.push_back(chains.points.size());
  }
  return chains;
}

Points joined(const Points& points, double tolerance) {
  Points chain;
  joinCubicGroups(points, tolerance, chain);
  return chain;
}

// Points on the x axis, named by their x.
Points onAxis(std::initializer_list<double> xs) {
  Points points;
  for (double x : xs) points.emplace_back(x, 0.0, 0.0);
  return points;
}

std::vector<double> xsOf(const Points& points) {
  std::vector<double> xs;
  for (const zek::Point& p : points) xs.push_back(p.x);
  return xs;
}

TEST(IsNear, StrictlyCloserThanTheToleranceInThreeDimensions) {
  struct Case {
    zek::Point p, q;
    double tolerance;
    bool near;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0.5, 0, 0}, 1.0, true},
      {{0, 0, 0}, {1.0, 0, 0}, 1.0, false},  // exactly the tolerance apart
      {{0, 0, 0}, {0.6, 0.8, 0}, 1.0, false},
      {{0, 0, 0}, {0.6, 0.79, 0}, 1.0, true},
      {{5, 5, 0}, {5, 5, 1.5}, 1.0, false},  // same x and y, z apart
      {{5, 5, 0}, {5, 5, 0}, 0.0, false},    // nothing is nearer than zero
      {{1, 2, 3}, {1, 2, 3}, -0.5, true},    // only the square of the tolerance counts
  };
  for (const Case& c : cases) EXPECT_EQ(isNear(c.p, c.q, c.tolerance), c.near);
}

struct JoinCase {
  const char* name;
  Points input;
  std::vector<double> expected;
};

TEST(JoinCubicGroups, JoinsAtTheEndOfEveryGroupButTheLastPoint) {
  // Tolerance 1: 3 and 3.5 are near; 3 and 4 are exactly the tolerance apart.
  const JoinCase cases[] = {
      {"one group", onAxis({0, 1, 2, 3}), {0, 1, 2, 3}},
      {"near groups", onAxis({0, 1, 2, 3, 3.5, 5, 6, 7}), {0, 1, 2, 3, 5, 6, 7}},
      {"apart groups", onAxis({0, 1, 2, 3, 4, 5, 6, 7}), {0, 1, 2, 3, 3, 4, 4, 5, 6, 7}},
      {"three near groups",
       onAxis({0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9}),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"near then apart",
       onAxis({0, 1, 2, 3, 3, 4, 5, 6, 9, 10, 11, 12}),
       {0, 1, 2, 3, 4, 5, 6, 6, 9, 9, 10, 11, 12}},
      // Counts that are not a multiple of four: a join only where a group ends before the last.
      {"three points", onAxis({0, 1, 2}), {0, 1, 2}},
      {"five points, last near", onAxis({0, 1, 2, 3, 3.2}), {0, 1, 2, 3}},
      {"five points, last apart", onAxis({0, 1, 2, 3, 9}), {0, 1, 2, 3, 3, 9, 9}},
      {"six points", onAxis({0, 1, 2, 3, 3.5, 5}), {0, 1, 2, 3, 5}},
      {"seven points apart", onAxis({0, 1, 2, 3, 8, 9, 10}), {0, 1, 2, 3, 3, 8, 8, 9, 10}},
      {"nine points", onAxis({0, 1, 2, 3, 3, 5, 6, 7, 7.5}), {0, 1, 2, 3, 5, 6, 7}},
      {"empty", Points{}, {}},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xsOf(joined(c.input, 1.0)), c.expected);
  }
}

TEST(JoinCubicGroups, DepthCountsForNearness) {
  const Points points{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0},
                      {3, 0, 2}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}};
  EXPECT_EQ(joined(points, 1.0).size(), 10u);
}

// ---------------------------------------------------------------------------------------------
// Through the fake host.

ArtSuites suitesOf(FakeHost& host) {
  return ArtSuites{host.views, host.layers, host.arts, host.paths};
}

class PathArtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.originX = 10;
    host.originY = 500;
    host.zoom = 2;
  }
  ArtSuites suites() { return suitesOf(host); }

  // The model point a segment record holds, as the host would draw it.
  static zek::Point at(const host::ModelPoint& p) { return zek::Point(p.h, p.v, 0); }
  // What the builder should write for the model point p: mirrored about y = 500, on whole pixels.
  zek::Point flipped(double x, double y) {
    return at(host.toModel({static_cast<int32_t>(std::lround((x - host.originX) * host.zoom)),
                            -static_cast<int32_t>(std::lround((host.originY - y) * host.zoom))}));
  }

  static void expectPoint(const host::ModelPoint& actual, const zek::Point& expected) {
    EXPECT_FLOAT_EQ(actual.h, static_cast<float>(expected.x));
    EXPECT_FLOAT_EQ(actual.v, static_cast<float>(expected.y));
  }

  FakeHost host;
};

TEST_F(PathArtTest, FlipLandsOnAWholePixelMirroredAboutTheOriginRow) {
  // (13.3, 480.2) is pixel (6.6, 39.6), taken as (7, 40); mirrored to (7, -40).
  host::ModelPoint p = flipThroughView(host.views, 13.3f, 480.2f, host.view());
  EXPECT_FLOAT_EQ(p.h, 13.5f);
  EXPECT_FLOAT_EQ(p.v, 520.0f);
  // A point on a whole pixel is only mirrored.
  p = flipThroughView(host.views, 60.0f, 450.0f, host.view());
  EXPECT_FLOAT_EQ(p.h, 60.0f);
  EXPECT_FLOAT_EQ(p.v, 550.0f);
  EXPECT_EQ(host.calls("view.6"), 2);
  EXPECT_EQ(host.calls("view.7"), 2);
}

TEST_F(PathArtTest, AnchorsAreEveryThirdPointWithTheirNeighboursAsHandles) {
  struct Case {
    const char* name;
    Points chain;
    // anchor, handle before, handle after, as indices into the chain
    std::vector<std::array<int, 3>> segments;
  };
  const Case cases[] = {
      {"line", onAxis({20, 20, 40, 40}), {{0, 0, 1}, {3, 2, 3}}},
      {"two cubics", onAxis({20, 21, 22, 23, 24, 25, 26}), {{0, 0, 1}, {3, 2, 4}, {6, 5, 6}}},
      {"five points", onAxis({20, 21, 22, 23, 24}), {{0, 0, 1}, {3, 2, 4}}},
      {"three points", onAxis({20, 21, 22}), {{0, 0, 1}}},
      {"one point", onAxis({20}), {{0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost fresh;
    fresh.originX = 10;
    fresh.originY = 500;
    fresh.zoom = 2;
    buildPathArt(suitesOf(fresh), chainsOf({c.chain}));
    ASSERT_EQ(fresh.art.size(), 1u);
    const FakeHost::PathArt& path = fresh.art[0];
    EXPECT_EQ(path.placedBy, fresh.layerGroup());
    ASSERT_EQ(path.segments.size(), c.segments.size());
    const std::vector<zek::Point> chain(c.chain.begin(), c.chain.end());
    for (size_t s = 0; s < c.segments.size(); ++s) {
      SCOPED_TRACE(s);
      EXPECT_EQ(path.writes[s], s);
      EXPECT_EQ(path.segments[s].flag, 1);
      // On the x axis, y = 0 mirrors about y = 500 to y = 1000.
      EXPECT_FLOAT_EQ(path.segments[s].anchor.h, chain[c.segments[s][0]].x);
      EXPECT_FLOAT_EQ(path.segments[s].anchor.v, 1000.0f);
      EXPECT_FLOAT_EQ(path.segments[s].handleBefore.h, chain[c.segments[s][1]].x);
      EXPECT_FLOAT_EQ(path.segments[s].handleAfter.h, chain[c.segments[s][2]].x);
    }
  }
}

TEST_F(PathArtTest, ListsOfOneStrokeMakeOnePathJoinedStraight) {
  buildPathArt(suites(), chainsOf({onAxis({20, 20, 30, 30}), onAxis({40, 41, 42, 43})}));
  ASSERT_EQ(host.art.size(), 1u);
  const std::vector<host::PathSegment>& s = host.art[0].segments;
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(host.art[0].writes, (std::vector<uint16_t>{0, 1, 2, 3}));
  // The line's end and the cubic's start keep their handles on themselves: a straight piece.
  EXPECT_FLOAT_EQ(s[1].anchor.h, 30);
  EXPECT_FLOAT_EQ(s[1].handleAfter.h, 30);
  EXPECT_FLOAT_EQ(s[2].anchor.h, 40);
  EXPECT_FLOAT_EQ(s[2].handleBefore.h, 40);
  EXPECT_FLOAT_EQ(s[2].handleAfter.h, 41);
}

TEST_F(PathArtTest, EmptyStrokeListMakesNoHostCall) {
  buildStrokeArt(suites(), zek::Strokes{}, 0.5);
  EXPECT_EQ(host.totalCalls(), 0);
}

zek::Stroke strokeOf(std::initializer_list<zek::Primitive> prims) {
  return zek::Stroke{prims};
}

zek::Line line(const zek::Point& start, const zek::Point& end) {
  return zek::Line{start, end};
}

using zek::kTwoPi;

TEST_F(PathArtTest, EachStrokeBecomesOnePathInOrder) {
  zek::Strokes strokes;
  strokes.push_back(strokeOf({line({20, 480, 0}, {60, 480, 0})}));
  strokes.push_back(strokeOf({}));  // no primitives: still a path, with no segments
  strokes.push_back(strokeOf({line({30, 470, 0}, {30, 440, 0})}));
  buildStrokeArt(suites(), strokes, 0.5);
  ASSERT_EQ(host.art.size(), 3u);
  EXPECT_EQ(host.art[0].segments.size(), 2u);
  EXPECT_EQ(host.art[1].segments.size(), 0u);
  ASSERT_EQ(host.art[2].segments.size(), 2u);
  expectPoint(host.art[0].segments[0].anchor, flipped(20, 480));
  expectPoint(host.art[2].segments[1].anchor, flipped(30, 440));
  EXPECT_EQ(host.calls("view.9"), 3);  // handles afresh for every stroke
  EXPECT_EQ(host.calls("layer.3"), 3);
}

TEST_F(PathArtTest, FullCircleGivesFiveAnchorsAndStaysOpen) {
  zek::Strokes strokes;
  strokes.push_back(strokeOf({zek::Circle{{100, 400, 0}, 40, 0, kTwoPi, false, {}}}));
  buildStrokeArt(suites(), strokes, 0.5);
  ASSERT_EQ(host.art.size(), 1u);
  const std::vector<host::PathSegment>& s = host.art[0].segments;
  ASSERT_EQ(s.size(), 5u);
  expectPoint(s[0].anchor, flipped(140, 400));
  expectPoint(s[1].anchor, flipped(100, 440));
  expectPoint(s[2].anchor, flipped(60, 400));
  expectPoint(s[3].anchor, flipped(100, 360));
  expectPoint(s[4].anchor, flipped(140, 400));
  // Open: the first anchor's incoming and the last anchor's outgoing handle are the anchors.
  expectPoint(s[0].handleBefore, flipped(140, 400));
  expectPoint(s[4].handleAfter, flipped(140, 400));
}

TEST_F(PathArtTest, LineThenCircleInOneStrokeIsOnePath) {
  zek::Strokes strokes;
  strokes.push_back(strokeOf(
      {line({20, 400, 0}, {50, 400, 0}), zek::Circle{{100, 400, 0}, 40, 0, kTwoPi, false, {}}}));
  buildStrokeArt(suites(), strokes, 0.5);
  ASSERT_EQ(host.art.size(), 1u);
  const std::vector<host::PathSegment>& s = host.art[0].segments;
  ASSERT_EQ(s.size(), 7u);
  expectPoint(s[1].anchor, flipped(50, 400));
  expectPoint(s[1].handleAfter, flipped(50, 400));
  expectPoint(s[2].anchor, flipped(140, 400));
  expectPoint(s[2].handleBefore, flipped(140, 400));
}

TEST_F(PathArtTest, FreeCurveGroupsAreJoinedWithinTheStrokeOnly) {
  // Two cubics whose shared point matches within the view scale: 7 chain points, 3 anchors.
  // Two cubics exactly the view scale apart: a straight piece, 10 chain points, 4 anchors.
  struct Case {
    double gap;
    size_t anchors;
  };
  for (Case c : {Case{0.25, 3}, Case{0.5, 4}}) {
    SCOPED_TRACE(c.gap);
    FakeHost fresh;
    const double x = 200 + c.gap;
    zek::Strokes strokes;
    strokes.push_back(strokeOf({zek::FreeCurve{{{100, 100, 0},
                                                {130, 150, 0},
                                                {170, 150, 0},
                                                {200, 100, 0},
                                                {x, 100, 0},
                                                {230, 50, 0},
                                                {270, 50, 0},
                                                {300, 100, 0}},
                                               false}}));
    buildStrokeArt(suitesOf(fresh), strokes, 0.5);
    ASSERT_EQ(fresh.art.size(), 1u);
    EXPECT_EQ(fresh.art[0].segments.size(), c.anchors);
  }
}

TEST_F(PathArtTest, SegmentIndexNeverWraps) {
  // 70001 anchors: more than a 16-bit index addresses.
  Points chain;
  for (int i = 0; i < 3 * 70000 + 1; ++i) chain.emplace_back(10 + (i % 1000) * 0.5, 400, 0);
  buildPathArt(suites(), chainsOf({chain}));
  ASSERT_EQ(host.art.size(), 1u);
  const FakeHost::PathArt& path = host.art[0];
  ASSERT_EQ(path.segments.size(), kMaxPathSegments);
  ASSERT_EQ(path.writes.size(), kMaxPathSegments);
  for (size_t i = 0; i < path.writes.size(); ++i)
    if (path.writes[i] != i) FAIL() << "write " << i << " went to segment " << path.writes[i];
  expectPoint(path.segments[0].anchor, flipped(10, 400));
}

// A circle of 1,024 whole turns: 4,096 quarter legs, joined into 4,097 anchors.
constexpr int kManyTurns = 1024;
constexpr size_t kManyTurnAnchors = 4 * kManyTurns + 1;
zek::Circle manyTurnCircle() {
  return zek::Circle{{100, 400, 0}, 40, 0, kManyTurns * kTwoPi, false, {}};
}

// The stroke's chains, one list of points each.
std::vector<Points> chainsOfStroke(const zek::Stroke& stroke, size_t maxAnchors) {
  StrokeChains chains;
  zek::ControlPoints scratch;
  strokeChains(stroke, 0.5, maxAnchors, chains, scratch);
  std::vector<Points> lists;
  for (size_t c = 0; c < chains.count(); ++c)
    lists.emplace_back(chains.points.begin() + static_cast<std::ptrdiff_t>(chains.begin(c)),
                       chains.points.begin() + static_cast<std::ptrdiff_t>(chains.end(c)));
  return lists;
}

TEST(StrokeChains, ConvertsOnlyAsFarAsTheAnchorsAllow) {
  // Three lines of two anchors each, four points apiece (P P Q Q).
  const zek::Stroke stroke = strokeOf(
      {line({0, 0, 0}, {10, 0, 0}), line({20, 0, 0}, {30, 0, 0}), line({40, 0, 0}, {50, 0, 0})});
  struct Case {
    size_t maxAnchors;
    std::vector<size_t> listSizes;
  };
  const Case cases[] = {
      {1, {2}},        // the first anchor and the handle after it
      {2, {4}},        // the first line whole
      {3, {4, 2}},     // the second line cut after its first anchor
      {4, {4, 4}},     // the third line never converted
      {6, {4, 4, 4}},  // exactly enough
      {100, {4, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxAnchors);
    const std::vector<Points> lists = chainsOfStroke(stroke, c.maxAnchors);
    std::vector<size_t> sizes;
    size_t anchors = 0;
    for (const Points& list : lists) {
      sizes.push_back(list.size());
      anchors += anchorsOf(list.size());
    }
    EXPECT_EQ(sizes, c.listSizes);
    EXPECT_EQ(anchors, std::min<size_t>(c.maxAnchors, 6));
  }
}

TEST(StrokeChains, ManyTurnConicsStopOnceThePathIsFull) {
  // 4,000 circles of 1,024 turns in one shape: converted whole, 65.5 million points (gigabytes).
  zek::Stroke stroke;
  for (int i = 0; i < 4000; ++i) stroke.primitives.push_back(manyTurnCircle());
  const std::vector<Points> lists = chainsOfStroke(stroke, kMaxPathSegments);
  const size_t whole = kMaxPathSegments / kManyTurnAnchors;  // 15 circles fit whole
  ASSERT_EQ(lists.size(), whole + 1);
  EXPECT_EQ(anchorsOf(lists.front().size()), kManyTurnAnchors);
  EXPECT_EQ(anchorsOf(lists.back().size()), kMaxPathSegments - whole * kManyTurnAnchors);
}

// A free curve is copied only as far as the path holds, and what is drawn is what joining the
// whole curve and cutting it would draw, wherever the cut falls among near and far groups.
TEST(StrokeChains, LongFreeCurveIsCutAsIfJoinedWhole) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> near(0, 1);
  zek::FreeCurve curve;
  for (int i = 0; i < 4000; ++i) {
    const double x = i % 4 == 0 && i > 0 && near(random) ? curve.controlPoints.back().x : i;
    curve.controlPoints.emplace_back(x, 0, 0);
  }
  const zek::Stroke stroke = strokeOf({curve});
  const Points whole = joined(curve.controlPoints, 0.5);
  for (size_t maxAnchors = 1; maxAnchors < anchorsOf(whole.size()) + 2; maxAnchors += 7) {
    SCOPED_TRACE(maxAnchors);
    const std::vector<Points> lists = chainsOfStroke(stroke, maxAnchors);
    ASSERT_EQ(lists.size(), 1u);
    const size_t kept = anchorsOf(whole.size()) > maxAnchors ? 3 * maxAnchors - 1 : whole.size();
    ASSERT_EQ(xsOf(lists[0]), xsOf(Points(whole.begin(), whole.begin() + kept)));
  }
}

TEST_F(PathArtTest, ManyTurnShapeFillsOnePathToItsLastSegment) {
  zek::Strokes strokes(1);
  for (int i = 0; i < 4000; ++i) strokes.back().primitives.push_back(manyTurnCircle());
  buildStrokeArt(suites(), strokes, 0.5);
  ASSERT_EQ(host.art.size(), 1u);
  const FakeHost::PathArt& path = host.art[0];
  ASSERT_EQ(path.segments.size(), kMaxPathSegments);
  for (size_t i = 0; i < path.writes.size(); ++i)
    if (path.writes[i] != i) FAIL() << "write " << i << " went to segment " << path.writes[i];
  // The last anchor lies where a leg ends inside the circle: it keeps its handle onward.
  const host::PathSegment& last = path.segments.back();
  EXPECT_FALSE(last.handleAfter.h == last.anchor.h && last.handleAfter.v == last.anchor.v);
}

TEST_F(PathArtTest, ReplyBeyondItsSegmentBoundIsNotDrawn) {
  // 2,000 shapes of one many-turn circle each: 8.2 million segments asked for.
  zek::Strokes strokes;
  for (int i = 0; i < 2000; ++i) strokes.push_back(strokeOf({manyTurnCircle()}));
  buildStrokeArt(suites(), strokes, 0.5);
  const size_t whole = kMaxReplySegments / kManyTurnAnchors;
  ASSERT_EQ(host.art.size(), whole + 1);
  uint64_t segments = 0;
  for (const FakeHost::PathArt& path : host.art) segments += path.segments.size();
  EXPECT_EQ(segments, kMaxReplySegments);
  EXPECT_EQ(host.art[whole - 1].segments.size(), kManyTurnAnchors);
  EXPECT_EQ(host.art[whole].segments.size(), kMaxReplySegments - whole * kManyTurnAnchors);
}

TEST_F(PathArtTest, EmptyPathsCountTowardTheReplyBound) {
  // Whole circles up to a remainder, then empty shapes: each of them counts as one segment.
  const size_t whole = kMaxReplySegments / kManyTurnAnchors;
  const size_t remainder = kMaxReplySegments - whole * kManyTurnAnchors;
  zek::Strokes strokes;
  for (size_t i = 0; i < whole; ++i) strokes.push_back(strokeOf({manyTurnCircle()}));
  for (size_t i = 0; i < remainder + 2; ++i) strokes.push_back(strokeOf({}));
  buildStrokeArt(suites(), strokes, 0.5);
  EXPECT_EQ(host.art.size(), whole + remainder);
  EXPECT_TRUE(host.art.back().segments.empty());
}

TEST_F(PathArtTest, PathThatWasNotMadeGetsNoSegments) {
  host.newArtResult = 3;
  buildPathArt(suites(), chainsOf({onAxis({20, 20, 30, 30})}));
  EXPECT_EQ(host.calls("art.1"), 1);
  EXPECT_EQ(host.calls("path.4"), 0);
}

TEST(ToHostFloat, KeepsCoordinatesFiniteAndInRange) {
  const float largest = std::numeric_limits<float>::max();
  EXPECT_EQ(toHostFloat(1.5), 1.5f);
  EXPECT_EQ(toHostFloat(-1e300), -largest);
  EXPECT_EQ(toHostFloat(std::numeric_limits<double>::infinity()), largest);
  EXPECT_EQ(toHostFloat(std::nan("")), 0.0f);
}

}  // namespace
