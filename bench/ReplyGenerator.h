// Generated sketch-application replies for the benchmarks: one line of XML holding shapes of 1 to 4
// primitives (lines; whole circles and circular arcs, whole ellipses and elliptic arcs, each with a
// full posture; open and closed free curves of 4 to 40 control points), every number at 16
// significant digits as the peer writes doubles. The same seed always gives the same bytes.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// Whole shapes until the reply is at least `minBytes` long.
std::string replyOfSize(size_t minBytes);

// Exactly `shapes` shapes (the first `shapes` of the same sequence replyOfSize draws from).
std::string replyOfShapes(size_t shapes);

}  // namespace bench
