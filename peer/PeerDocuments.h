// The two documents the peer deals in: the request the plug-in sends (checked element by element
// against what the plug-in writes) and the reply made from a sketch drawn in viewport pixels.
#pragma once

#include <string>

#include "XmlTree.h"

namespace dravpeer {

using Matrix = double[4][4];

struct DravRequest {
  long height = 0, width = 0, x = 0, y = 0;
  Matrix viewportToModel = {};
  Matrix unitGridToModel = {};
  long derivationalScaleFactor = 0;
};

// Reads one request line; false with a one-line reason when it is not well-formed XML, does not
// hold exactly the elements, attributes and numbers the plug-in writes, in its order, or holds
// numbers no view has: a matrix entry that is not finite, a width or height outside 1 to
// 100,000, a viewport matrix whose 2x2 block is singular (a determinant below 1e-12 of its
// squared norm) or whose entries are so large that mapping a sketch could overflow.
bool readRequest(const std::string& line, DravRequest& request, std::string& error);

// Checks that every number the mapping will read in `sketch` is a finite number within 1e9 (view
// pixels), so that a view readRequest() accepts maps it to finite numbers.
bool checkSketch(const XmlElement& sketch, std::string& error);

// The reply line for `sketch`: every point mapped through `viewportToModel`, every radius scaled
// by its m00, everything else as the sketch has it. No line feed.
std::string sketchReply(const XmlElement& sketch, const Matrix& viewportToModel);

}  // namespace dravpeer
