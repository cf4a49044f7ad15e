// Conversion and building, per kind of primitive: primitives to control points (controlPointsOf),
// and primitives to path segments (buildStrokeArt: conversion, joining of the cubic groups and one
// path per stroke) through a fake suite table that keeps only what a host must keep. The
// primitives come from a generated reply, read by the session client, so that their sizes and
// angles are those the other benchmarks use.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "PathArt.h"
#include "ReplyGenerator.h"
#include "zekBezier.h"
#include "zekClientCom.h"

namespace {

// Shapes generated to draw the primitives from; each kind gets some hundreds.
constexpr size_t kShapes = 4000;
// Model units per view pixel: the view scale of a view at zoom 1.
constexpr double kViewScale = 1.0;

// ---- A host that only keeps the segments --------------------------------------------------------

struct Document {
  std::vector<std::vector<host::PathSegment>> paths;
  int view = 0;
  int layer = 0;
  int group = 0;
};
Document gDocument;

host::ErrorCode unusedSlot() {
  return 1;
}

// The view of the substitute host at zoom 1 with model point (0, 600) at pixel (0, 0).
constexpr double kOriginY = 600.0;

host::ErrorCode modelToView(host::ViewHandle, const host::ModelPoint* model,
                            host::ViewPoint* pixel) {
  pixel->h = static_cast<int32_t>(std::lround(model->h));
  pixel->v = static_cast<int32_t>(std::lround(kOriginY - model->v));
  return host::kNoError;
}

host::ErrorCode viewToModel(host::ViewHandle, const host::ViewPoint* pixel,
                            host::ModelPoint* model) {
  model->h = static_cast<float>(pixel->h);
  model->v = static_cast<float>(kOriginY - pixel->v);
  return host::kNoError;
}

host::ErrorCode getNthView(int32_t, host::ViewHandle* view) {
  *view = reinterpret_cast<host::ViewHandle>(&gDocument.view);
  return host::kNoError;
}

host::ErrorCode getCurrentLayer(host::LayerHandle* layer) {
  *layer = reinterpret_cast<host::LayerHandle>(&gDocument.layer);
  return host::kNoError;
}

host::ErrorCode getLayerGroup(host::LayerHandle, host::ArtHandle* group) {
  *group = reinterpret_cast<host::ArtHandle>(&gDocument.group);
  return host::kNoError;
}

// A path's handle is its number plus one.
host::ErrorCode newArt(int32_t, int32_t, host::ArtHandle, host::ArtHandle* art) {
  gDocument.paths.emplace_back();
  *art = reinterpret_cast<host::ArtHandle>(gDocument.paths.size());
  return host::kNoError;
}

host::ErrorCode setSegments(host::ArtHandle path, uint16_t index, uint16_t count,
                            const host::PathSegment* segments) {
  std::vector<host::PathSegment>& target = gDocument.paths[reinterpret_cast<uintptr_t>(path) - 1];
  if (index + count > target.size()) target.resize(index + count);
  for (uint16_t i = 0; i < count; ++i) target[index + i] = segments[i];
  return host::kNoError;
}

const host::DocumentViewSuite kViews = {
    unusedSlot, unusedSlot, unusedSlot, unusedSlot, unusedSlot, modelToView, viewToModel,
    unusedSlot, getNthView, unusedSlot, unusedSlot, unusedSlot, unusedSlot,  unusedSlot,
    unusedSlot, unusedSlot, unusedSlot, unusedSlot, unusedSlot, unusedSlot,  nullptr};
const host::LayerSuite kLayers = {unusedSlot, unusedSlot, getCurrentLayer};
const host::ArtSuite kArts = {newArt, unusedSlot, unusedSlot, unusedSlot, getLayerGroup};
const host::PathSuite kPaths = {unusedSlot, unusedSlot, unusedSlot, setSegments};

// ---- The primitives, by kind
// ----------------------------------------------------------------------

const char* kindOf(const zek::Primitive& p) {
  if (std::holds_alternative<zek::Line>(p)) return "line";
  if (const auto* circle = std::get_if<zek::Circle>(&p))
    return circle->isArc ? "circular_arc" : "circle";
  if (const auto* ellipse = std::get_if<zek::Ellipse>(&p))
    return ellipse->isArc ? "elliptic_arc" : "ellipse";
  return std::get<zek::FreeCurve>(p).isClosed ? "closed_free_curve" : "open_free_curve";
}

// One stroke per primitive, so that every primitive becomes a path of its own.
const std::map<std::string, zek::Strokes>& strokesByKind() {
  static const std::map<std::string, zek::Strokes> byKind = [] {
    std::map<std::string, zek::Strokes> kinds;
    zek::ClientCom client;
    client.decodeReply(bench::replyOfShapes(kShapes));
    for (const zek::Stroke& stroke : client.strokes)
      for (const zek::Primitive& p : stroke.primitives)
        kinds[kindOf(p)].push_back(zek::Stroke{{p}});
    return kinds;
  }();
  return byKind;
}

void BM_Convert(benchmark::State& state, const std::string& kind) {
  const zek::Strokes& strokes = strokesByKind().at(kind);
  size_t points = 0;
  for (auto _ : state) {
    points = 0;
    for (const zek::Stroke& stroke : strokes)
      for (const zek::Primitive& p : stroke.primitives)
        points += zek::controlPointsOf(p, kViewScale).size();
    benchmark::DoNotOptimize(points);
  }
  const double primitives = static_cast<double>(strokes.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * strokes.size()));
  state.counters["control_points_per_primitive"] = static_cast<double>(points) / primitives;
  state.counters["primitives"] = primitives;
}

void BM_Build(benchmark::State& state, const std::string& kind) {
  const zek::Strokes& strokes = strokesByKind().at(kind);
  const ArtSuites suites{kViews, kLayers, kArts, kPaths};
  size_t segments = 0;
  for (auto _ : state) {
    state.PauseTiming();
    gDocument.paths.clear();
    gDocument.paths.reserve(strokes.size());
    zek::Strokes drawn = strokes;  // the builder releases each stroke it has drawn
    state.ResumeTiming();
    buildStrokeArt(suites, std::move(drawn), kViewScale);
  }
  for (const auto& path : gDocument.paths) segments += path.size();
  const double primitives = static_cast<double>(strokes.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * strokes.size()));
  state.counters["segments_per_primitive"] = static_cast<double>(segments) / primitives;
  state.counters["primitives"] = primitives;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const auto& [kind, strokes] : strokesByKind()) {
    benchmark::RegisterBenchmark(("BM_Convert/" + kind).c_str(), BM_Convert, kind)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_Build/" + kind).c_str(), BM_Build, kind)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
