#include "PathArt.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int32_t kSegmentFlag = 1;

}  // namespace

bool isNear(const zek::Point& p, const zek::Point& q, double tolerance) {
  const double dx = p.x - q.x;
  const double dy = p.y - q.y;
  const double dz = p.z - q.z;
  return tolerance * tolerance > dx * dx + dy * dy + dz * dz;
}

// Groups of four as delivered: the test falls on the last point of every group (positions 3, 7,
// 11, ...), never on the list's last point. P0 P1 P2 P3 | Q0 Q1 Q2 Q3 becomes P0 P1 P2 P3 Q1 Q2 Q3
// when P3 and Q0 are near, and P0 P1 P2 P3 P3 Q0 Q0 Q1 Q2 Q3 otherwise: a straight piece with both
// handles on its ends.
void joinCubicGroups(const zek::ControlPoints& points, double tolerance,
                     std::vector<zek::Point>& chain) {
  const size_t n = points.size();
  for (size_t i = 0; i < n; ++i) {
    chain.push_back(points[i]);
    if (i % 4 != 3 || i + 1 == n) continue;
    if (isNear(points[i], points[i + 1], tolerance)) {
      ++i;  // the next group starts where this one ends
    } else {
      chain.push_back(points[i]);
      chain.push_back(points[i + 1]);
    }
  }
}

float toHostFloat(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (std::isnan(value)) return 0.0f;
  if (value > kLargest) return std::numeric_limits<float>::max();
  if (value < -kLargest) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

// The sketch application saw the view with m11 negated, so what it draws is mirrored about the
// horizontal line through the artwork position of the view's origin pixel. Negating the vertical
// pixel coordinate undoes that; the point comes back on a whole view pixel.
host::ModelPoint flipThroughView(const host::DocumentViewSuite& views, float x, float y,
                                 host::ViewHandle view) {
  host::ModelPoint model_space_point_b{x, y};
  host::ViewPoint viewport_point{0, 0};
  views.modelToView(view, &model_space_point_b, &viewport_point);
  // -INT32_MIN does not fit: the nearest pixel that does is taken.
  viewport_point.v = viewport_point.v == std::numeric_limits<int32_t>::min()
                         ? std::numeric_limits<int32_t>::max()
                         : static_cast<int32_t>(viewport_point.v * -1.0);
  host::ModelPoint model_space_point_a{0.0f, 0.0f};
  views.viewToModel(view, &viewport_point, &model_space_point_a);
  return model_space_point_a;
}

size_t anchorsOf(size_t points) {
  return (points + 2) / 3;
}

// A conic of many turns converts to thousands of points, and a free curve may hold millions: a
// stroke is converted only as far as its path can hold, so what is never drawn is never held
// either.
void strokeChains(const zek::Stroke& stroke, double viewScale, size_t maxAnchors,
                  StrokeChains& chains, zek::ControlPoints& scratch) {
  chains.clear();
  size_t anchors = 0;
  for (const zek::Primitive& primitive : stroke.primitives) {
    if (anchors >= maxAnchors) break;
    const size_t room = maxAnchors - anchors;
    // Joining leaves at least three points of every four, so 4 (room + 1) points of a free curve
    // give more than the 3 room - 1 kept below; the points after them could change only what is
    // cut off.
    scratch.clear();
    zek::appendControlPoints(primitive, viewScale, scratch, 4 * (room + 1));
    const size_t first = chains.points.size();
    joinCubicGroups(scratch, viewScale, chains.points);
    const size_t joined = chains.points.size() - first;
    // The room-th anchor sits at 3 (room - 1); the point after it stays as its handle.
    if (anchorsOf(joined) > room) chains.points.resize(first + 3 * room - 1);
    chains.ends.push_back(chains.points.size());
    anchors += anchorsOf(chains.points.size() - first);
  }
}

void buildStrokeArt(const ArtSuites& suites, zek::Strokes strokes, double viewScale) {
  // Kept for the whole reply: the strokes reuse the same blocks.
  StrokeChains chains;
  zek::ControlPoints scratch;
  uint64_t drawn = 0;
  for (zek::Stroke& stroke : strokes) {
    if (drawn >= kMaxReplySegments) return;
    const uint64_t room = std::min<uint64_t>(kMaxPathSegments, kMaxReplySegments - drawn);
    strokeChains(stroke, viewScale, static_cast<size_t>(room), chains, scratch);
    buildPathArt(suites, chains);
    // The host's document grows by what the stroke held: given back now, the memory serves the
    // paths still to come instead of fresh pages, which cost more than drawing on this machine.
    stroke = zek::Stroke();
    uint64_t anchors = 0;
    for (size_t c = 0; c < chains.count(); ++c)
      anchors += anchorsOf(chains.end(c) - chains.begin(c));
    // An empty path costs the host as well: a flood of empty shapes is bounded too.
    drawn += std::max<uint64_t>(anchors, 1);
  }
}

void buildPathArt(const ArtSuites& suites, const StrokeChains& chains) {
  host::ViewHandle currentview = nullptr;
  host::LayerHandle layer = nullptr;
  host::ArtHandle group = nullptr;
  host::ArtHandle path_art = nullptr;
  suites.views.getNthView(0, &currentview);
  suites.layers.getCurrentLayer(&layer);
  suites.arts.getLayerGroup(layer, &group);
  // Without a new path there is nothing to write segments into; the stroke is left out.
  if (suites.arts.newArt(host::kPathArt, host::kPlaceInsideOnTop, group, &path_art) !=
          host::kNoError ||
      path_art == nullptr)
    return;

  const std::vector<zek::Point>& points = chains.points;
  auto flip = [&](size_t at) {
    return flipThroughView(suites.views, toHostFloat(points[at].x), toHostFloat(points[at].y),
                           currentview);
  };

  host::PathSegment segment{};
  segment.flag = kSegmentFlag;
  uint32_t n = 0;
  for (size_t c = 0; c < chains.count(); ++c) {
    const size_t first = chains.begin(c);
    const size_t last = chains.end(c);  // one past the chain's last point
    size_t before = first;
    // Every third point is an anchor; a chain of another length is walked the same way, and
    // nothing is read past its end.
    for (size_t at = first; at < last;) {
      // A 16-bit index would wrap and overwrite the path's start: the path ends at the last
      // segment the host can address, and the rest of the stroke is not drawn.
      if (n >= kMaxPathSegments) return;
      const size_t after = at + 1 < last ? at + 1 : at;
      segment.anchor = flip(at);
      segment.handleBefore = flip(before);
      segment.handleAfter = flip(after);
      before = after + 1 < last ? after + 1 : after;
      suites.paths.setSegments(path_art, static_cast<uint16_t>(n), 1, &segment);
      at = before + 1;
      ++n;
    }
  }
}
