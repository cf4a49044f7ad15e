// Reading a posted stroke and writing a drawing's strokes.
#include "PadStrokes.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "MemberSax.h"

namespace dravpad {
namespace {

using nlohmann::json;

constexpr double kUnknownTime = std::numeric_limits<double>::quiet_NaN();
// A stroke's document is three arrays deep; a member the reader skips may nest a little more,
// but no further, so that a body of brackets is refused as it starts.
constexpr size_t kMaxSkippedDepth = 16;

const char* const kExpected = "expected {\"points\": [[x, y, t], ...]}";

// The body's events, taken straight into the stroke: the points of its member "points".
class StrokeSax : public recognise::MemberSax<StrokeSax, json> {
 public:
  StrokeSax(recognise::Stroke& stroke, std::string& error)
      : MemberSax("points", kMaxSkippedDepth), stroke_(stroke), error_(error) {}

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    if (error_.empty()) error_ = "the body is not JSON";
    return false;
  }

 private:
  friend class recognise::MemberSax<StrokeSax, json>;
  enum class Step { kValue, kPoints, kPoint };

  static constexpr const char* kNotAPoint = "a point is not [x, y] or [x, y, t]";
  static std::string countFault() {
    return "a stroke has from 2 to " + std::to_string(kMaxStrokePoints) + " points";
  }

  bool fail(const std::string& reason) {
    error_ = reason;
    return false;
  }

  bool enter() {
    step_ = Step::kValue;
    return true;
  }
  bool open() {
    switch (step_) {
      case Step::kValue:
        step_ = Step::kPoints;
        stroke_.clear();
        return true;
      case Step::kPoints:
        if (stroke_.size() == kMaxStrokePoints) return fail(countFault());
        sample_ = {0, 0, kUnknownTime};
        values_ = 0;
        step_ = Step::kPoint;
        return true;
      case Step::kPoint:
        break;
    }
    return misplaced(true);
  }
  bool close(bool& done) {
    switch (step_) {
      case Step::kPoint:
        return endPoint();
      case Step::kPoints:
        if (stroke_.size() < 2) return fail(countFault());
        done = true;
        return true;
      case Step::kValue:
        break;
    }
    return fail(kExpected);
  }
  bool misplaced(bool inside) {
    return fail(inside && step_ != Step::kValue ? kNotAPoint : kExpected);
  }
  bool missing() { return fail(kExpected); }
  bool twice() { return fail(kExpected); }
  bool tooDeep() { return fail("the body nests deeper than a stroke"); }

  bool value(Value kind, double number) {
    if (step_ != Step::kPoint) return misplaced(true);
    if (values_ == 3) return fail(kNotAPoint);
    if (values_ < 2) {
      if (kind != Value::kNumber || !std::isfinite(number) || std::fabs(number) > kMaxCoordinate)
        return fail("a coordinate is not a finite number within 100000");
      (values_ == 0 ? sample_.x : sample_.y) = number;
    } else if (kind != Value::kNull) {
      if (kind != Value::kNumber || !std::isfinite(number))
        return fail("a time is not a finite number");
      sample_.t = number;
    }
    ++values_;
    return true;
  }

  bool endPoint() {
    if (values_ < 2) return fail(kNotAPoint);
    if (!std::isnan(sample_.t)) {
      if (sample_.t < lastTime_) return fail("the times run backwards");
      lastTime_ = sample_.t;
    }
    stroke_.push_back(sample_);
    step_ = Step::kPoints;
    return true;
  }

  recognise::Stroke& stroke_;
  std::string& error_;
  Step step_ = Step::kValue;
  recognise::Sample sample_{0, 0, kUnknownTime};
  int values_ = 0;  // of the point being read
  double lastTime_ = -std::numeric_limits<double>::infinity();
};

}  // namespace

bool parseStrokePost(const std::string& body, recognise::Stroke& stroke, std::string& error) {
  error.clear();
  // nlohmann's reader skips a byte-order mark and stops at a NUL as at the end of the text; the
  // page sends neither, and a body is read as a whole or not at all.
  if (body.compare(0, 3, "\xEF\xBB\xBF") == 0 || body.find('\0') != std::string::npos) {
    error = "the body is not JSON: a byte-order mark or a NUL byte";
    return false;
  }
  StrokeSax sax(stroke, error);
  if (json::sax_parse(body, &sax)) return true;
  if (error.empty()) error = "the body is not JSON";
  return false;
}

json strokeJson(const recognise::Stroke& stroke) {
  json points = json::array();
  for (const recognise::Sample& s : stroke)
    points.push_back(std::isnan(s.t) ? json::array({s.x, s.y}) : json::array({s.x, s.y, s.t}));
  return points;
}

}  // namespace dravpad
