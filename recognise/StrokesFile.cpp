#include "StrokesFile.h"

#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

namespace recognise {
namespace {

// Floats read as long double so that a number beyond the range of a double (1e999) still parses
// and becomes an infinity, not a parse error.
using WideJson = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                      std::uint64_t, long double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A coordinate, or NaN for what a browser writes for a number that is not finite.
bool readNumber(const WideJson& value, double& number) {
  if (value.is_null()) {
    number = kNaN;
    return true;
  }
  if (!value.is_number()) return false;
  number = static_cast<double>(value.get<long double>());
  return true;
}

}  // namespace

bool readStrokes(const std::string& text, std::vector<Stroke>& strokes, std::string& error) {
  WideJson document;
  try {
    document = WideJson::parse(text);
  } catch (const WideJson::exception& e) {
    error = std::string("not JSON: ") + e.what();
    return false;
  }
  if (!document.is_object() || !document.contains("strokes") || !document["strokes"].is_array()) {
    error = "expected an object with an array \"strokes\"";
    return false;
  }
  strokes.clear();
  const WideJson& list = document["strokes"];
  for (size_t s = 0; s < list.size(); ++s) {
    const std::string where = "stroke " + std::to_string(s + 1);
    if (!list[s].is_array()) {
      error = where + ": expected an array of points";
      return false;
    }
    Stroke stroke;
    for (size_t i = 0; i < list[s].size(); ++i) {
      const WideJson& point = list[s][i];
      Sample sample{0, 0, kNaN};
      const bool shaped = point.is_array() && (point.size() == 2 || point.size() == 3);
      if (!shaped || !readNumber(point[0], sample.x) || !readNumber(point[1], sample.y) ||
          (point.size() == 3 && !readNumber(point[2], sample.t))) {
        error = where + ", point " + std::to_string(i + 1) +
                ": expected [x, y] or [x, y, t] of numbers";
        return false;
      }
      // A time that is not finite spoils the sample like a coordinate would.
      if (point.size() == 3 && !std::isfinite(sample.t)) sample.x = kNaN;
      stroke.push_back(sample);
    }
    strokes.push_back(std::move(stroke));
  }
  return true;
}

}  // namespace recognise
