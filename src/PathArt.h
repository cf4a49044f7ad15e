// Turning received strokes into path art. The Plugin operations (buildStrokeArt, buildPathArt)
// are defined with these helpers in PathArt.cpp.
#pragma once

#include <cstdint>
#include <list>

#include "HostInterface.h"
#include "zekGeometry.h"

// The host addresses a path's segments with 16 bits: a path holds at most this many.
constexpr uint32_t kMaxPathSegments = 65536;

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
