// What the plug-in draws for recognised shapes: the sketch document goes through dravpeer's sketch
// mapping (an identity view, so pixels stay pixels) and the plug-in's own reply reader and conic
// conversion; each primitive becomes points along its cubics, in sketch pixels, before the view's
// whole-pixel rounding.
#pragma once

#include <vector>

#include "Recogniser.h"

namespace recognise {

// One polyline per primitive of each shape, in order; empty when the plug-in refused the reply.
std::vector<std::vector<std::vector<Vec2>>> drawnByPlugin(const std::vector<Shape>& shapes);

}  // namespace recognise
