// Turning received strokes into path art. The Plugin operations (buildStrokeArt, buildPathArt)
// are defined with these helpers in PathArt.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "HostInterface.h"
#include "zekGeometry.h"
#include "zekPrim.h"

// The host addresses a path's segments with 16 bits: a path holds at most this many.
constexpr uint32_t kMaxPathSegments = 65536;

// Most segments the art of one reply writes into the document, each path counting as at least
// one. A hand sketch makes a few thousand, the largest benchmark reply (100,000 shapes) about 1.5
// million. A few hundred kilobytes of many-turn conics ask for millions more, enough to exhaust a
// 32-bit host and bury the document: what lies beyond the bound is not drawn.
constexpr uint64_t kMaxReplySegments = uint64_t{1} << 21;

// One control-point list per primitive of a stroke, in primitive order.
using ControlPointLists = std::list<std::list<zek::Point>>;

// Anchors that a list of `points` control points gives: every third point from the first.
size_t anchorsOf(size_t points);

// The joined control-point lists of `stroke`, converted primitive by primitive until they give
// `maxAnchors` anchors: the stroke's further primitives are not converted, and the last list ends
// with the handle after its `maxAnchors`-th anchor.
ControlPointLists strokeControlPoints(const zek::StrokeInfo& stroke, double viewScale,
                                      size_t maxAnchors);

// Strictly closer than `tolerance`, in three dimensions.
bool isNear(const zek::Point& p, const zek::Point& q, double tolerance);

// Joins the cubic groups of one control-point list into one chain: where a group's end and the
// next group's start are near, the start is dropped; otherwise a straight piece bridges the gap.
void joinCubicGroups(std::list<zek::Point>& lstCP, double tolerance);

// A model point passed through the view with its vertical pixel coordinate negated.
host::ModelPoint flipThroughView(const host::DocumentViewSuite& views, float x, float y,
                                 host::ViewHandle view);

// A model coordinate as the host's 32-bit float, kept finite and inside the float range.
float toHostFloat(double value);
