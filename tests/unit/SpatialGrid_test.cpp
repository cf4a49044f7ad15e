// The drawing's index: primitives cut into runs whose boxes hold what they draw, a grid whose query
// finds only the runs near its box however long the primitives around are, and the measures that
// look only at the cubics near a point yet find what the whole curve gives.
#include "SpatialGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Geometry.h"
#include "PrimitiveGeometry.h"
#include "Recogniser.h"

namespace {

using recognise::Box;
using recognise::Fitted;
using recognise::Kind;
using recognise::SpatialGrid;
using recognise::Vec2;

constexpr double kPi = 3.141592653589793;
constexpr double kCell = 32, kSide = 64;  // as the drawing indexes

// A scribbled zigzag, one tooth per sample, `width` px wide and 60 px tall: the recogniser draws
// it as one free curve of hundreds of cubics.
Fitted zigzag(Vec2 at, double width) {
  recognise::Stroke stroke;
  for (int i = 0; i < 400; ++i)
    stroke.push_back({at.x + width * i / 400, at.y + (i % 2 ? 60.0 : 3.0 * (i % 3)), 8.0 * i});
  const recognise::Fit shape = recognise::readStroke(stroke).shape;
  return shape.primitives.size() == 1 ? shape.primitives[0] : Fitted{};
}

Fitted conic(Kind kind, Vec2 c, double a, double b, double tilt, bool mirrored, double from,
             double to) {
  Fitted p;
  p.kind = kind;
  p.center = c;
  p.radius = p.majorRadius = a;
  p.minorRadius = b;
  p.tilt = tilt;
  p.mirrored = mirrored;
  p.startAngle = from;
  p.endAngle = to;
  return p;
}

Fitted line(Vec2 a, Vec2 b) {
  Fitted p;
  p.start = a;
  p.end = b;
  return p;
}

bool inside(const Box& b, Vec2 q) {
  return q.x >= b.low.x && q.x <= b.high.x && q.y >= b.low.y && q.y <= b.high.y;
}

double gapBetween(const Box& a, const Box& b) {
  return std::max(
      {0.0, a.low.x - b.high.x, b.low.x - a.high.x, a.low.y - b.high.y, b.low.y - a.high.y});
}

Vec2 cubicPoint(const Fitted& curve, size_t cubic, double t) {
  const Vec2* q = &curve.controlPoints[4 * cubic];
  const double u = 1 - t, b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
  return {b0 * q[0].x + b1 * q[1].x + b2 * q[2].x + b3 * q[3].x,
          b0 * q[0].y + b1 * q[1].y + b2 * q[2].y + b3 * q[3].y};
}

// Every run holds the part of the primitive it stands for, and is no wider than the drawing asks
// unless one cubic alone is; the widest primitives that the sketch pad lets through (coordinates
// within 1e5) are listed cell by cell, only boxes near the doubles' limits on the list that every
// query visits.
TEST(DrawingIndex, RunsHoldWhatTheyDrawAndStayNarrow) {
  const Fitted tall = zigzag({0, 0}, 400);
  ASSERT_EQ(tall.kind, Kind::OpenCurve);
  struct Row {
    const char* what;
    Fitted p;
  } rows[] = {
      {"a zigzag of hundreds of cubics", tall},
      {"a circle", conic(Kind::Circle, {300, 200}, 90, 0, 0, false, 0, 2 * kPi)},
      {"a turned, mirrored elliptic arc over its extremes",
       conic(Kind::EllipticArc, {-40, 70}, 150, 20, 0.7, true, -2.5, 2.9)},
      {"a needle of an ellipse", conic(Kind::Ellipse, {0, 0}, 5000, 0.5, 1.1, false, 0, 2 * kPi)},
      {"a circle as wide as the pad allows", conic(Kind::Circle, {0, 0}, 1e5, 0, 0, false, 0, 6)},
      {"a line across the pad's whole extent", line({-1e5, -1e5}, {1e5, 1e5})},
  };
  SpatialGrid grid(kCell);
  uint64_t key = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Fitted& p = row.p;
    const std::vector<recognise::Run> runs = recognise::runsOf(p, kSide);
    ASSERT_FALSE(runs.empty());
    for (const recognise::Run& run : runs) grid.insert(key++, run.box);
    const size_t n = runs.size();
    for (size_t r = 0; r < n; ++r) {
      const Box& box = runs[r].box;
      const double width = std::max(box.high.x - box.low.x, box.high.y - box.low.y);
      if (p.kind == Kind::OpenCurve) {
        const size_t last = r + 1 < n ? runs[r + 1].first : p.controlPoints.size() / 4;
        ASSERT_LE(last - runs[r].first, recognise::kRunCubics);
        if (last - runs[r].first > 1) {
          EXPECT_LE(width, kSide + 1e-6);
        }
        for (size_t c = runs[r].first; c < last; ++c)
          for (int k = 0; k <= 64; ++k) EXPECT_TRUE(inside(box, cubicPoint(p, c, k / 64.0)));
        continue;
      }
      if (n < recognise::kMostParts) {
        EXPECT_LE(width, kSide + 1e-6);
      }
    }
    if (p.kind == Kind::OpenCurve) continue;
    // A line's or conic's points, a few pixels apart (a conic's along its own parameter t, the
    // frame angle atan2(b sin t, a cos t)), each in some run's box; each box as tight as the
    // points it holds, to within their spacing.
    const double a = p.kind == Kind::Circle ? p.radius : p.majorRadius;
    const double b = p.kind == Kind::Circle ? p.radius : p.minorRadius;
    double t0 = std::atan2(a * std::sin(p.startAngle), b * std::cos(p.startAngle));
    double t1 = std::atan2(a * std::sin(p.endAngle), b * std::cos(p.endAngle));
    if (p.kind == Kind::Line) t0 = 0, t1 = 1;
    if (t1 <= t0) t1 += 2 * kPi;
    if (p.isConic() && p.endAngle - p.startAngle >= 2 * kPi) t1 = t0 + 2 * kPi;
    std::vector<Box> held(n, Box{{1e300, 1e300}, {-1e300, -1e300}});
    double spacing = 0;
    Vec2 last{0, 0};
    for (int k = 0; k <= 100000; ++k) {
      const double t = t0 + (t1 - t0) * k / 100000;
      const Vec2 q =
          p.kind == Kind::Line
              ? Vec2{p.start.x + t * (p.end.x - p.start.x), p.start.y + t * (p.end.y - p.start.y)}
              : recognise::conicPoint(p, std::atan2(b * std::sin(t), a * std::cos(t)));
      if (k > 0) spacing = std::max(spacing, std::hypot(q.x - last.x, q.y - last.y));
      last = q;
      bool in = false;
      for (size_t r = 0; r < n; ++r) {
        if (!inside(runs[r].box, q)) continue;
        in = true;
        held[r].low = {std::min(held[r].low.x, q.x), std::min(held[r].low.y, q.y)};
        held[r].high = {std::max(held[r].high.x, q.x), std::max(held[r].high.y, q.y)};
      }
      ASSERT_TRUE(in) << "at t " << t;
    }
    for (size_t r = 0; r < n; ++r) {
      const Box& box = runs[r].box;
      const double width = std::max(box.high.x - box.low.x, box.high.y - box.low.y);
      const double slack = 1e-3 * (1 + width) + 2 * spacing;
      EXPECT_LE(held[r].low.x - box.low.x + box.high.x - held[r].high.x, slack);
      EXPECT_LE(held[r].low.y - box.low.y + box.high.y - held[r].high.y, slack);
    }
  }
  EXPECT_EQ(grid.everywhere(), 0u);
  grid.insert(key, {{-1e300, 0}, {1e300, 1}});
  EXPECT_EQ(grid.everywhere(), 1u);
}

// The fault this index mends: a curve long enough to cover thousands of cells was visited by every
// query, so each later stroke measured all of it. Among long zigzags that cross the view and one
// far off, a query finds only runs near its box, and a box that meets more cells than the grid
// holds still finds what it meets.
TEST(DrawingIndex, AQueryFindsOnlyTheRunsNearItsBox) {
  const Fitted curves[] = {zigzag({0, 0}, 1600), zigzag({-800, 30}, 2000), zigzag({0, 5000}, 1600)};
  SpatialGrid grid(kCell);
  std::vector<Box> boxes;  // by key
  std::vector<size_t> owner, cubics;
  size_t all[3] = {0, 0, 0};
  for (size_t c = 0; c < 3; ++c) {
    ASSERT_EQ(curves[c].kind, Kind::OpenCurve);
    const std::vector<recognise::Run> runs = recognise::runsOf(curves[c], kSide);
    for (size_t r = 0; r < runs.size(); ++r) {
      grid.insert(boxes.size(), runs[r].box);
      boxes.push_back(runs[r].box);
      owner.push_back(c);
      const size_t last =
          r + 1 < runs.size() ? runs[r + 1].first : curves[c].controlPoints.size() / 4;
      cubics.push_back(last - runs[r].first);
      all[c] += cubics.back();
    }
  }
  const Box small{{690, 20}, {740, 70}};
  std::vector<uint64_t> found;
  grid.query(small, found);
  size_t measured[3] = {0, 0, 0};
  for (uint64_t k : found) {
    measured[owner[k]] += cubics[k];
    // Runs are at most kSide wide, listed where the cells are up to twice as wide.
    EXPECT_LE(gapBetween(boxes[k], small), 2 * kSide) << "run " << k;
  }
  // Of the curves that cross the box, what lies within a few runs of it; of the far one, nothing.
  for (size_t c = 0; c < 2; ++c) {
    EXPECT_GT(measured[c], 0u);
    EXPECT_LT(measured[c] * 4, all[c]);
  }
  EXPECT_EQ(measured[2], 0u);
  for (size_t k = 0; k < boxes.size(); ++k)
    if (gapBetween(boxes[k], small) == 0) {
      EXPECT_TRUE(std::binary_search(found.begin(), found.end(), k)) << "run " << k;
    }

  // Taken out, the first curve is found no more; a box over everything finds the rest.
  for (size_t k = 0; k < boxes.size(); ++k)
    if (owner[k] == 0) grid.remove(k, boxes[k]);
  grid.query({{-1e7, -1e7}, {1e7, 1e7}}, found);
  std::vector<uint64_t> rest;
  for (size_t k = 0; k < boxes.size(); ++k)
    if (owner[k] != 0) rest.push_back(k);
  EXPECT_EQ(found, rest);
}

// The measures that look at a curve's nearby cubics only give exactly what the whole curve gives
// wherever that is within their reach, so the index changes no snap.
TEST(DrawingIndex, NearbyMeasuresMatchTheWholeCurveWithinTheirReach) {
  const Fitted curve = zigzag({0, 0}, 400);
  ASSERT_EQ(curve.kind, Kind::OpenCurve);
  recognise::Carrier across;
  ASSERT_TRUE(recognise::carrierOf(line({-50, 31}, {450, 29}), across));
  const std::vector<Vec2> all = recognise::crossings(across, curve);
  for (double x = -30; x <= 430; x += 23) {
    for (double y = -30; y <= 90; y += 7.5) {
      const Vec2 q{x, y};
      const recognise::Foot whole = recognise::nearestPoint(curve, q);
      for (double within : {0.5, 6.0, 24.0}) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y) + " within " +
                     std::to_string(within));
        const recognise::Foot near = recognise::nearestPoint(curve, q, within);
        if (whole.distance <= within) {
          EXPECT_EQ(near.distance, whole.distance);
          EXPECT_EQ(near.point.x, whole.point.x);
          EXPECT_EQ(near.point.y, whole.point.y);
        } else {
          EXPECT_GT(near.distance, within);
        }
        std::vector<Vec2> kept, expected;
        for (const Vec2& c : recognise::crossingsNear(across, curve, q, within))
          if (std::hypot(c.x - q.x, c.y - q.y) <= within) kept.push_back(c);
        for (const Vec2& c : all)
          if (std::hypot(c.x - q.x, c.y - q.y) <= within) expected.push_back(c);
        ASSERT_EQ(kept.size(), expected.size());
        for (size_t i = 0; i < kept.size(); ++i) {
          EXPECT_EQ(kept[i].x, expected[i].x);
          EXPECT_EQ(kept[i].y, expected[i].y);
        }
      }
    }
  }
}

}  // namespace
