// The document's grid in view pixels: known grid points of requests as the plug-in writes them
// (its default grid, a document's grid, a zoom, a grid with its own origin), how densely the
// grid is drawn, and the requests that give no grid.
#include "ViewGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Geometry.h"

namespace {

using recognise::Vec2;
using recognise::ViewGrid;

constexpr long kWidth = 800, kHeight = 585;

// A request's numbers: the viewport matrix as the plug-in fits it for a host view of `zoom` view
// pixels per model unit whose pixel (0, 0) shows model point `origin` (model y up, view y down),
// m11 negated; the grid matrix diag(u, u, u, 1), shifted to `gridOrigin`.
struct Request {
  double view[4][4] = {};
  double grid[4][4] = {};
  long factor = 2;
};

Request request(double zoom, Vec2 origin, double unit, long factor, Vec2 gridOrigin = {0, 0}) {
  Request r;
  r.view[0][0] = 1 / zoom;
  r.view[0][3] = origin.x;
  r.view[1][1] = 1 / zoom;  // -1 / zoom, negated
  r.view[1][3] = origin.y;
  r.view[2][2] = 1 / zoom;
  r.view[3][3] = 1;
  for (int d = 0; d < 3; ++d) r.grid[d][d] = unit;
  r.grid[0][3] = gridOrigin.x;
  r.grid[1][3] = gridOrigin.y;
  r.grid[3][3] = 1;
  r.factor = factor;
  return r;
}

bool gridOf(const Request& r, ViewGrid& grid) {
  return recognise::viewGrid(r.view, r.grid, r.factor, kWidth, kHeight, grid);
}

TEST(ViewGrid, KnownGridPointsLandOnTheirViewPixels) {
  struct Row {
    const char* what;
    Request request;
    double i, j;  // a unit-grid point
    Vec2 pixel;   // where it is in the view
    bool defaults;
    int64_t major;
  } rows[] = {
      // Model (50, 550) is 50 px right of and 50 px below the view's corner at (0, 600).
      {"the plug-in's default grid", request(1, {0, 600}, 50, 2), 1, 11, {50, 50}, true, 2},
      {"a document grid of 72 in 8", request(1, {0, 600}, 9, 8), 3, 60, {27, 60}, false, 8},
      // Model (36, 630): ((36 + 13.3) 2.5, (700.7 - 630) 2.5).
      {"zoom 2.5 and an origin off the pixels",
       request(2.5, {-13.3, 700.7}, 9, 8),
       4,
       70,
       {123.25, 176.75},
       false,
       8},
      // Model (5 + 200, -7 + 200) at zoom 0.5 from (100, 400).
      {"a grid with its own origin",
       request(0.5, {100, 400}, 20, 5, {5, -7}),
       10,
       10,
       {52.5, 103.5},
       false,
       5},
      {"the default unit with another factor",
       request(1, {0, 600}, 50, 4),
       2,
       1,
       {100, 550},
       false,
       4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ViewGrid grid;
    ASSERT_TRUE(gridOf(row.request, grid));
    const Vec2 p = recognise::gridPoint(grid, row.i, row.j);
    EXPECT_NEAR(p.x, row.pixel.x, 1e-9);
    EXPECT_NEAR(p.y, row.pixel.y, 1e-9);
    EXPECT_EQ(grid.defaults, row.defaults);
    EXPECT_EQ(grid.stride, 1);
    EXPECT_EQ(grid.major, row.major);
    // A pen a few pixels off the point is nearest to it.
    const Vec2 q = recognise::nearestGridPoint(grid, {row.pixel.x + 2.4, row.pixel.y - 1.7});
    EXPECT_NEAR(q.x, row.pixel.x, 1e-9);
    EXPECT_NEAR(q.y, row.pixel.y, 1e-9);
  }
}

// Cells a few pixels apart or less: every stride-th line only, never more lines than the view
// has room for at kLeastLinePixels apart, and snapping goes to drawn points only.
TEST(ViewGrid, DenseGridsAreThinnedToDrawnLines) {
  struct Row {
    const char* what;
    Request request;
    int64_t stride, major;
  } rows[] = {
      {"9 px cells", request(1, {0, 600}, 9, 8), 1, 8},
      {"0.9 px cells: every 8th, majors every 64th", request(0.1, {0, 600}, 9, 8), 8, 64},
      {"1 px cells of factor 2", request(1, {0, 600}, 1, 2), 8, 16},
      {"factor 100 thins by powers of 2", request(1, {0, 600}, 1, 100), 8, 200},
      {"factor 1 marks no major line", request(1, {0, 600}, 1, 1), 8, 0},
      {"a millionth of a pixel", request(1, {3.7, 600}, 1e-6, 10), 10000000, 100000000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ViewGrid grid;
    ASSERT_TRUE(gridOf(row.request, grid));
    EXPECT_EQ(grid.stride, row.stride);
    EXPECT_EQ(grid.major, row.major);
    const long sides[2] = {kWidth, kHeight};
    for (int axis = 0; axis < 2; ++axis) {
      EXPECT_EQ(grid.first[axis] % grid.stride, 0);
      EXPECT_EQ(grid.last[axis] % grid.stride, 0);
      const int64_t lines = (grid.last[axis] - grid.first[axis]) / grid.stride + 1;
      EXPECT_LE(lines, sides[axis] / recognise::kLeastLinePixels + 3);
    }
    // The lines drawn cover the view (the grid is upright: i runs along x, j along y).
    auto indices = [&](Vec2 q) {
      return Vec2{(q.x - grid.origin.x) / grid.step[0].x, (q.y - grid.origin.y) / grid.step[1].y};
    };
    for (const Vec2 corner : {Vec2{0, 0}, Vec2{double(kWidth), double(kHeight)}}) {
      const Vec2 at = indices(corner);
      EXPECT_TRUE(at.x >= double(grid.first[0]) && at.x <= double(grid.last[0]));
      EXPECT_TRUE(at.y >= double(grid.first[1]) && at.y <= double(grid.last[1]));
    }
    const Vec2 pen{401.3, 299.6};
    const Vec2 at = indices(recognise::nearestGridPoint(grid, pen));
    for (double index : {at.x, at.y}) {
      EXPECT_NEAR(index, std::round(index), 1e-6 * std::abs(index));
      EXPECT_EQ(std::fmod(std::round(index), double(grid.stride)), 0);
    }
    EXPECT_LE(recognise::distance(recognise::nearestGridPoint(grid, pen), pen),
              double(grid.stride) * recognise::norm(grid.step[0]));
  }
}

TEST(ViewGrid, RequestsWithNoGridToShow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* what;
    Request request;
  } rows[] = {
      {"a singular grid matrix", request(1, {0, 600}, 9, 8)},
      {"a grid of zeros", request(1, {0, 600}, 0, 8)},
      {"a grid entry not a number", request(1, {0, 600}, 9, 8)},
      {"an infinite view entry", request(1, {0, 600}, 9, 8)},
      {"a view mapping the mirror makes singular", request(1, {0, 600}, 9, 8)},
      {"cells larger than the view", request(1, {0, 600}, 801, 8)},
      {"cells beyond any stride", request(1, {0, 600}, 1e-12, 2)},
      {"the grid's origin 2^40 cells off", request(1, {0, 600}, 1, 2, {1099511627776.0, 0})},
  };
  rows[0].request.grid[1][0] = 9, rows[0].request.grid[1][1] = 0;
  rows[2].request.grid[0][1] = nan;
  rows[3].request.view[1][3] = inf;
  // m00 m11 + m01 m10 = 0 with m11 negated: the view's own mapping folds the plane.
  rows[4].request.view[0][1] = 1, rows[4].request.view[1][0] = -1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ViewGrid grid;
    EXPECT_FALSE(gridOf(row.request, grid));
  }
  ViewGrid grid;
  EXPECT_FALSE(recognise::viewGrid(request(1, {0, 600}, 9, 8).view, request(1, {0, 600}, 9, 8).grid,
                                   8, 0, kHeight, grid));
}

}  // namespace
