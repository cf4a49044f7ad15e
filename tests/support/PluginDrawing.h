// What the plug-in draws for recognised shapes: each shape as the reply carries it, through an
// identity view (pixels stay pixels), and the plug-in's own conic conversion; each primitive
// becomes points along its cubics, in sketch pixels, before the view's whole-pixel rounding.
#pragma once

#include <vector>

#include "Recogniser.h"

namespace recognise {

// Points evaluated along each drawn cubic: a quarter circle's cubic stays within a tenth of a
// pixel of its chords at the sizes sketched.
constexpr int kDrawnStepsPerCubic = 16;

// One polyline per primitive of each shape, in order; empty when the plug-in refused the reply.
// `stepsPerCubic` points along each cubic (more to measure a junction to a hundredth of a pixel).
std::vector<std::vector<std::vector<Vec2>>> drawnByPlugin(const zek::Strokes& shapes,
                                                          int stepsPerCubic = kDrawnStepsPerCubic);

}  // namespace recognise
