// Turning received strokes into path art: each stroke's primitives converted to cubic control
// points, the cubic groups of each joined into one chain, and one open path per stroke written
// into the current layer through the host's suites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HostInterface.h"
#include "zekBezier.h"
#include "zekGeometry.h"
#include "zekStroke.h"

// The host addresses a path's segments with 16 bits: a path holds at most this many.
constexpr uint32_t kMaxPathSegments = 65536;

// Most segments the art of one reply writes into the document, each path counting as at least
// one. A hand sketch makes a few thousand, the largest benchmark reply (100,000 shapes) about 1.5
// million. A few hundred kilobytes of many-turn conics ask for millions more, enough to exhaust a
// 32-bit host and bury the document: what lies beyond the bound is not drawn.
constexpr uint64_t kMaxReplySegments = uint64_t{1} << 21;

// The suites the art builder calls.
struct ArtSuites {
  const host::DocumentViewSuite& views;
  const host::LayerSuite& layers;
  const host::ArtSuite& arts;
  const host::PathSuite& paths;
};

// The chains of one stroke: one per primitive, each the primitive's control points with its cubic
// groups joined, one after the other in `points`; chain i ends where ends[i] says.
struct StrokeChains {
  std::vector<zek::Point> points;
  std::vector<size_t> ends;

  void clear() {
    points.clear();
    ends.clear();
  }
  size_t count() const { return ends.size(); }
  size_t begin(size_t chain) const { return chain == 0 ? 0 : ends[chain - 1]; }
  size_t end(size_t chain) const { return ends[chain]; }
};

// One path per stroke, in order, until the reply's bound on segments is reached. Each stroke is
// released once its path is written (pass the strokes with std::move to give them up).
void buildStrokeArt(const ArtSuites& suites, zek::Strokes strokes, double viewScale);

// One open path of the stroke's chains: every third point of a chain is an anchor, with the points
// beside it as its handles (the anchor itself at either end of a chain). The segment index runs on
// across the chains, so consecutive primitives are joined by a straight piece.
void buildPathArt(const ArtSuites& suites, const StrokeChains& chains);

// Anchors that a chain of `points` points gives: every third point from the first.
size_t anchorsOf(size_t points);

// The chains of `stroke` into `chains`, converted primitive by primitive until they give
// `maxAnchors` anchors: the stroke's further primitives are not converted, and the last chain ends
// with the handle after its `maxAnchors`-th anchor. `scratch` holds one primitive's control points
// on the way (kept between calls, so that a reply's strokes reuse one block).
void strokeChains(const zek::Stroke& stroke, double viewScale, size_t maxAnchors,
                  StrokeChains& chains, zek::ControlPoints& scratch);

// Strictly closer than `tolerance`, in three dimensions.
bool isNear(const zek::Point& p, const zek::Point& q, double tolerance);

// Appends `points` to `chain` with its cubic groups joined: where a group's end and the next
// group's start are near, the start is dropped; otherwise a straight piece bridges the gap.
void joinCubicGroups(const zek::ControlPoints& points, double tolerance,
                     std::vector<zek::Point>& chain);

// A model point passed through the view with its vertical pixel coordinate negated.
host::ModelPoint flipThroughView(const host::DocumentViewSuite& views, float x, float y,
                                 host::ViewHandle view);

// A model coordinate as the host's 32-bit float, kept finite and inside the float range.
float toHostFloat(double value);
