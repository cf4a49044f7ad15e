// The fits, each on the points first..last (inclusive) of one resampled stroke.
#include "Fits.h"

#include <Eigen/Dense>
#include <algorithm>

namespace recognise {
namespace {

// Gauss-Newton steps after the algebraic circle; it converges in two or three from there.
constexpr int kCircleSteps = 8;
// A step this small relative to the radius ends the refinement.
constexpr double kCircleStepEnd = 1e-9;
// A circle larger than this many times the points' extent is a straight line in disguise.
constexpr double kMaxRadiusPerExtent = 1e4;
// Newton steps towards the closest point of an ellipse from the polar estimate.
constexpr int kEllipseDistanceSteps = 6;
// Reparameterisation rounds of Schneider's fit before a cubic is split.
constexpr int kReparameterisations = 4;
// An error up to this many times the tolerance is worth reparameterising rather than splitting.
constexpr double kReparameteriseWithin = 4.0;
// Points on each side used to estimate a tangent: wide enough to see past the pen's jitter.
constexpr size_t kTangentReach = 3;

// Centroid and scale (root mean square distance from it) that bring the points near the unit
// square before the normal equations are formed, so their condition stays usable.
struct Frame {
  Vec2 origin{0, 0};
  double scale = 1;
};

Frame frameOf(const std::vector<Vec2>& p, size_t first, size_t last) {
  Frame f;
  const double n = double(last - first + 1);
  for (size_t i = first; i <= last; ++i) f.origin = f.origin + p[i];
  f.origin = (1 / n) * f.origin;
  double s = 0;
  for (size_t i = first; i <= last; ++i) s += dot(p[i] - f.origin, p[i] - f.origin);
  f.scale = std::sqrt(s / n);
  if (!(f.scale > 0)) f.scale = 1;
  return f;
}

template <class Distance>
FitError errorOf(const std::vector<Vec2>& p, size_t first, size_t last, Distance distanceOf) {
  FitError e;
  double sum = 0;
  for (size_t i = first; i <= last; ++i) {
    const double d = std::abs(distanceOf(p[i]));
    sum += d * d;
    e.max = std::max(e.max, d);
  }
  e.rms = std::sqrt(sum / double(last - first + 1));
  return e;
}

}  // namespace

LineFit fitLine(const std::vector<Vec2>& p, size_t first, size_t last) {
  LineFit fit;
  const Frame f = frameOf(p, first, last);
  Eigen::Matrix2d scatter = Eigen::Matrix2d::Zero();
  for (size_t i = first; i <= last; ++i) {
    const Eigen::Vector2d d(p[i].x - f.origin.x, p[i].y - f.origin.y);
    scatter += d * d.transpose();
  }
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> solver(scatter);
  const Eigen::Vector2d axis = solver.eigenvectors().col(1);  // largest eigenvalue last
  fit.point = f.origin;
  fit.direction = {axis.x(), axis.y()};
  if (dot(fit.direction, p[last] - p[first]) < 0) fit.direction = -1.0 * fit.direction;
  const Vec2 normal{-fit.direction.y, fit.direction.x};
  fit.error = errorOf(p, first, last, [&](Vec2 q) { return dot(q - fit.point, normal); });
  return fit;
}

CircleFit kasaCircle(const std::vector<Vec2>& p, size_t first, size_t last) {
  CircleFit fit;
  if (last < first + 2) return fit;
  const Frame f = frameOf(p, first, last);
  // x^2 + y^2 + D x + E y + F = 0 in least squares, in the scaled frame.
  double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0, sxz = 0, syz = 0, sz = 0;
  for (size_t i = first; i <= last; ++i) {
    const double x = (p[i].x - f.origin.x) / f.scale, y = (p[i].y - f.origin.y) / f.scale;
    const double z = x * x + y * y;
    sx += x, sy += y, sxx += x * x, sxy += x * y, syy += y * y, sxz += x * z, syz += y * z, sz += z;
  }
  Eigen::Matrix3d normal;
  normal << sxx, sxy, sx, sxy, syy, sy, sx, sy, double(last - first + 1);
  const Eigen::Vector3d def = normal.ldlt().solve(Eigen::Vector3d(-sxz, -syz, -sz));
  const double cx = -def(0) / 2, cy = -def(1) / 2;
  const double r2 = cx * cx + cy * cy - def(2);
  if (!std::isfinite(r2) || r2 <= 0 || std::sqrt(r2) > kMaxRadiusPerExtent) return fit;
  fit.ok = true;
  fit.center = {f.origin.x + cx * f.scale, f.origin.y + cy * f.scale};
  fit.radius = std::sqrt(r2) * f.scale;
  return fit;
}

CircleFit fitCircle(const std::vector<Vec2>& p, size_t first, size_t last) {
  CircleFit fit = kasaCircle(p, first, last);
  if (!fit.ok) return fit;
  fit.ok = false;
  const Frame f = frameOf(p, first, last);
  double cx = (fit.center.x - f.origin.x) / f.scale, cy = (fit.center.y - f.origin.y) / f.scale;
  double r = fit.radius / f.scale;
  // Gauss-Newton on sum (|q - c| - r)^2.
  for (int step = 0; step < kCircleSteps; ++step) {
    Eigen::Matrix3d jtj = Eigen::Matrix3d::Zero();
    Eigen::Vector3d jtr = Eigen::Vector3d::Zero();
    for (size_t i = first; i <= last; ++i) {
      const double dx = (p[i].x - f.origin.x) / f.scale - cx;
      const double dy = (p[i].y - f.origin.y) / f.scale - cy;
      const double d = std::hypot(dx, dy);
      if (d == 0) continue;
      const Eigen::Vector3d j(-dx / d, -dy / d, -1);
      jtj += j * j.transpose();
      jtr += j * (d - r);
    }
    const Eigen::Vector3d delta = jtj.ldlt().solve(-jtr);
    if (!delta.allFinite()) break;
    cx += delta(0);
    cy += delta(1);
    r += delta(2);
    if (delta.norm() < kCircleStepEnd * r) break;
  }
  if (!(r > 0) || r > kMaxRadiusPerExtent) return fit;
  fit.ok = true;
  fit.center = {f.origin.x + cx * f.scale, f.origin.y + cy * f.scale};
  fit.radius = r * f.scale;
  fit.error = errorOf(p, first, last, [&](Vec2 q) { return distance(q, fit.center) - fit.radius; });
  return fit;
}

EllipseFit fitEllipse(const std::vector<Vec2>& p, size_t first, size_t last) {
  EllipseFit fit;
  if (last < first + 5) return fit;
  const Frame f = frameOf(p, first, last);
  // Halir and Flusser: split the design matrix into its quadratic (x^2, xy, y^2) and linear
  // (x, y, 1) parts, eliminate the linear part, and solve the 3x3 eigenproblem under the
  // ellipse constraint 4ac - b^2 = 1.
  Eigen::Matrix3d s1 = Eigen::Matrix3d::Zero(), s2 = Eigen::Matrix3d::Zero(),
                  s3 = Eigen::Matrix3d::Zero();
  for (size_t i = first; i <= last; ++i) {
    const double x = (p[i].x - f.origin.x) / f.scale, y = (p[i].y - f.origin.y) / f.scale;
    const Eigen::Vector3d q(x * x, x * y, y * y), l(x, y, 1);
    s1 += q * q.transpose();
    s2 += q * l.transpose();
    s3 += l * l.transpose();
  }
  const Eigen::FullPivLU<Eigen::Matrix3d> s3lu(s3);
  if (!s3lu.isInvertible()) return fit;
  const Eigen::Matrix3d t = -s3lu.solve(s2.transpose());
  const Eigen::Matrix3d m = s1 + s2 * t;
  Eigen::Matrix3d reduced;
  reduced.row(0) = m.row(2) / 2;
  reduced.row(1) = -m.row(1);
  reduced.row(2) = m.row(0) / 2;
  Eigen::EigenSolver<Eigen::Matrix3d> solver(reduced);
  if (solver.info() != Eigen::Success) return fit;
  Eigen::Vector3d a1;
  bool found = false;
  for (int k = 0; k < 3; ++k) {
    const Eigen::Vector3d v = solver.eigenvectors().col(k).real();
    if (4 * v(0) * v(2) - v(1) * v(1) > 0) {
      a1 = v;
      found = true;
      break;
    }
  }
  if (!found) return fit;
  const Eigen::Vector3d a2 = t * a1;
  const double a = a1(0), b = a1(1), c = a1(2), d = a2(0), e = a2(1), g = a2(2);
  // Centre where the gradient vanishes; axes from the quadratic form's eigenvalues.
  Eigen::Matrix2d form;
  form << a, b / 2, b / 2, c;
  const Eigen::Vector2d centre = (2 * form).fullPivLu().solve(Eigen::Vector2d(-d, -e));
  const double value = a * centre.x() * centre.x() + b * centre.x() * centre.y() +
                       c * centre.y() * centre.y() + d * centre.x() + e * centre.y() + g;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> axes(form);
  // The conic's overall sign is free, so either eigenvalue may give the longer axis.
  const double r0 = -value / axes.eigenvalues()(0), r1 = -value / axes.eigenvalues()(1);
  if (!(r0 > 0) || !(r1 > 0) || !std::isfinite(r0) || !std::isfinite(r1)) return fit;
  const int longer = r0 >= r1 ? 0 : 1;
  const double major = std::sqrt(std::max(r0, r1)), minor = std::sqrt(std::min(r0, r1));
  const Eigen::Vector2d majorAxis = axes.eigenvectors().col(longer);
  fit.ok = true;
  fit.center = {f.origin.x + centre.x() * f.scale, f.origin.y + centre.y() * f.scale};
  fit.major = major * f.scale;
  fit.minor = minor * f.scale;
  fit.tilt = std::atan2(majorAxis.y(), majorAxis.x());
  fit.error = errorOf(p, first, last, [&](Vec2 q) { return ellipseDistance(fit, q); });
  return fit;
}

double ellipseDistance(const EllipseFit& e, Vec2 p) {
  const double c = std::cos(e.tilt), s = std::sin(e.tilt);
  const Vec2 d = p - e.center;
  // By symmetry, work in the first quadrant of the ellipse's own frame.
  const double u = std::abs(c * d.x + s * d.y), v = std::abs(-s * d.x + c * d.y);
  const double a = e.major, b = e.minor;
  // Newton on the eccentric angle where the offset is normal to the ellipse:
  // (a^2 - b^2) sin cos - a u sin + b v cos = 0.
  double th = std::atan2(a * v, b * u);
  for (int i = 0; i < kEllipseDistanceSteps; ++i) {
    const double ct = std::cos(th), st = std::sin(th);
    const double g = (a * a - b * b) * st * ct - a * u * st + b * v * ct;
    const double dg = (a * a - b * b) * (ct * ct - st * st) - a * u * ct - b * v * st;
    if (dg == 0) break;
    th = std::clamp(th - g / dg, 0.0, kPi / 2);
  }
  return std::hypot(u - a * std::cos(th), v - b * std::sin(th));
}

// --- Schneider's cubic fit

namespace {

struct CubicFitter {
  const std::vector<Vec2>& p;
  double tolerance;
  std::vector<Vec2> out;

  static Vec2 bezier(const Vec2 (&q)[4], double t) {
    const double u = 1 - t;
    return (u * u * u) * q[0] + (3 * u * u * t) * q[1] + (3 * u * t * t) * q[2] +
           (t * t * t) * q[3];
  }

  // One Newton step of the parameter towards the point's foot on the curve.
  static double newton(const Vec2 (&q)[4], Vec2 point, double t) {
    const Vec2 q1[3] = {3.0 * (q[1] - q[0]), 3.0 * (q[2] - q[1]), 3.0 * (q[3] - q[2])};
    const Vec2 q2[2] = {2.0 * (q1[1] - q1[0]), 2.0 * (q1[2] - q1[1])};
    const double u = 1 - t;
    const Vec2 b = bezier(q, t);
    const Vec2 d1 = (u * u) * q1[0] + (2 * u * t) * q1[1] + (t * t) * q1[2];
    const Vec2 d2 = u * q2[0] + t * q2[1];
    const double num = dot(b - point, d1);
    const double den = dot(d1, d1) + dot(b - point, d2);
    if (den == 0) return t;
    return std::clamp(t - num / den, 0.0, 1.0);
  }

  // Least-squares handle lengths along the given unit tangents (Schneider's GenerateBezier).
  void generate(size_t first, size_t last, const std::vector<double>& u, Vec2 t1, Vec2 t2,
                Vec2 (&q)[4]) const {
    const Vec2 p0 = p[first], p3 = p[last];
    double c00 = 0, c01 = 0, c11 = 0, x0 = 0, x1 = 0;
    for (size_t i = first; i <= last; ++i) {
      const double t = u[i - first], s = 1 - t;
      const double b0 = s * s * s, b1 = 3 * s * s * t, b2 = 3 * s * t * t, b3 = t * t * t;
      const Vec2 a1 = b1 * t1, a2 = b2 * t2;
      c00 += dot(a1, a1);
      c01 += dot(a1, a2);
      c11 += dot(a2, a2);
      const Vec2 rest = p[i] - ((b0 + b1) * p0 + (b2 + b3) * p3);
      x0 += dot(a1, rest);
      x1 += dot(a2, rest);
    }
    const double det = c00 * c11 - c01 * c01;
    const double chord = distance(p0, p3);
    double alpha1 = 0, alpha2 = 0;
    if (std::abs(det) > 1e-12 * (c00 * c11 + 1e-300)) {
      alpha1 = (x0 * c11 - x1 * c01) / det;
      alpha2 = (c00 * x1 - c01 * x0) / det;
    }
    // Schneider's fallback when the system is singular or a handle turns backwards, and when a
    // handle reaches past the chord: poor end tangents then buy a small error with a loop.
    const double smallest = 1e-6 * chord;
    if (alpha1 < smallest || alpha2 < smallest || alpha1 > chord || alpha2 > chord)
      alpha1 = alpha2 = chord / 3;
    q[0] = p0;
    q[1] = p0 + alpha1 * t1;
    q[2] = p3 + alpha2 * t2;
    q[3] = p3;
  }

  double maxError(size_t first, size_t last, const std::vector<double>& u, const Vec2 (&q)[4],
                  size_t& split) const {
    double worst = 0;
    split = (first + last) / 2;
    for (size_t i = first + 1; i < last; ++i) {
      const double d = distance(bezier(q, u[i - first]), p[i]);
      if (d > worst) {
        worst = d;
        split = i;
      }
    }
    return worst;
  }

  void emit(const Vec2 (&q)[4]) { out.insert(out.end(), q, q + 4); }

  void fit(size_t first, size_t last, Vec2 t1, Vec2 t2) {
    Vec2 q[4];
    if (last == first + 1) {
      const double third = distance(p[first], p[last]) / 3;
      q[0] = p[first];
      q[1] = p[first] + third * t1;
      q[2] = p[last] + third * t2;
      q[3] = p[last];
      emit(q);
      return;
    }
    std::vector<double> u(last - first + 1, 0.0);
    for (size_t i = first + 1; i <= last; ++i)
      u[i - first] = u[i - first - 1] + distance(p[i], p[i - 1]);
    for (double& v : u) v /= u.back();
    generate(first, last, u, t1, t2, q);
    size_t split = 0;
    double error = maxError(first, last, u, q, split);
    if (error < tolerance) return emit(q);
    if (error < tolerance * kReparameteriseWithin) {
      for (int round = 0; round < kReparameterisations; ++round) {
        for (size_t i = first; i <= last; ++i) u[i - first] = newton(q, p[i], u[i - first]);
        generate(first, last, u, t1, t2, q);
        error = maxError(first, last, u, q, split);
        if (error < tolerance) return emit(q);
      }
    }
    split = std::clamp(split, first + 1, last - 1);
    const Vec2 centre = unit(p[std::max(split, first + kTangentReach) - kTangentReach] -
                             p[std::min(split + kTangentReach, last)]);
    fit(first, split, t1, centre);
    fit(split, last, -1.0 * centre, t2);
  }
};

}  // namespace

std::vector<Vec2> fitCubics(const std::vector<Vec2>& points, double tolerance, bool closed) {
  CubicFitter fitter{points, tolerance, {}};
  const size_t n = points.size();
  if (n < 2) return {};
  const size_t reach = std::min(kTangentReach, n - 1);
  Vec2 t1 = unit(points[reach] - points[0]);
  Vec2 t2 = unit(points[n - 1 - reach] - points[n - 1]);
  if (closed && n > 2 * reach) {
    // The curve returns to its start: one tangent through the seam, so it closes smoothly.
    t1 = unit(points[reach] - points[n - 1 - reach]);
    t2 = -1.0 * t1;
  }
  fitter.fit(0, n - 1, t1, t2);
  return fitter.out;
}

}  // namespace recognise
