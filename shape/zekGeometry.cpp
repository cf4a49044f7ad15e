// Pure math on the geometric value types: fitting a matrix to point correspondences.
#include "zekGeometry.h"

#include <cmath>
#include <utility>

namespace zek {

ModelSpaceInfo fitAffine(const Point src[4], const Point dst[4]) {
  ModelSpaceInfo mi{Matrix4(), Matrix4()};
  for (int k = 0; k < 3; ++k) {
    double matrix[4][5];
    for (int i = 0; i < 4; ++i) {
      const double target = k == 0 ? dst[i].x : k == 1 ? dst[i].y : dst[i].z;
      matrix[i][0] = src[i].x;
      matrix[i][1] = src[i].y;
      matrix[i][2] = src[i].z;
      matrix[i][3] = 1.0;
      matrix[i][4] = target;
    }
    const std::array<double, 4> row = solveLinear4(matrix);
    for (int c = 0; c < 4; ++c) mi.viewportToModel.m[k][c] = row[c];
  }
  mi.viewportToModel.m[3][0] = 0.0;
  mi.viewportToModel.m[3][1] = 0.0;
  mi.viewportToModel.m[3][2] = 0.0;
  mi.viewportToModel.m[3][3] = 1.0;
  return mi;
}

// Gaussian elimination with partial pivoting. The order of every operation is fixed so that the
// fitted matrix comes out bit for bit the same on every build: the pivot is the first entry of
// strictly largest magnitude; the pivot row is scaled by one reciprocal; each lower row is
// updated from the right-hand side leftwards, so its multiplier (column i) changes last.
std::array<double, 4> solveLinear4(double matrix[4][5]) {
  for (int i = 0; i < 4; ++i) {
    int pivotRow = i;
    double pivot = matrix[i][i];
    for (int j = i + 1; j < 4; ++j) {
      if (std::fabs(matrix[j][i]) > std::fabs(pivot)) {
        pivot = matrix[j][i];
        pivotRow = j;
      }
    }
    if (pivotRow != i)
      for (int c = i; c < 5; ++c) std::swap(matrix[i][c], matrix[pivotRow][c]);
    const double reciprocal = 1.0 / pivot;
    for (int c = i; c < 5; ++c) matrix[i][c] *= reciprocal;
    for (int j = i + 1; j < 4; ++j)
      for (int c = 4; c >= 0; --c) matrix[j][c] -= matrix[j][i] * matrix[i][c];
  }
  for (int n = 3; n >= 0; --n) {
    for (int c = n + 1; c < 4; ++c) {
      matrix[n][4] -= matrix[n][c] * matrix[c][4];
      matrix[n][c] = 0.0;
    }
  }
  return {matrix[0][4], matrix[1][4], matrix[2][4], matrix[3][4]};
}

}  // namespace zek
