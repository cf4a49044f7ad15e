// A reply line all the way into the document: decoded into strokes, converted into control
// points, joined, and written as path segments through a minimal suite table.
//
// The first byte picks the view scale (ordinary ones, and zero, negative, NaN, infinite, tiny and
// huge ones) and the zoom of the view; the rest is the reply. Every stroke of an accepted reply
// becomes one path (up to the reply's bound on segments) whose segments are written at indices
// 0, 1, 2, ... within the host's 16-bit range, every point handed to the host is finite, only the
// handles the host gave out come back, and the first anchor of a path is its own first handle.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "PathArt.h"
#include "zekClientCom.h"

namespace {

using host::ErrorCode;

constexpr ErrorCode kBadParameter = 2;

const double kScales[] = {1.0,
                          0.5,
                          2.0,
                          1e-3,
                          0.0,
                          -1.0,
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          1e300,
                          std::numeric_limits<double>::denorm_min()};
const double kZooms[] = {1.0, 2.0, 0.25};

struct Document {
  double zoom = 1.0;
  double originX = 0.0;
  double originY = 600.0;
  std::vector<std::vector<host::PathSegment>> paths;
  std::vector<std::vector<uint16_t>> writes;
  int badCalls = 0;
};
Document* gDocument = nullptr;

char gView, gLayer, gGroup;
host::ViewHandle viewHandle() {
  return reinterpret_cast<host::ViewHandle>(&gView);
}

ErrorCode unusedSlot() {
  return kBadParameter;
}

ErrorCode refuse() {
  ++gDocument->badCalls;
  return kBadParameter;
}

int32_t toPixel(double value) {
  constexpr double kLow = std::numeric_limits<int32_t>::min();
  constexpr double kHigh = std::numeric_limits<int32_t>::max();
  const double rounded = std::round(value);
  return static_cast<int32_t>(rounded < kLow ? kLow : rounded > kHigh ? kHigh : rounded);
}

ErrorCode modelToView(host::ViewHandle view, const host::ModelPoint* model,
                      host::ViewPoint* pixel) {
  if (view != viewHandle() || model == nullptr || pixel == nullptr) return refuse();
  // The plug-in must never hand the host a point that is not a number.
  FUZZ_CHECK(std::isfinite(model->h) && std::isfinite(model->v));
  const Document& d = *gDocument;
  *pixel = {toPixel((model->h - d.originX) * d.zoom), toPixel((d.originY - model->v) * d.zoom)};
  return host::kNoError;
}

ErrorCode viewToModel(host::ViewHandle view, const host::ViewPoint* pixel,
                      host::ModelPoint* model) {
  if (view != viewHandle() || pixel == nullptr || model == nullptr) return refuse();
  const Document& d = *gDocument;
  *model = {static_cast<float>(d.originX + pixel->h / d.zoom),
            static_cast<float>(d.originY - pixel->v / d.zoom)};
  return host::kNoError;
}

ErrorCode getDocumentFlag(int32_t* show) {
  if (show == nullptr) return refuse();
  *show = 0;
  return host::kNoError;
}

ErrorCode getNthView(int32_t index, host::ViewHandle* view) {
  if (index != 0 || view == nullptr) return refuse();
  *view = viewHandle();
  return host::kNoError;
}

ErrorCode getCurrentLayer(host::LayerHandle* layer) {
  if (layer == nullptr) return refuse();
  *layer = reinterpret_cast<host::LayerHandle>(&gLayer);
  return host::kNoError;
}

ErrorCode getLayerGroup(host::LayerHandle layer, host::ArtHandle* group) {
  if (layer != reinterpret_cast<host::LayerHandle>(&gLayer) || group == nullptr) return refuse();
  *group = reinterpret_cast<host::ArtHandle>(&gGroup);
  return host::kNoError;
}

ErrorCode newArt(int32_t kind, int32_t placement, host::ArtHandle reference, host::ArtHandle* art) {
  if (kind != host::kPathArt || placement != host::kPlaceInsideOnTop ||
      reference != reinterpret_cast<host::ArtHandle>(&gGroup) || art == nullptr)
    return refuse();
  gDocument->paths.emplace_back();
  gDocument->writes.emplace_back();
  *art = reinterpret_cast<host::ArtHandle>(gDocument->paths.size());
  return host::kNoError;
}

ErrorCode setSegments(host::ArtHandle path, uint16_t index, uint16_t count,
                      const host::PathSegment* segment) {
  const auto n = reinterpret_cast<uintptr_t>(path);
  if (n == 0 || n > gDocument->paths.size() || count != 1 || segment == nullptr) return refuse();
  auto& segments = gDocument->paths[n - 1];
  if (index > segments.size()) return refuse();
  if (index == segments.size())
    segments.push_back(*segment);
  else
    segments[index] = *segment;
  gDocument->writes[n - 1].push_back(index);
  return host::kNoError;
}

host::DocumentViewSuite gViews = {
    unusedSlot, unusedSlot, unusedSlot, unusedSlot, unusedSlot, modelToView, viewToModel,
    unusedSlot, getNthView, unusedSlot, unusedSlot, unusedSlot, unusedSlot,  unusedSlot,
    unusedSlot, unusedSlot, unusedSlot, unusedSlot, unusedSlot, unusedSlot,  getDocumentFlag};
host::LayerSuite gLayers = {unusedSlot, unusedSlot, getCurrentLayer};
host::ArtSuite gArts = {newArt, unusedSlot, unusedSlot, unusedSlot, getLayerGroup};
host::PathSuite gPaths = {unusedSlot, unusedSlot, unusedSlot, setSegments};

bool samePoint(const host::ModelPoint& a, const host::ModelPoint& b) {
  return a.h == b.h && a.v == b.v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const double viewScale = kScales[data[0] % std::size(kScales)];
  Document document;
  document.zoom = kZooms[(data[0] / std::size(kScales)) % std::size(kZooms)];
  gDocument = &document;

  zek::ClientCom client;
  if (!client.decodeReply(std::string(reinterpret_cast<const char*>(data) + 1, size - 1))) return 0;

  const size_t strokes = client.strokes.size();
  buildStrokeArt(ArtSuites{gViews, gLayers, gArts, gPaths}, std::move(client.strokes), viewScale);

  FUZZ_CHECK(document.badCalls == 0);
  // Every stroke becomes a path until the reply's bound is reached, where drawing stops; each
  // path counts as at least one segment.
  uint64_t drawn = 0;
  for (const auto& segments : document.paths) drawn += std::max<uint64_t>(segments.size(), 1);
  FUZZ_CHECK(drawn <= kMaxReplySegments);
  FUZZ_CHECK(document.paths.size() == strokes || drawn == kMaxReplySegments);
  for (size_t i = 0; i < document.paths.size(); ++i) {
    const auto& segments = document.paths[i];
    const auto& writes = document.writes[i];
    FUZZ_CHECK(segments.size() == writes.size() && segments.size() <= kMaxPathSegments);
    for (size_t n = 0; n < writes.size(); ++n) FUZZ_CHECK(writes[n] == n);
    for (const host::PathSegment& s : segments) FUZZ_CHECK(s.flag == 1);
    if (!segments.empty()) FUZZ_CHECK(samePoint(segments[0].handleBefore, segments[0].anchor));
  }
  gDocument = nullptr;
  return 0;
}
