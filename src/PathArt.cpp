#include "PathArt.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "Plugin.h"
#include "zekBezier.h"

namespace {

constexpr int32_t kSegmentFlag = 1;

}  // namespace

bool isNear(const zek::Point& p, const zek::Point& q, double tolerance) {
  const double dx = p.x - q.x;
  const double dy = p.y - q.y;
  const double dz = p.z - q.z;
  return tolerance * tolerance > dx * dx + dy * dy + dz * dz;
}

// The counter, taken modulo 4, is the position the current point had before any removal or
// insertion, so the test falls on the last point of every group of four as delivered (positions
// 3, 7, 11, ...), and never on the list's last point.
void joinCubicGroups(std::list<zek::Point>& lstCP, double tolerance) {
  size_t counter = 0;
  auto itCP = lstCP.begin();
  while (itCP != lstCP.end()) {
    if (counter % 4 == 3 && std::next(itCP) != lstCP.end()) {
      auto itTmp = std::next(itCP);
      if (isNear(*itCP, *itTmp, tolerance)) {
        itCP = lstCP.erase(itTmp);
        if (itCP == lstCP.end()) break;
        counter += 2;
      } else {
        // A straight piece: the group's end, then the next start, each its own handle.
        lstCP.insert(itTmp, *itCP);
        itCP = lstCP.insert(itTmp, *itTmp);
        counter += 4;
      }
    }
    ++itCP;
    ++counter;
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

// A conic of many turns converts to thousands of points: a stroke is converted only as far as its
// path can hold, so what is never drawn is never held either.
ControlPointLists strokeControlPoints(const zek::StrokeInfo& stroke, double viewScale,
                                      size_t maxAnchors) {
  ControlPointLists listStrk;
  size_t anchors = 0;
  for (auto itPrim = stroke.lstPrims.begin();
       itPrim != stroke.lstPrims.end() && anchors < maxAnchors; ++itPrim) {
    listStrk.push_back(zek::controlPointsOf(*itPrim, viewScale));
    std::list<zek::Point>& lstCP = listStrk.back();
    joinCubicGroups(lstCP, viewScale);
    const size_t room = maxAnchors - anchors;
    // The room-th anchor sits at 3 (room - 1); the point after it stays as its handle.
    if (anchorsOf(lstCP.size()) > room) lstCP.resize(3 * room - 1);
    anchors += anchorsOf(lstCP.size());
  }
  return listStrk;
}

void Plugin::buildStrokeArt(const zek::StrokeList& strokes, double viewScale) {
  uint64_t drawn = 0;
  for (auto itStrk = strokes.begin(); itStrk != strokes.end(); ++itStrk) {
    if (drawn >= kMaxReplySegments) return;
    const uint64_t room = std::min<uint64_t>(kMaxPathSegments, kMaxReplySegments - drawn);
    const ControlPointLists listStrk =
        strokeControlPoints(*itStrk, viewScale, static_cast<size_t>(room));
    buildPathArt(listStrk);
    uint64_t anchors = 0;
    for (const std::list<zek::Point>& lstCP : listStrk) anchors += anchorsOf(lstCP.size());
    // An empty path costs the host as well: a flood of empty shapes is bounded too.
    drawn += std::max<uint64_t>(anchors, 1);
  }
}

// One open path per stroke: every third chain point is an anchor, with the points beside it as
// its handles (the anchor itself at either end of a list). The segment index runs on across the
// stroke's lists, so consecutive primitives are joined by a straight piece.
void Plugin::buildPathArt(const ControlPointLists& listStrk) {
  host::ViewHandle currentview = nullptr;
  host::LayerHandle layer = nullptr;
  host::ArtHandle group = nullptr;
  host::ArtHandle path_art = nullptr;
  documentViewSuite->getNthView(0, &currentview);
  layerSuite->getCurrentLayer(&layer);
  artSuite->getLayerGroup(layer, &group);
  // Without a new path there is nothing to write segments into; the stroke is left out.
  if (artSuite->newArt(host::kPathArt, host::kPlaceInsideOnTop, group, &path_art) !=
          host::kNoError ||
      path_art == nullptr)
    return;

  auto flip = [&](const zek::Point& p) {
    return flipThroughView(*documentViewSuite, toHostFloat(p.x), toHostFloat(p.y), currentview);
  };

  host::PathSegment segment{};
  segment.flag = kSegmentFlag;
  uint32_t n = 0;
  for (const std::list<zek::Point>& L : listStrk) {
    auto itPre = L.begin();
    auto itCP = L.begin();
    while (itCP != L.end()) {
      // A 16-bit index would wrap and overwrite the path's start: the path ends at the last
      // segment the host can address, and the rest of the stroke is not drawn.
      if (n >= kMaxPathSegments) return;
      auto itPost = itCP;
      if (std::next(itPost) != L.end()) ++itPost;
      segment.anchor = flip(*itCP);
      segment.handleBefore = flip(*itPre);
      segment.handleAfter = flip(*itPost);
      if (std::next(itPost) != L.end()) ++itPost;
      itPre = itPost;
      itCP = itPost;
      pathSuite->setSegments(path_art, static_cast<uint16_t>(n), 1, &segment);
      ++itCP;
      ++n;
    }
  }
}
