// Geometric value types shared by the view description, the sketch model and the curve geometry.
#pragma once

#include <array>
#include <cstdint>

namespace zek {

// A full turn and a quarter turn, in radians.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

// A position in model space, or a displacement.
struct Point {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  Point() = default;
  Point(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
};

// Row-major 4x4 matrix acting on column vectors (x, y, z, 1); translation in column 3.
// Element m[r][c] is exchanged with the sketch application under the name "m<r><c>".
struct Matrix4 {
  double m[4][4];

  Matrix4() {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0 : 0.0;
  }

  // Row r, so that m[r][c] reads as the matrix it is.
  double* operator[](int r) { return m[r]; }
  const double* operator[](int r) const { return m[r]; }

  // The image of p = (x, y, z, 1), translation included.
  Point apply(const Point& p) const {
    return Point(m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
                 m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
                 m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]);
  }
};

// The viewport rectangle of the document view window, in screen pixels.
struct ViewportInfo {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;

  ViewportInfo(int32_t x_, int32_t y_, int32_t width_, int32_t height_)
      : x(x_), y(y_), width(width_), height(height_) {}
};

// How viewport pixels and the unit grid map into the document's model space.
struct ModelSpaceInfo {
  Matrix4 viewportToModel;
  Matrix4 unitGridToModel;
  // The constructor sets only the two mappings; the grid mappings assign this before the record
  // is sent. It starts at 0 so that an early read is never of an indeterminate value.
  int32_t derivationalScaleFactor = 0;

  ModelSpaceInfo(const Matrix4& viewportToModel_, const Matrix4& unitGridToModel_)
      : viewportToModel(viewportToModel_), unitGridToModel(unitGridToModel_) {}
};

// The mapping that takes each src[i] onto dst[i] (an affine map of three dimensions, fitted row by
// row); the record's grid matrix stays identity.
ModelSpaceInfo fitAffine(const Point src[4], const Point dst[4]);
// Solves the 4 x 5 augmented system in place (partial pivoting, back substitution).
std::array<double, 4> solveLinear4(double matrix[4][5]);

}  // namespace zek
