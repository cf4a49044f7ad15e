/*
 * Renders shapes along the plug-in's own path: they are written as a sketch document, parsed and
 * checked as XML, answered as the plug-in would answer under an identity matrix, and decoded by a
 * client. Each decoded primitive's cubics are then sampled into points, grouped per stroke and
 * then per primitive.
 */
#include "PluginDrawing.h"

#include <memory>
#include <string>

#include "PeerDocuments.h"
#include "XmlTree.h"
#include "zekBezier.h"
#include "zekClientCom.h"

namespace recognise {
namespace {

// The plug-in's trim tolerance and join distance at zoom 1, in pixels.
constexpr double kViewScale = 1.0;

}  // namespace

std::vector<std::vector<std::vector<Vec2>>> drawnByPlugin(const std::vector<Shape>& shapes,
                                                          int stepsPerCubic) {
  std::string error;
  const std::unique_ptr<dravpeer::XmlElement> sketch =
      dravpeer::parseXml(sketchDocument(shapes), error);
  // A failed parse, check or decode gives an empty result, never partial strokes.
  if (!sketch || !dravpeer::checkSketch(*sketch, error)) return {};
  const dravpeer::Matrix identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  zek::ClientCom client;
  if (!client.decodeReply(dravpeer::sketchReply(*sketch, identity))) return {};
  std::vector<std::vector<std::vector<Vec2>>> drawn;
  for (const zek::Stroke& stroke : client.strokes) {
    std::vector<std::vector<Vec2>> paths;
    for (const zek::Primitive& primitive : stroke.primitives) {
      const zek::ControlPoints cp = zek::controlPointsOf(primitive, kViewScale);
      std::vector<Vec2> points;
      for (size_t i = 0; i + 3 < cp.size(); i += 4) {
        const zek::Point q[4] = {cp[i], cp[i + 1], cp[i + 2], cp[i + 3]};
        // Cubics after the first leave out t = 0, so with stepsPerCubic 4 and two cubics a path
        // gets 5 + 4 = 9 points.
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
