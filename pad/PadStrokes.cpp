// Reading a posted stroke and writing a drawing's strokes.
#include "PadStrokes.h"

#include <cmath>
#include <limits>

namespace dravpad {
namespace {

using nlohmann::json;

constexpr double kUnknownTime = std::numeric_limits<double>::quiet_NaN();

bool readCoordinate(const json& value, double& coordinate) {
  if (!value.is_number()) return false;
  coordinate = value.get<double>();
  return std::isfinite(coordinate) && std::fabs(coordinate) <= kMaxCoordinate;
}

bool readPoint(const json& point, recognise::Sample& sample, std::string& error) {
  if (!point.is_array() || point.size() < 2 || point.size() > 3) {
    error = "a point is not [x, y] or [x, y, t]";
    return false;
  }
  if (!readCoordinate(point[0], sample.x) || !readCoordinate(point[1], sample.y)) {
    error = "a coordinate is not a finite number within " + std::to_string(kMaxCoordinate);
    return false;
  }
  sample.t = kUnknownTime;
  if (point.size() == 3 && !point[2].is_null()) {
    if (!point[2].is_number() || !std::isfinite(point[2].get<double>())) {
      error = "a time is not a finite number";
      return false;
    }
    sample.t = point[2].get<double>();
  }
  return true;
}

}  // namespace

bool readStroke(const std::string& body, recognise::Stroke& stroke, std::string& error) {
  // No exceptions: a body that is not JSON comes back discarded.
  const json document = json::parse(body, nullptr, false);
  if (document.is_discarded()) {
    error = "the body is not JSON";
    return false;
  }
  if (!document.is_object() || !document.contains("points") || !document["points"].is_array()) {
    error = "expected {\"points\": [[x, y, t], ...]}";
    return false;
  }
  const json& points = document["points"];
  if (points.size() < 2 || points.size() > kMaxStrokePoints) {
    error = "a stroke has from 2 to " + std::to_string(kMaxStrokePoints) + " points";
    return false;
  }
  stroke.clear();
  stroke.reserve(points.size());
  double lastTime = -std::numeric_limits<double>::infinity();
  for (const json& point : points) {
    recognise::Sample sample{};
    if (!readPoint(point, sample, error)) return false;
    if (!std::isnan(sample.t)) {
      if (sample.t < lastTime) {
        error = "the times run backwards";
        return false;
      }
      lastTime = sample.t;
    }
    stroke.push_back(sample);
  }
  return true;
}

json strokesJson(const std::vector<recognise::Stroke>& strokes) {
  json list = json::array();
  for (const recognise::Stroke& stroke : strokes) {
    json points = json::array();
    for (const recognise::Sample& s : stroke)
      points.push_back(std::isnan(s.t) ? json::array({s.x, s.y}) : json::array({s.x, s.y, s.t}));
    list.push_back(std::move(points));
  }
  return {{"strokes", std::move(list)}};
}

}  // namespace dravpad
