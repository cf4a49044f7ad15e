// The geometric value types: defaults, the affine action of a matrix, records that copy, and the
// fit of a matrix to point correspondences.
#include "zekGeometry.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using zek::Matrix4;
using zek::ModelSpaceInfo;
using zek::Point;

TEST(Geometry, DefaultsMappingAndRecordCopies) {
  const Point origin;
  EXPECT_EQ(origin.x, 0.0);
  EXPECT_EQ(origin.y, 0.0);
  EXPECT_EQ(origin.z, 0.0);

  const Matrix4 identity;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(identity.m[r][c], r == c ? 1.0 : 0.0) << r << c;

  Matrix4 viewport;
  viewport.m[0][3] = 5;
  viewport.m[1][3] = -2;
  const Point mapped = viewport.apply(Point(1, 1, 0));
  EXPECT_EQ(mapped.x, 6.0);
  EXPECT_EQ(mapped.y, -1.0);
  EXPECT_EQ(mapped.z, 0.0);

  // The record holds copies: changing the arguments afterwards leaves it alone.
  Matrix4 grid;
  grid.m[2][1] = 7;
  ModelSpaceInfo info(viewport, grid);
  viewport.m[0][3] = 99;
  grid.m[2][1] = 99;
  EXPECT_EQ(info.viewportToModel.m[0][3], 5.0);
  EXPECT_EQ(info.unitGridToModel.m[2][1], 7.0);
  EXPECT_EQ(info.derivationalScaleFactor, 0);

  ModelSpaceInfo copy = info;
  copy.unitGridToModel.m[2][1] = -1;
  EXPECT_EQ(copy.unitGridToModel.m[2][1], -1.0);
  EXPECT_EQ(info.unitGridToModel.m[2][1], 7.0);
}

TEST(FitAffine, MapsEachSourcePointOntoItsTarget) {
  const zek::Point src[4] = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {0, 0, 100}};
  const zek::Point dst[4] = {{3, -7, 1}, {40, 12, 2}, {-5, 90, 3}, {8, 8, 50}};
  zek::ModelSpaceInfo mi = zek::fitAffine(src, dst);
  for (int i = 0; i < 4; ++i) {
    zek::Point q = mi.viewportToModel.apply(src[i]);
    EXPECT_NEAR(q.x, dst[i].x, 1e-12);
    EXPECT_NEAR(q.y, dst[i].y, 1e-12);
    EXPECT_NEAR(q.z, dst[i].z, 1e-12);
  }
  EXPECT_EQ(mi.viewportToModel.m[3][3], 1.0);
  EXPECT_EQ(mi.viewportToModel.m[3][0], 0.0);
  // Only the grid operations set the grid matrix and the factor.
  EXPECT_EQ(mi.unitGridToModel.m[0][0], 1.0);
  EXPECT_EQ(mi.unitGridToModel.m[0][3], 0.0);
  EXPECT_EQ(mi.derivationalScaleFactor, 0);
}

// The reference system starts with a zero in its first row: elimination without the first swap
// would divide by zero and fill the result with infinities and NaNs.
TEST(SolveLinear4, SwapsAZeroLeadingRowAndSolvesInPlace) {
  double matrix[4][5] = {
      {0, 0, 0, 1, 10}, {100, 0, 0, 1, 60}, {0, 100, 0, 1, 10}, {0, 0, 100, 1, 60}};
  const std::array<double, 4> x = zek::solveLinear4(matrix);
  EXPECT_DOUBLE_EQ(x[0], 0.5);
  EXPECT_DOUBLE_EQ(x[1], 0.0);
  EXPECT_DOUBLE_EQ(x[2], 0.5);
  EXPECT_DOUBLE_EQ(x[3], 10.0);
  // The system is overwritten: the solution in the last column, nothing above the diagonal.
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(matrix[r][4], x[r]);
    EXPECT_DOUBLE_EQ(matrix[r][r], 1.0);
    for (int c = r + 1; c < 4; ++c) EXPECT_EQ(matrix[r][c], 0.0);
  }
}

TEST(SolveLinear4, PivotsOnTheLargestEntryOfEachColumn) {
  // A tiny leading entry: dividing by it instead of swapping loses the solution to rounding.
  const double solution[4] = {1.5, -2.0, 0.25, 3.0};
  const double a[4][4] = {{1e-20, 1, 2, 3}, {4, 1e-20, 1, 2}, {1, 5, 1e-20, 1}, {2, 1, 6, 1e-20}};
  double matrix[4][5];
  for (int r = 0; r < 4; ++r) {
    matrix[r][4] = 0;
    for (int c = 0; c < 4; ++c) {
      matrix[r][c] = a[r][c];
      matrix[r][4] += a[r][c] * solution[c];
    }
  }
  const std::array<double, 4> x = zek::solveLinear4(matrix);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], solution[i], 1e-12) << i;
}

}  // namespace
