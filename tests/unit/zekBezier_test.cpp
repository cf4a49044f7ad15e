// Primitives to cubic control points: worked examples, guards against hostile input, and
// properties of random conics under random postures.
#include "zekBezier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using zek::Circle;
using zek::ControlPoints;
using zek::Ellipse;
using zek::FreeCurve;
using zek::Leg;
using zek::Line;
using zek::Matrix4;
using zek::Point;
using zek::Primitive;

using zek::kHalfPi;
using zek::kQuarterHandle;
using zek::kTwoPi;

constexpr double kPi = 3.141592653589793;
// Largest radial error of that quarter cubic relative to the radius (cairo's arc error table).
constexpr double kQuarterLegError = 2.72567143730179811158e-4;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Rotation by `angle` about the unit axis (ux, uy, uz) (Rodrigues), with a translation column
// that the conversion must ignore.
Matrix4 rotation(double ux, double uy, double uz, double angle, const Point& ignoredShift) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double v = 1.0 - c;
  Matrix4 r;
  r.m[0][0] = c + ux * ux * v;
  r.m[0][1] = ux * uy * v - uz * s;
  r.m[0][2] = ux * uz * v + uy * s;
  r.m[1][0] = uy * ux * v + uz * s;
  r.m[1][1] = c + uy * uy * v;
  r.m[1][2] = uy * uz * v - ux * s;
  r.m[2][0] = uz * ux * v - uy * s;
  r.m[2][1] = uz * uy * v + ux * s;
  r.m[2][2] = c + uz * uz * v;
  r.m[0][3] = ignoredShift.x;
  r.m[1][3] = ignoredShift.y;
  r.m[2][3] = ignoredShift.z;
  return r;
}

// R p + centre, R the upper-left block.
Point place(const Matrix4& posture, const Point& centre, const Point& p) {
  const auto& m = posture.m;
  return Point(m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + centre.x,
               m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + centre.y,
               m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + centre.z);
}

// The inverse of place for a rotation: R^T (p - centre).
Point local(const Matrix4& posture, const Point& centre, const Point& p) {
  const auto& m = posture.m;
  const double x = p.x - centre.x;
  const double y = p.y - centre.y;
  const double z = p.z - centre.z;
  return Point(m[0][0] * x + m[1][0] * y + m[2][0] * z, m[0][1] * x + m[1][1] * y + m[2][1] * z,
               m[0][2] * x + m[1][2] * y + m[2][2] * z);
}

// B(t) from the Bernstein form, independent of the code under test.
Point bernstein(const Point* c, double t) {
  const double u = 1.0 - t;
  const double b0 = u * u * u;
  const double b1 = 3.0 * u * u * t;
  const double b2 = 3.0 * u * t * t;
  const double b3 = t * t * t;
  return Point(b0 * c[0].x + b1 * c[1].x + b2 * c[2].x + b3 * c[3].x,
               b0 * c[0].y + b1 * c[1].y + b2 * c[2].y + b3 * c[3].y,
               b0 * c[0].z + b1 * c[1].z + b2 * c[2].z + b3 * c[3].z);
}

double distance(const Point& a, const Point& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

// ---------------------------------------------------------------------------------------------
// Worked examples

struct Expect {
  int index;  // from the front, or from the back when negative (-1 is the last point)
  Point point;
  double within;
};

struct WorkedCase {
  std::string name;
  Primitive prim;
  double tolerance;
  size_t count;
  std::vector<Expect> expect;
};

Primitive circle(double r, double start, double end, const Point& centre = Point(),
                 const Matrix4& posture = Matrix4()) {
  return Circle{centre, r, start, end, true, posture};
}

TEST(Constants, AreTheDoublesOfTheirExpressions) {
  const double pi = std::acos(-1.0);
  EXPECT_EQ(kTwoPi, 2.0 * pi);
  EXPECT_EQ(kHalfPi, pi / 2.0);
  EXPECT_EQ(kQuarterHandle, (std::sqrt(2.0) - 1.0) * 4.0 / 3.0);
}

TEST(ControlPointsOf, WorkedExamples) {
  const Point p(1, 2, 3);
  const Point q(-4, 5, 6.5);
  const double exact = 1e-12;
  // A posture that turns the plane a quarter about z; its translation column must not be added.
  const Matrix4 quarterTurn = rotation(0, 0, 1, kHalfPi, Point(100, 200, 300));
  const Point centre(5, 6, 7);
  // A tilted plane for the full turns: every anchor on a quadrant axis is checked.
  const Matrix4 tilted = rotation(0.6, 0.0, 0.8, 1.1, Point(-9, 9, -9));
  const Point tiltedCentre(10, 20, 30);
  const auto onTilted = [&](double x, double y) {
    return place(tilted, tiltedCentre, Point(x, y, 0));
  };
  // Where the ray y = x meets the first quadrant cubic of the 200 x 100 ellipse, solved
  // separately; the true ellipse would be met at sqrt(8000) = 89.4427, the cubic lies outside it.
  const double cut45 = 89.462285;
  // An area below 1 leaves a cut point within 2/200 of the ray; along this curve that is < 0.012.
  const double cut45Within = 0.012;
  // Cut points of a radius 100 circle: 0.02 from the ray plus up to 0.0273 off the circle.
  const double cutWithin = 0.04;

  const std::vector<WorkedCase> cases = {
      {"LineIsOneCubicWithHandlesOnItsEnds",
       Line{p, q},
       1.0,
       4,
       {{0, p, 0}, {1, p, 0}, {2, q, 0}, {3, q, 0}}},
      {"LineOfZeroLength", Line{p, p}, 1.0, 4, {{0, p, 0}, {1, p, 0}, {2, p, 0}, {3, p, 0}}},
      {"Ellipse200x100CutByThe45DegreeRay",
       Ellipse{Point(), 200.0, 100.0, 0.0, kPi / 4, true, Matrix4()},
       1.0,
       4,
       {{0, Point(200, 0, 0), exact}, {3, Point(cut45, cut45, 0), cut45Within}}},
      {"Ellipse2x1KeptWholeByTheAreaTest",
       Ellipse{Point(), 2.0, 1.0, 0.0, kPi / 4, true, Matrix4()},
       1.0,
       4,
       {{0, Point(2, 0, 0), exact},
        {1, Point(2, kQuarterHandle, 0), exact},
        {2, Point(2 * kQuarterHandle, 1, 0), exact},
        {3, Point(0, 1, 0), exact}}},
      {"FullCircleIsFourUntrimmedLegs",
       circle(50, 0, kTwoPi, tiltedCentre, tilted),
       1.0,
       16,
       {{0, onTilted(50, 0), exact},
        {3, onTilted(0, 50), exact},
        {7, onTilted(-50, 0), exact},
        {11, onTilted(0, -50), exact},
        {-1, onTilted(50, 0), exact}}},
      {"TwoTurnsAreEightLegs",
       circle(50, 0, 2 * kTwoPi, tiltedCentre, tilted),
       1.0,
       32,
       {{0, onTilted(50, 0), exact},
        {15, onTilted(50, 0), exact},
        {16, onTilted(50, 0), exact},
        {-1, onTilted(50, 0), exact}}},
      {"QuarterEndDropsTheSecondQuadrant",
       circle(10, 0, kHalfPi),
       1.0,
       4,
       {{0, Point(10, 0, 0), exact},
        {1, Point(10, 10 * kQuarterHandle, 0), exact},
        {2, Point(10 * kQuarterHandle, 10, 0), exact},
        {3, Point(0, 10, 0), exact}}},
      {"FourthQuadrantOfThePreviousTurnUntrimmed",
       circle(10, -kHalfPi, 0),
       1.0,
       4,
       {{0, Point(0, -10, 0), exact},
        {1, Point(10 * kQuarterHandle, -10, 0), exact},
        {2, Point(10, -10 * kQuarterHandle, 0), exact},
        {3, Point(10, 0, 0), exact}}},
      {"ArcInsideOneQuadrantCutAtBothEnds",
       circle(100, kPi / 8, 3 * kPi / 8),
       1.0,
       4,
       {{0, Point(100 * std::cos(kPi / 8), 100 * std::sin(kPi / 8), 0), cutWithin},
        {3, Point(100 * std::cos(3 * kPi / 8), 100 * std::sin(3 * kPi / 8), 0), cutWithin}}},
      {"SmallCircleKeepsItsStartLegAndDropsItsEndLeg",
       circle(1, 0.3, 2.0),
       1.0,
       4,
       {{0, Point(1, 0, 0), exact}, {3, Point(0, 1, 0), exact}}},
      {"SmallArcInsideOneLegVanishes", circle(1, 0.1, 0.5), 1.0, 0, {}},
      {"PostureTurnsTheLegButItsTranslationIsNotAdded",
       circle(10, 0, kHalfPi, centre, quarterTurn),
       1.0,
       4,
       {{0, Point(5, 16, 7), exact}, {3, Point(-5, 6, 7), exact}}},
      {"EndEqualToStart", circle(10, 1, 1), 1.0, 0, {}},
      {"EndBelowStart", circle(10, 2, 1), 1.0, 0, {}},
      {"FullCircleWithBothAnglesZero", circle(10, 0, 0), 1.0, 0, {}},
      {"FreeCurvePassesThroughWhateverItsCount",
       FreeCurve{ControlPoints{p, q, p, q, Point(7, 8, 9)}, false},
       1.0,
       5,
       {{0, p, 0}, {1, q, 0}, {2, p, 0}, {3, q, 0}, {4, Point(7, 8, 9), 0}}},
  };

  for (const WorkedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Point> got = zek::controlPointsOf(c.prim, c.tolerance);
    ASSERT_EQ(got.size(), c.count);
    for (const Expect& e : c.expect) {
      const Point& at = got[e.index >= 0 ? e.index : got.size() + e.index];
      SCOPED_TRACE("point " + std::to_string(e.index));
      EXPECT_NEAR(at.x, e.point.x, e.within);
      EXPECT_NEAR(at.y, e.point.y, e.within);
      EXPECT_NEAR(at.z, e.point.z, e.within);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Hostile input: every case must return promptly, and most with nothing.

TEST(ControlPointsOf, NonFiniteConicGivesNothing) {
  struct Case {
    const char* name;
    std::function<void(Ellipse&)> spoil;
  };
  const std::vector<Case> cases = {
      {"centre x NaN", [](Ellipse& e) { e.center.x = kNaN; }},
      {"centre y +inf", [](Ellipse& e) { e.center.y = kInf; }},
      {"centre z -inf", [](Ellipse& e) { e.center.z = -kInf; }},
      {"major radius NaN", [](Ellipse& e) { e.majorRadius = kNaN; }},
      {"minor radius +inf", [](Ellipse& e) { e.minorRadius = kInf; }},
      {"start NaN", [](Ellipse& e) { e.start = kNaN; }},
      {"start -inf", [](Ellipse& e) { e.start = -kInf; }},
      {"end NaN", [](Ellipse& e) { e.end = kNaN; }},
      {"end +inf", [](Ellipse& e) { e.end = kInf; }},
      {"both angles infinite", [](Ellipse& e) { e.start = -kInf, e.end = kInf; }},
      {"posture NaN", [](Ellipse& e) { e.posture.m[1][2] = kNaN; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ellipse ellipse{Point(1, 2, 3), 40, 20, 0.5, 2.5, true, Matrix4()};
    ASSERT_EQ(zek::controlPointsOf(ellipse, 1.0).size(), 8u);  // the unspoilt arc draws
    c.spoil(ellipse);
    EXPECT_TRUE(zek::controlPointsOf(ellipse, 1.0).empty());
  }
  EXPECT_TRUE(
      zek::controlPointsOf(Circle{Point(), kNaN, 0, kTwoPi, false, Matrix4()}, 1.0).empty());
}

TEST(ControlPointsOf, NonFiniteTranslationColumnIsIgnoredLikeAnyOther) {
  Matrix4 posture;
  posture.m[0][3] = kNaN;
  const std::vector<Point> got =
      zek::controlPointsOf(Circle{Point(), 10, 0, kTwoPi, false, posture}, 1.0);
  ASSERT_EQ(got.size(), 16u);
  for (const Point& p : got) EXPECT_TRUE(std::isfinite(p.x));
}

TEST(ArcControlPoints, TurnNumbersBeyondAnIntGiveNothing) {
  // 1e10 / 2pi still fits an int, so that arc draws; 2e10 / 2pi does not.
  EXPECT_FALSE(zek::arcControlPoints(Point(), 100, 100, 1e10, 1e10 + 1, Matrix4(), 1).empty());
  EXPECT_TRUE(zek::arcControlPoints(Point(), 100, 100, 2e10, 2e10 + 1, Matrix4(), 1).empty());
  EXPECT_TRUE(zek::arcControlPoints(Point(), 100, 100, -2e10, -2e10 + 1, Matrix4(), 1).empty());
  EXPECT_TRUE(zek::arcControlPoints(Point(), 100, 100, -1e300, 0, Matrix4(), 1).empty());
}

TEST(ArcControlPoints, SpanBeyondTheLegBoundGivesNothing) {
  const double turnsAllowed = zek::kMaxArcLegs / 4;
  EXPECT_TRUE(zek::arcControlPoints(Point(), 10, 10, 0, 1e12, Matrix4(), 1).empty());
  EXPECT_EQ(zek::arcControlPoints(Point(), 10, 10, 0, turnsAllowed * kTwoPi, Matrix4(), 1).size(),
            4u * zek::kMaxArcLegs);
  // One quadrant more than the bound.
  EXPECT_TRUE(
      zek::arcControlPoints(Point(), 10, 10, 0, turnsAllowed * kTwoPi + 0.7, Matrix4(), 1).empty());
  EXPECT_TRUE(
      zek::arcControlPoints(Point(), 10, 10, -0.7, turnsAllowed * kTwoPi, Matrix4(), 1).empty());
}

TEST(TrimLeg, BisectionEndsWhateverTheTolerance) {
  struct Case {
    const char* name;
    double radius;
    double tolerance;
  };
  const std::vector<Case> cases = {
      {"zero tolerance", 100, 0.0},
      {"negative tolerance", 100, -1.0},
      {"NaN tolerance", 100, kNaN},
      {"tolerance below what doubles resolve", 100, 1e-300},
      // Areas here are ~1e24 with rounding of ~1e8: the tolerance is never met.
      {"huge leg", 1e12, 1e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Leg leg = zek::quarterLeg(1, c.radius, c.radius);
    const Point ray(c.radius, c.radius, 0);  // the 45 degree ray
    const std::optional<Leg> cutBefore = zek::trimLeg(leg, Point(), ray, true, c.tolerance);
    const std::optional<Leg> cutAfter = zek::trimLeg(leg, Point(), ray, false, c.tolerance);
    ASSERT_TRUE(cutBefore && cutAfter);
    const Leg& before = *cutBefore;
    const Leg& after = *cutAfter;
    // Bounded, the search still ends as close to the ray as doubles allow.
    EXPECT_NEAR(before[3].x, before[3].y, 1e-12 * c.radius);
    EXPECT_EQ(distance(before[3], after[0]), 0.0);
    EXPECT_EQ(distance(before[0], leg.front()), 0.0);
    EXPECT_EQ(distance(after[3], leg.back()), 0.0);
  }
}

// An end counts as on the ray when its triangle with the ray is below both the absolute area and
// the area of a point one tolerance off; only then is the leg kept or dropped whole.
TEST(TrimLeg, AnEndIsOnTheRayOnlyWithinATolerance) {
  struct Case {
    const char* name;
    double radius;
    double tolerance;
    double offRay;  // how far the leg's first point lies from the ray
    bool whole;
  };
  // Zoom 16: a radius of 30 view pixels is 1.875 model units, one pixel 0.0625.
  const double r16 = 1.875;
  const double px16 = 0.0625;
  const std::vector<Case> cases = {
      {"zoom 16, 0.9 px off: on the ray", r16, px16, 0.9 * px16, true},
      {"zoom 16, 1.1 px off: cut", r16, px16, 1.1 * px16, false},
      {"zoom 16, 9 px off, an area of 0.53: cut", r16, px16, 9 * px16, false},
      // Zoom 1, radius 100: a point a pixel off has an area of 50, so the absolute area decides.
      {"zoom 1, area 0.75: on the ray", 100, 1, 0.015, true},
      {"zoom 1, area 1.25: cut", 100, 1, 0.025, false},
      // Without a positive tolerance the absolute area alone decides.
      {"zero tolerance, area 0.47", r16, 0, 0.5, true},
      {"NaN tolerance, area 0.47", r16, kNaN, 0.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Leg leg = zek::quarterLeg(1, c.radius, c.radius);
    const double angle = std::asin(c.offRay / c.radius);
    const Point ray(c.radius * std::cos(angle), c.radius * std::sin(angle), 0);
    const std::optional<Leg> after = zek::trimLeg(leg, Point(), ray, false, c.tolerance);
    const std::optional<Leg> before = zek::trimLeg(leg, Point(), ray, true, c.tolerance);
    if (c.whole) {
      ASSERT_TRUE(after);
      for (size_t k = 0; k < 4; ++k) EXPECT_EQ(distance((*after)[k], leg[k]), 0.0) << k;
      EXPECT_FALSE(before);
      continue;
    }
    ASSERT_TRUE(after && before);
    const Point cut = (*after)[0];
    EXPECT_EQ(distance(cut, (*before)[3]), 0.0);
    EXPECT_GT(distance(cut, leg.front()), 0.0);
    // The cut lies on the ray within a tolerance.
    EXPECT_LT(std::fabs(cut.y * std::cos(angle) - cut.x * std::sin(angle)), c.tolerance);
  }
}

// ---------------------------------------------------------------------------------------------
// Building blocks

TEST(TriangleArea, SignedByTurnAndBlindToZ) {
  const Point o(1, 1, 5);
  EXPECT_DOUBLE_EQ(zek::triangleArea(o, Point(3, 1, 0), Point(1, 4, -7)), 3.0);
  EXPECT_DOUBLE_EQ(zek::triangleArea(o, Point(1, 4, 0), Point(3, 1, 0)), -3.0);
  EXPECT_DOUBLE_EQ(zek::triangleArea(o, Point(2, 2, 0), Point(5, 5, 9)), 0.0);
}

TEST(DeCasteljau, LevelsShrinkToTheCurvePoint) {
  const ControlPoints cubic{Point(0, 0, 0), Point(1, 3, -2), Point(4, 3, 6), Point(5, -1, 1)};
  const std::vector<Point>& control = cubic;
  for (double t : {0.0, 0.3, 0.5, 1.0}) {
    SCOPED_TRACE(t);
    const auto levels = zek::deCasteljau(cubic, t);
    ASSERT_EQ(levels.size(), 4u);
    for (size_t k = 0; k < 4; ++k) ASSERT_EQ(levels[k].size(), 4 - k);
    EXPECT_LT(distance(levels[0][3], control[3]), 1e-15);
    EXPECT_LT(distance(levels[3][0], bernstein(control.data(), t)), 1e-12);
  }
  EXPECT_EQ(zek::deCasteljau(ControlPoints(), 0.5).back().size(), 0u);
  EXPECT_EQ(zek::deCasteljau(ControlPoints{Point(1, 2, 3)}, 0.5).back().size(), 1u);
}

bool sameBits(const Point& a, const Point& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// The trim's search evaluates the curve with curvePoint, and cuts it with splitCubic: both must
// give deCasteljau's points exactly, or the cut would move.
TEST(DeCasteljau, CurvePointAndSplitAreItsLevelsToTheBit) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> coordinate(-1e4, 1e4);
  std::uniform_real_distribution<double> parameter(0.0, 1.0);
  for (int i = 0; i < 10000; ++i) {
    Point p[4];
    for (Point& q : p) q = Point(coordinate(random), coordinate(random), coordinate(random));
    const double t = parameter(random);
    const auto levels = zek::deCasteljau(ControlPoints(p, p + 4), t);
    ASSERT_TRUE(sameBits(zek::curvePoint(p, t), levels[3][0])) << i;
    Leg before, after;
    zek::splitCubic(Leg{p[0], p[1], p[2], p[3]}, t, before, after);
    for (size_t k = 0; k < 4; ++k) {
      ASSERT_TRUE(sameBits(before[k], levels[k].front())) << i << " " << k;
      ASSERT_TRUE(sameBits(after[k], levels[3 - k].back())) << i << " " << k;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Properties of random conics under random postures

struct RandomConic {
  Point centre;
  double rx;
  double ry;
  double start;
  double end;
  Matrix4 posture;
  double tolerance;
};

RandomConic randomConic(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto between = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
  const auto whole = [&](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };

  RandomConic c;
  c.centre = Point(between(-1000, 1000), between(-1000, 1000), between(-1000, 1000));
  c.rx = between(20, 800);
  c.ry = whole(0, 2) == 0 ? c.rx : between(20, 800);
  std::normal_distribution<double> normal;
  double ux = normal(rng), uy = normal(rng), uz = normal(rng);
  const double norm = std::sqrt(ux * ux + uy * uy + uz * uz);
  c.posture = rotation(ux / norm, uy / norm, uz / norm, between(-kPi, kPi),
                       Point(between(-1e3, 1e3), between(-1e3, 1e3), between(-1e3, 1e3)));
  c.tolerance = whole(0, 4) == 0 ? 0.0 : between(1e-3, 1.0);
  switch (whole(0, 3)) {
    case 0:  // anywhere, up to three turns
      c.start = between(-30, 30);
      c.end = c.start + between(0.05, 3 * kTwoPi);
      break;
    case 1:  // on quadrant boundaries, as rounding leaves them
      c.start = whole(-12, 12) * kHalfPi;
      c.end = c.start + whole(1, 12) * kHalfPi;
      break;
    case 2:  // whole turns
      c.start = between(-30, 30);
      c.end = c.start + whole(1, 3) * kTwoPi;
      break;
    default:  // a hair either side of a turn boundary
      c.start = whole(-4, 4) * kTwoPi + between(-1e-12, 1e-12);
      c.end = whole(-3, 5) * kTwoPi + between(-1e-12, 1e-12);
      while (c.end <= c.start + 0.05) c.end += kTwoPi;
      break;
  }
  return c;
}

TEST(ArcControlPoints, RandomConicsLieOnTheirCurveWithinTheQuarterLegBound) {
  std::mt19937_64 rng(20240607);
  for (int n = 0; n < 2000; ++n) {
    const RandomConic c = randomConic(rng);
    SCOPED_TRACE(::testing::Message()
                 << "conic " << n << ": rx " << c.rx << " ry " << c.ry << " start " << c.start
                 << " end " << c.end << " tol " << c.tolerance);
    const Primitive prim =
        c.rx == c.ry ? Primitive(Circle{c.centre, c.rx, c.start, c.end, true, c.posture})
                     : Primitive(Ellipse{c.centre, c.rx, c.ry, c.start, c.end, true, c.posture});
    const std::vector<Point> got = zek::controlPointsOf(prim, c.tolerance);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.size() % 4, 0u);

    std::vector<Point> pts;
    for (const Point& p : got) pts.push_back(local(c.posture, c.centre, p));
    // How far out of the ellipse a point lies, relative to its axes: 0 on the conic.
    const auto radial = [&](const Point& p) {
      return std::sqrt((p.x / c.rx) * (p.x / c.rx) + (p.y / c.ry) * (p.y / c.ry)) - 1.0;
    };
    const double scale = std::max(c.rx, c.ry) + 2000.0;

    for (size_t i = 0; i < pts.size(); ++i) ASSERT_NEAR(pts[i].z, 0.0, 1e-12 * scale);
    for (size_t leg = 4; leg < pts.size(); leg += 4) {
      // Legs join, and where they join (not cut there) the anchor lies on the conic itself.
      ASSERT_LT(distance(pts[leg - 1], pts[leg]), 1e-12 * scale);
      ASSERT_NEAR(radial(pts[leg]), 0.0, 1e-12 * scale);
    }

    // The arc sweeps counterclockwise from the start ray to the end ray. Its ends may miss the
    // rays by the angle at which the area test (|area| < 1, or < tolerance) gives up.
    const double rmin = std::min(c.rx, c.ry);
    const double slack = std::asin(2.0 * std::max(1.0, c.tolerance) / (rmin * c.rx)) + 1e-9;
    double previousRaw = std::atan2(pts[0].y, pts[0].x);
    double angle = c.start + std::remainder(previousRaw - c.start, kTwoPi);
    ASSERT_NEAR(angle, c.start, slack);
    for (size_t leg = 0; leg < pts.size(); leg += 4) {
      for (int s = 0; s <= 64; ++s) {
        const Point b = bernstein(&pts[leg], s / 64.0);
        const double error = radial(b);
        ASSERT_GE(error, -1e-12 * scale);
        ASSERT_LE(error, kQuarterLegError + 1e-12 * scale);
        const double raw = std::atan2(b.y, b.x);
        const double step = std::remainder(raw - previousRaw, kTwoPi);
        ASSERT_GE(step, -1e-12);
        angle += step;
        previousRaw = raw;
      }
    }
    EXPECT_NEAR(angle, c.end, slack);
  }
}

// ---------------------------------------------------------------------------------------------
// Arcs of a few model units: the tolerance is the model length of one view pixel, so a small arc
// seen at a high zoom must still end within that length of its rays.

// How far p lies from the ray from the origin at `angle`: from its line where p lies ahead of the
// origin, from the origin behind it.
double offRay(const Point& p, double angle) {
  const double ux = std::cos(angle);
  const double uy = std::sin(angle);
  if (p.x * ux + p.y * uy < 0.0) return std::hypot(p.x, p.y);
  return std::fabs(p.x * uy - p.y * ux);
}

TEST(ArcControlPoints, EveryZoomEndsArcsWithinAViewPixelOfTheirRays) {
  struct Span {
    double start;
    double end;
  };
  const std::vector<Span> spans = {
      {0.3, 1.2},    // inside one quadrant, its ends 0.3 and 0.37 rad from the axes
      {0.1, 0.5},    // inside one quadrant, near its start
      {0.05, 1.52},  // nearly the whole quadrant
      {0.9, 2.4},    // across an axis
      {1.5, 1.65},   // a short arc across an axis
      {2.0, 2.03},   // a short arc inside a quadrant
      {-0.1, 0.3},   // across a whole turn
      {0.2, 5.9},    // nearly a whole circle
      {-3.0, 9.0},   // about two turns
  };
  const std::vector<double> radiiInPixels = {1.5, 3, 7, 14, 30, 60, 100, 250, 1000};
  // 1 for a circle; the ellipses flatter and taller than their first radius.
  const std::vector<double> shapes = {1.0, 0.4, 2.5};
  for (double zoom = 1; zoom <= 64; zoom *= 2) {
    const double pixel = 1.0 / zoom;  // the trim tolerance
    for (double radius : radiiInPixels) {
      for (double shape : shapes) {
        for (const Span& span : spans) {
          SCOPED_TRACE(::testing::Message()
                       << "zoom " << zoom << ", radius " << radius << " px, ry/rx " << shape << ", "
                       << span.start << " to " << span.end);
          const double rx = radius * pixel;
          const std::vector<Point> got = zek::arcControlPoints(Point(), rx, shape * rx, span.start,
                                                               span.end, Matrix4(), pixel);
          const double chord = 2 * radius * std::fabs(std::sin((span.end - span.start) / 2));
          if (got.empty()) {
            // Of the circles' arcs only those whose ends are closer than 2 pixels may vanish.
            EXPECT_FALSE(shape == 1.0 && chord >= 2) << "nothing drawn, chord " << chord << " px";
            continue;
          }
          EXPECT_LT(offRay(got.front(), span.start) / pixel, 1.0);
          EXPECT_LT(offRay(got.back(), span.end) / pixel, 1.0);
        }
      }
    }
  }
}

}  // namespace
