#include "Ink.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace recognise {
namespace {

// Resampled steps per unit of the stroke's size: a corner is placed within 1.5% of the size, and
// the shortest piece a person draws on purpose (an arrow's barb, a tenth of the size) keeps six
// points or more.
constexpr double kStepsPerSize = 64;
// ... never finer than this many pixels, where the pointer's grid is all there is to see,
constexpr double kFinestStep = 1.5;
// ... and never more points than this on a long stroke (a spiral, a scribble), which bounds the
// time of everything after cleaning.
constexpr size_t kMostPoints = 400;
// Samples closer than this (a share of the size) are the same sample twice.
constexpr double kSamePlace = 1e-9;
// A pen's clock may tick in steps of 15 ms or so, repeating times: speed is measured over at least
// this long, and over at least kSpeedReach steps either side.
constexpr double kSpeedWindow = 45;
constexpr size_t kSpeedReach = 2;

}  // namespace

double lengthOf(const std::vector<Vec2>& p, size_t first, size_t last) {
  double length = 0;
  for (size_t i = first + 1; i <= last; ++i) length += distance(p[i - 1], p[i]);
  return length;
}

namespace {

// The squared distance from q to the segment from a to b, as distanceToPolyline measures it.
double squaredToSegment(Vec2 q, Vec2 a, Vec2 b) {
  const Vec2 d = b - a;
  const double dd = dot(d, d), along = dot(q - a, d);
  // clamp(along / dd, 0, 1), dividing only where it does not clamp (most segments measured lie
  // wholly to one side): the same t, or one of the other sign of zero, which moves no point.
  const double t = dd > 0 ? (along < 0 ? 0 : along > dd ? 1 : along / dd) : 0;
  const Vec2 r = q - (a + t * d);
  return dot(r, r);
}

// Cells across the polyline's box, at most: enough that a point meets a few segments.
constexpr double kCellsAcross = 16;
// A polyline of fewer points than this is measured whole: going through its few segments costs
// less than searching a grid (a chain of lines, or one line that lies in every cell).
constexpr size_t kLeastForGrid = 24;

}  // namespace

double distanceToPolyline(Vec2 q, const std::vector<Vec2>& line) {
  // Squared distances, one root at the end: the choosing step measures whole candidates with it.
  const Vec2 r = q - line[0];
  double best = dot(r, r);
  for (size_t i = 0; i + 1 < line.size(); ++i)
    best = std::min(best, squaredToSegment(q, line[i], line[i + 1]));
  return std::sqrt(best);
}

PolylineDistance::PolylineDistance(const std::vector<Vec2>& line) : line_(line) {
  if (line.size() < kLeastForGrid) return;
  Vec2 high = line[0];
  low_ = line[0];
  for (const Vec2& p : line) {
    low_ = {std::min(low_.x, p.x), std::min(low_.y, p.y)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y)};
  }
  cell_ = std::max(high.x - low_.x, high.y - low_.y) / kCellsAcross;
  if (!(cell_ > 0) || !std::isfinite(cell_)) return;  // measured whole
  columns_ = long((high.x - low_.x) / cell_) + 1;
  rows_ = long((high.y - low_.y) / cell_) + 1;
  auto column = [&](double x) { return std::clamp(long((x - low_.x) / cell_), 0L, columns_ - 1); };
  auto row = [&](double y) { return std::clamp(long((y - low_.y) / cell_), 0L, rows_ - 1); };
  // Each segment's cells counted, then filled in: a cell's segments lie together. A segment meets
  // the cells between its ends' (column and row only grow with x and y), each point's worked out
  // once.
  auto eachCell = [&](auto&& visit) {
    long c0 = column(line[0].x), r0 = row(line[0].y);
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      const long c1 = column(line[i + 1].x), r1 = row(line[i + 1].y);
      for (long r = std::min(r0, r1); r <= std::max(r0, r1); ++r)
        for (long c = std::min(c0, c1); c <= std::max(c0, c1); ++c)
          visit(size_t(r * columns_ + c), unsigned(i));
      c0 = c1, r0 = r1;
    }
  };
  starts_.assign(size_t(columns_ * rows_) + 1, 0);
  eachCell([&](size_t cell, unsigned) { ++starts_[cell + 1]; });
  for (size_t k = 1; k < starts_.size(); ++k) starts_[k] += starts_[k - 1];
  segments_.resize(starts_.back());
  // Filled from each cell's start, which then stands at the next cell's: moved back after.
  eachCell([&](size_t cell, unsigned i) { segments_[starts_[cell]++] = i; });
  for (size_t k = starts_.size() - 1; k > 0; --k) starts_[k] = starts_[k - 1];
  starts_[0] = 0;
}

double PolylineDistance::operator()(Vec2 q, unsigned& nearest) const {
  if (starts_.empty() || !std::isfinite(q.x) || !std::isfinite(q.y))
    return distanceToPolyline(q, line_);
  // A point outside the grid starts from the cell nearest it.
  auto place = [this](double v, double low, long cells) {
    const double at = (v - low) / cell_;  // truncated where positive: its floor
    return !(at > 0) ? 0L : at >= double(cells) ? cells - 1 : long(at);
  };
  const long c0 = place(q.x, low_.x, columns_), r0 = place(q.y, low_.y, rows_);
  // Gaps are taken a millionth of a cell short, far more than the rounding of the cells' edges
  // and of the squared distances: a cell is passed over only where none of its segments can be
  // measured as near as the nearest found.
  const double slack = 1e-6 * cell_;
  auto beyond = [&](double gap) {
    const double g = gap - slack;
    return g > 0 ? g * g : 0.0;
  };
  auto toCell = [&](long row, long column) {
    const double x = low_.x + double(column) * cell_, y = low_.y + double(row) * cell_;
    return beyond(std::max({x - q.x, q.x - (x + cell_), y - q.y, q.y - (y + cell_)}));
  };
  constexpr double kNone = std::numeric_limits<double>::infinity();
  // How near any cell of the ring may be: the gap to the nearest side of the block searched so
  // far that has cells beyond it (none: the ring lies wholly outside the grid, and so do those
  // after it).
  auto toRing = [&](long ring) {
    double gap = kNone;
    if (c0 - ring >= 0) gap = std::min(gap, q.x - (low_.x + double(c0 - ring + 1) * cell_));
    if (c0 + ring < columns_) gap = std::min(gap, low_.x + double(c0 + ring) * cell_ - q.x);
    if (r0 - ring >= 0) gap = std::min(gap, q.y - (low_.y + double(r0 - ring + 1) * cell_));
    if (r0 + ring < rows_) gap = std::min(gap, low_.y + double(r0 + ring) * cell_ - q.y);
    return gap;
  };
  const Vec2 r = q - line_[0];
  double best = dot(r, r);
  if (size_t(nearest) + 1 < line_.size())
    best = std::min(best, squaredToSegment(q, line_[nearest], line_[nearest + 1]));
  for (long ring = 0;; ++ring) {
    if (ring > 0) {
      const double gap = toRing(ring);
      if (gap == kNone || beyond(gap) > best) break;
    }
    // The ring's cells within the grid, each searched only where it may hold a nearer segment.
    const long top = std::max(r0 - ring, 0L), bottom = std::min(r0 + ring, rows_ - 1);
    const long left = std::max(c0 - ring, 0L), right = std::min(c0 + ring, columns_ - 1);
    for (long row = top; row <= bottom; ++row) {
      const bool edge = row == r0 - ring || row == r0 + ring;
      const long step = edge ? 1 : 2 * ring;
      for (long column = edge ? left : c0 - ring; column <= right; column += step) {
        if (column < 0) continue;
        const size_t cell = size_t(row * columns_ + column);
        const unsigned first = starts_[cell], end = starts_[cell + 1];
        if (first == end || (ring > 0 && toCell(row, column) > best)) continue;
        for (unsigned k = first; k < end; ++k) {
          const unsigned i = segments_[k];
          const double d = squaredToSegment(q, line_[i], line_[i + 1]);
          if (d < best) best = d, nearest = i;
        }
      }
    }
  }
  return std::sqrt(best);
}

double inkToPath(const std::vector<Vec2>& ink, const std::vector<Vec2>& path, double excused) {
  const double length = lengthOf(ink, 0, ink.size() - 1);
  double worst = 0, walked = 0;
  for (size_t i = 0; i < ink.size(); ++i) {
    if (i > 0) walked += distance(ink[i - 1], ink[i]);
    if (walked < excused * length || walked > (1 - excused) * length) continue;
    worst = std::max(worst, distanceToPolyline(ink[i], path));
  }
  return worst;
}

double distanceToInk(const std::vector<Vec2>& path, const std::vector<Vec2>& ink, double excused) {
  double worst = inkToPath(ink, path, excused);
  for (const Vec2& q : path) worst = std::max(worst, distanceToPolyline(q, ink));
  return worst;
}

std::vector<Vec2> resample(const std::vector<Vec2>& p, double step) {
  std::vector<Vec2> out{p[0]};
  double carried = 0;  // length walked since the last output point
  for (size_t i = 1; i < p.size(); ++i) {
    double segment = distance(p[i - 1], p[i]);
    Vec2 from = p[i - 1];
    while (carried + segment >= step) {
      const double t = (step - carried) / segment;
      from = from + t * (p[i] - from);
      out.push_back(from);
      segment = distance(from, p[i]);
      carried = 0;
    }
    carried += segment;
  }
  // The last point is the pen's own; a remainder shorter than half a step joins the last step.
  if (carried < step / 2 && out.size() > 1) out.pop_back();
  out.push_back(p.back());
  return out;
}

bool cleanStroke(const Stroke& stroke, Ink& ink) {
  if (stroke.empty()) return false;
  double x0 = stroke[0].x, x1 = x0, y0 = stroke[0].y, y1 = y0;
  for (const Sample& s : stroke) {
    if (!std::isfinite(s.x) || !std::isfinite(s.y)) return false;
    x0 = std::min(x0, s.x), x1 = std::max(x1, s.x), y0 = std::min(y0, s.y), y1 = std::max(y1, s.y);
  }
  // Halves first, so that neither the centre nor the extent overflows near the limits.
  ink.origin = {x0 / 2 + x1 / 2, y0 / 2 + y1 / 2};
  const double halfSize = std::hypot(x1 / 2 - x0 / 2, y1 / 2 - y0 / 2);
  if (!(halfSize > 0)) return false;
  ink.scale = 2 * halfSize;  // may be infinite for the widest strokes; toPixels never needs it so
  ink.pixel = 0.5 / halfSize;

  std::vector<double> times;
  ink.pen.clear();
  for (const Sample& s : stroke) {
    const Vec2 q{(s.x / 2 - ink.origin.x / 2) / halfSize, (s.y / 2 - ink.origin.y / 2) / halfSize};
    if (!ink.pen.empty() && distance(ink.pen.back(), q) <= kSamePlace) continue;
    ink.pen.push_back(q);
    times.push_back(s.t);
  }
  if (ink.pen.size() < 2) return false;

  const double penLength = lengthOf(ink.pen, 0, ink.pen.size() - 1);
  ink.step =
      std::max({1 / kStepsPerSize, kFinestStep * ink.pixel, penLength / double(kMostPoints)});
  ink.points = resample(ink.pen, ink.step);
  ink.length = lengthOf(ink.points, 0, ink.points.size() - 1);

  // Where each resampled point lies on the pen's path, and the pen's time there.
  const size_t n = ink.points.size();
  std::vector<double> along(ink.pen.size(), 0);
  for (size_t i = 1; i < ink.pen.size(); ++i)
    along[i] = along[i - 1] + distance(ink.pen[i - 1], ink.pen[i]);
  bool timed = std::isfinite(times[0]);
  // A clock that runs back a little is read as standing still.
  for (size_t i = 1; i < times.size() && timed; ++i) {
    timed = std::isfinite(times[i]);
    times[i] = std::max(times[i], times[i - 1]);
  }
  timed = timed && times.back() > times.front();
  std::vector<double> at(n, 0);
  size_t j = 0;
  for (size_t k = 0; k < n; ++k) {
    const double s = std::min(double(k) * ink.step, along.back());
    while (j + 2 < ink.pen.size() && along[j + 1] < s) ++j;
    if (timed) {
      const double span = along[j + 1] - along[j];
      const double u = span > 0 ? std::clamp((s - along[j]) / span, 0.0, 1.0) : 0;
      at[k] = times[j] + u * (times[j + 1] - times[j]);
    }
  }
  ink.speed.clear();
  if (!timed) return true;
  ink.speed.resize(n);
  for (size_t k = 0; k < n; ++k) {
    size_t a = k, b = k;
    while ((b - a < 2 * kSpeedReach || at[b] - at[a] < kSpeedWindow) && (a > 0 || b + 1 < n)) {
      if (a > 0) --a;
      if (b + 1 < n) ++b;
    }
    const double elapsed = at[b] - at[a];
    ink.speed[k] =
        elapsed > 0 ? double(b - a) * ink.step / elapsed : std::numeric_limits<double>::infinity();
  }
  return true;
}

}  // namespace recognise
