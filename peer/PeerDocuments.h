// The two documents the peer deals in: the request the plug-in sends (checked element by element
// against what the plug-in writes) and the reply made from a sketch drawn in viewport pixels.
#pragma once

#include <string>

#include "zekGeometry.h"
#include "zekStroke.h"

namespace dravpeer {

struct DravRequest {
  long height = 0, width = 0, x = 0, y = 0;
  zek::Matrix4 viewportToModel;
  zek::Matrix4 unitGridToModel;
  long derivationalScaleFactor = 0;
};

// Reads one request line; false with a one-line reason when it is not well-formed XML, does not
// hold exactly the elements, attributes and numbers the plug-in writes, in its order, or holds
// numbers no view has: a matrix entry that is not finite, a width or height outside 1 to
// 100,000, a viewport matrix whose 2x2 block is singular (a determinant below 1e-12 of its
// squared norm) or whose entries are so large that mapping a sketch could overflow.
bool readRequest(const std::string& line, DravRequest& request, std::string& error);

// Reads a sketch document (view pixels) into its shapes, as the plug-in's reader takes a reply.
// False with a one-line reason when it is not well-formed XML, holds an element that is no part
// of a sketch (root "drav", "shape" elements, each primitive with the children the plug-in
// reads), or a number that is not a finite number within zek::kMaxSketchNumber, so that a view
// readRequest() accepts maps it to finite numbers.
bool readSketch(const std::string& text, zek::Strokes& strokes, std::string& error);

// The reply line for `strokes`: each mapped through `viewportToModel` (zek::mapThroughView) and
// written as the plug-in reads it (zek::appendShape), between "<drav>" and "</drav>". No line
// feed.
std::string sketchReply(const zek::Strokes& strokes, const zek::Matrix4& viewportToModel);

}  // namespace dravpeer
