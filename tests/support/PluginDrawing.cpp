// What the plug-in draws of recognised shapes, through an identity view (PluginDrawing.h).
#include "PluginDrawing.h"

#include <memory>
#include <string>

#include "ViewMapping.h"
#include "zekBezier.h"

namespace recognise {
namespace {

// The plug-in's trim tolerance and join distance at zoom 1, in pixels.
constexpr double kViewScale = 1.0;

}  // namespace

std::vector<std::vector<std::vector<Vec2>>> drawnByPlugin(const zek::Strokes& shapes,
                                                          int stepsPerCubic) {
  std::vector<std::vector<std::vector<Vec2>>> drawn;
  for (const zek::Stroke& stroke : shapes) {
    // Through an identity view, so pixels stay pixels.
    std::string error;
    if (!zek::withinSketchBounds(stroke, error)) return {};
    std::vector<std::vector<Vec2>> paths;
    for (const zek::Primitive& primitive : stroke.primitives) {
      const zek::ControlPoints cp = zek::controlPointsOf(primitive, kViewScale);
      std::vector<Vec2> points;
      for (size_t i = 0; i + 3 < cp.size(); i += 4) {
        const zek::Point q[4] = {cp[i], cp[i + 1], cp[i + 2], cp[i + 3]};
        for (int k = i == 0 ? 0 : 1; k <= stepsPerCubic; ++k) {
          const zek::Point p = zek::curvePoint(q, double(k) / stepsPerCubic);
          points.push_back({p.x, p.y});
        }
      }
      paths.push_back(std::move(points));
    }
    drawn.push_back(std::move(paths));
  }
  return drawn;
}

}  // namespace recognise
