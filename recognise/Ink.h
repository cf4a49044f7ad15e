// Cleaning, the first step of recognition: a pen stroke becomes ink that the later steps can
// measure alike whatever the stroke's size, place and pen.
//
// The samples are brought into a frame of the stroke's own (its bounding box's centre at the
// origin and its diagonal as the unit), so that strokes at any coordinates, even near the limits of
// a double, fit as well as strokes near the origin; distances are then shares of the stroke's size,
// and the few tolerances that are a pen's pixels become shares through `pixel`. Repeated samples
// are dropped, the ink is resampled at even steps along its length, and where the pen's clock is
// usable each resampled point carries the pen's speed there.
#pragma once

#include <vector>

#include "Geometry.h"

namespace recognise {

struct Ink {
  Vec2 origin{0, 0};  // the frame: pixels = origin + scale * frame
  double scale = 1;
  double pixel = 1;  // one pixel in the frame's units

  std::vector<Vec2> pen;      // the distinct samples, in the frame
  std::vector<Vec2> points;   // resampled at even steps along the ink
  std::vector<double> speed;  // per resampled point, in frame units per ms; empty without times
  double step = 0;            // the resampling step
  double length = 0;          // of the resampled ink

  Vec2 toPixels(Vec2 q) const { return origin + scale * q; }
};

// False when the stroke cannot be recognised: fewer than two distinct places, or a coordinate that
// is not finite.
bool cleanStroke(const Stroke& stroke, Ink& ink);

// Points evenly spaced `step` apart along the polyline, both ends kept.
std::vector<Vec2> resample(const std::vector<Vec2>& polyline, double step);

double lengthOf(const std::vector<Vec2>& p, size_t first, size_t last);

// The distance from q to the polyline.
double distanceToPolyline(Vec2 q, const std::vector<Vec2>& polyline);

// distanceToPolyline() from many points to one polyline, found through a grid of its segments
// instead of by going through them all: the same distance to the last bit (each segment is
// measured as there, and only segments that cannot be nearer are skipped).
class PolylineDistance {
 public:
  explicit PolylineDistance(const std::vector<Vec2>& line);
  double operator()(Vec2 q) const {
    unsigned nearest = 0;
    return (*this)(q, nearest);
  }
  // The same, starting from the segment `nearest` (by first point), which is then the nearest
  // segment found: points measured in order along a path mostly share their nearest segment, and
  // a near one found first lets the search pass over more of the grid.
  double operator()(Vec2 q, unsigned& nearest) const;

 private:
  const std::vector<Vec2>& line_;
  Vec2 low_{0, 0};
  double cell_ = 1;
  long columns_ = 0, rows_ = 0;
  // The segments (by first point) each cell meets: cell k's are segments_[starts_[k]] up to
  // segments_[starts_[k + 1]], all in two allocations however many cells.
  std::vector<unsigned> starts_, segments_;
};

// How far a drawn path lies from the ink it tells: the symmetric Hausdorff distance, with the ink's
// first and last `excused` share of its length left out of the ink-to-path direction (hooks that
// a reading may drop). The one-sided distances are inkToPath() and, from the path, the largest
// distanceToPolyline() of its points.
double distanceToInk(const std::vector<Vec2>& path, const std::vector<Vec2>& ink, double excused);
double inkToPath(const std::vector<Vec2>& ink, const std::vector<Vec2>& path, double excused);

}  // namespace recognise
