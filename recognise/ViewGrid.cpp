#include "ViewGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "Geometry.h"
#include "PageJson.h"

namespace recognise {
namespace {

// A mapping whose 2x2 block has a determinant this small against its squared norm folds the
// plane onto a line, or nearly: as the peer judges the viewport matrix.
constexpr double kMinDeterminantRatio = 1e-12;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// (x, y) -> (xx x + xy y + x0, yx x + yy y + y0): the plane part of a 4x4 matrix acting on
// (x, y, 0, 1), which is all that a sketch or a grid point holds.
struct Affine {
  double xx, xy, x0, yx, yy, y0;
};

Affine planePart(const double (&m)[4][4]) {
  return {m[0][0], m[0][1], m[0][3], m[1][0], m[1][1], m[1][3]};
}

// a after b.
Affine compose(const Affine& a, const Affine& b) {
  return {a.xx * b.xx + a.xy * b.yx, a.xx * b.xy + a.xy * b.yy, a.xx * b.x0 + a.xy * b.y0 + a.x0,
          a.yx * b.xx + a.yy * b.yx, a.yx * b.xy + a.yy * b.yy, a.yx * b.x0 + a.yy * b.y0 + a.y0};
}

bool finite(const Affine& a) {
  return std::isfinite(a.xx) && std::isfinite(a.xy) && std::isfinite(a.x0) && std::isfinite(a.yx) &&
         std::isfinite(a.yy) && std::isfinite(a.y0);
}

bool invert(const Affine& a, Affine& inverse) {
  const double det = a.xx * a.yy - a.xy * a.yx;
  const double squaredNorm = a.xx * a.xx + a.xy * a.xy + a.yx * a.yx + a.yy * a.yy;
  if (!finite(a) || !std::isfinite(det) || !std::isfinite(squaredNorm) || !(squaredNorm > 0) ||
      !(std::abs(det) >= kMinDeterminantRatio * squaredNorm))
    return false;
  inverse.xx = a.yy / det;
  inverse.xy = -a.xy / det;
  inverse.yx = -a.yx / det;
  inverse.yy = a.xx / det;
  inverse.x0 = -(inverse.xx * a.x0 + inverse.xy * a.y0);
  inverse.y0 = -(inverse.yx * a.x0 + inverse.yy * a.y0);
  return finite(inverse);
}

// A view pixel in unit-grid coordinates.
Vec2 gridCoordinates(const ViewGrid& grid, Vec2 q) {
  const Vec2 a = grid.step[0], b = grid.step[1];
  const double det = cross(a, b);
  const Vec2 d = q - grid.origin;
  return {cross(d, b) / det, cross(a, d) / det};
}

bool isDefaultGrid(const double (&u)[4][4], long factor) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (u[r][c] != (r != c ? 0.0 : r == 3 ? 1.0 : kDefaultGridUnit)) return false;
  return factor == kDefaultGridFactor;
}

}  // namespace

bool viewGrid(const double (&viewportToModel)[4][4], const double (&unitGridToModel)[4][4],
              long factor, long width, long height, ViewGrid& grid) {
  if (width < 1 || height < 1) return false;
  // R, and F: the view's own mapping, as the plug-in fitted it before it negated m11.
  const Affine r = planePart(viewportToModel);
  Affine f = r;
  f.yy = -f.yy;
  const Affine mirror{1, 0, 0, 0, -1, 0};
  Affine rInverse, fInverse;
  const Affine u = planePart(unitGridToModel);
  Affine uInverse;
  if (!invert(r, rInverse) || !invert(f, fInverse) || !invert(u, uInverse)) return false;
  // Unit grid to pixels: R^-1 F S F^-1 U.
  const Affine toView = compose(rInverse, compose(f, compose(mirror, compose(fInverse, u))));
  if (!finite(toView)) return false;

  ViewGrid g;
  g.origin = {toView.x0, toView.y0};
  g.step[0] = {toView.xx, toView.yx};
  g.step[1] = {toView.xy, toView.yy};
  g.defaults = isDefaultGrid(unitGridToModel, factor);
  const double side = double(std::max(width, height));
  const double area = std::abs(cross(g.step[0], g.step[1]));
  if (!(norm(g.step[0]) <= side && norm(g.step[1]) <= side && area > 0)) return false;

  // Lines of the first family run along the second step, so they lie area / |step[1]| apart.
  const double apart = std::min(area / norm(g.step[1]), area / norm(g.step[0]));
  const int64_t base = factor >= 2 && factor <= kMostStrideFactor ? factor : 2;
  while (g.stride * apart < kLeastLinePixels) {
    if (g.stride > kMostGridIndex / base) return false;
    g.stride *= base;
  }
  // Of the lines drawn, those the document calls major; when the stride has made every drawn
  // line one of them, every factor-th of those.
  if (factor >= 2 && factor <= kMostGridIndex) {
    const int64_t common = std::lcm(g.stride, int64_t{factor});
    g.major = common > g.stride ? common : g.stride * factor;
  }

  const Vec2 corners[4] = {
      {0, 0}, {double(width), 0}, {0, double(height)}, {double(width), double(height)}};
  for (int axis = 0; axis < 2; ++axis) {
    double low = kInfinity, high = -kInfinity;
    for (const Vec2& c : corners) {
      const Vec2 at = gridCoordinates(g, c);
      const double v = axis == 0 ? at.x : at.y;
      low = std::min(low, v);
      high = std::max(high, v);
    }
    const double s = double(g.stride);
    low = std::floor(low / s) * s;
    high = std::ceil(high / s) * s;
    const double most = double(kMostGridIndex - g.stride);
    if (!(low >= -most && high <= most)) return false;
    g.first[axis] = int64_t(low);
    g.last[axis] = int64_t(high);
  }
  grid = g;
  return true;
}

Vec2 gridPoint(const ViewGrid& grid, double i, double j) {
  return grid.origin + i * grid.step[0] + j * grid.step[1];
}

Vec2 nearestGridPoint(const ViewGrid& grid, Vec2 q) {
  const Vec2 at = gridCoordinates(grid, q);
  const double s = double(grid.stride);
  const double i = std::floor(at.x / s) * s, j = std::floor(at.y / s) * s;
  // The nearest corner of the drawn cell around q: in a slanted grid it need not be the one that
  // rounding the indices gives.
  Vec2 best = gridPoint(grid, i, j);
  for (const auto& [di, dj] : {std::pair{s, 0.0}, std::pair{0.0, s}, std::pair{s, s}}) {
    const Vec2 p = gridPoint(grid, i + di, j + dj);
    if (distance(p, q) < distance(best, q)) best = p;
  }
  return best;
}

nlohmann::json gridJson(const ViewGrid& grid) {
  return {{"origin", {grid.origin.x, grid.origin.y}},
          {"steps", {{grid.step[0].x, grid.step[0].y}, {grid.step[1].x, grid.step[1].y}}},
          {"stride", grid.stride},
          {"major", grid.major},
          {"first", {grid.first[0], grid.first[1]}},
          {"last", {grid.last[0], grid.last[1]}},
          {"defaults", grid.defaults}};
}

}  // namespace recognise
