// The geometric value types: defaults, the affine action of a matrix, and records that copy.
#include "zekGeometry.h"

#include <gtest/gtest.h>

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

}  // namespace
