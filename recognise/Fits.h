// Least-squares fits of one piece of a stroke: a line, a circle, an ellipse, and a chain of cubic
// Bezier curves. Each reports its error as distances in pixels so that pieces of any size compare.
#pragma once

#include <vector>

#include "Geometry.h"

namespace recognise {

struct FitError {
  double rms = 0;  // root mean square distance of the points from the fitted curve
  double max = 0;  // largest distance
};

struct LineFit {
  Vec2 point{0, 0};      // the centroid
  Vec2 direction{1, 0};  // unit, from the first point towards the last
  FitError error;
};

struct CircleFit {
  bool ok = false;  // false when the points are collinear or too few
  Vec2 center{0, 0};
  double radius = 0;
  FitError error;
};

struct EllipseFit {
  bool ok = false;
  Vec2 center{0, 0};
  double major = 0, minor = 0;  // semi-axes, major >= minor
  double tilt = 0;              // angle of the major axis from x towards y
  FitError error;
};

// Total least squares: the line through the centroid along the scatter's principal axis.
LineFit fitLine(const std::vector<Vec2>& points, size_t first, size_t last);

// Kasa's algebraic circle: one linear solve, biased towards small radii on short arcs but cheap
// enough to try on every span. Its error is left unmeasured.
CircleFit kasaCircle(const std::vector<Vec2>& points, size_t first, size_t last);

// Kasa's circle, then Gauss-Newton steps on the geometric distances.
CircleFit fitCircle(const std::vector<Vec2>& points, size_t first, size_t last);

// Halir and Flusser's numerically stable form of Fitzgibbon's direct ellipse fit.
EllipseFit fitEllipse(const std::vector<Vec2>& points, size_t first, size_t last);

// The distance of p from an ellipse, by the closest point on it.
double ellipseDistance(const EllipseFit& e, Vec2 p);

// Schneider's fit ("An Algorithm for Automatically Fitting Digitized Curves", Graphics Gems
// 1990): cubics through the points, split at the worst point until every point lies within
// `tolerance`. 4 control points per cubic. `closed` makes the tangent at both ends the same.
std::vector<Vec2> fitCubics(const std::vector<Vec2>& points, double tolerance, bool closed);

}  // namespace recognise
