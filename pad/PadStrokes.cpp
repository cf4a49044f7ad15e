// Reading a posted stroke and writing a drawing's strokes.
#include "PadStrokes.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace dravpad {
namespace {

using nlohmann::json;

constexpr double kUnknownTime = std::numeric_limits<double>::quiet_NaN();
// A stroke's document is three arrays deep; a member the reader skips may nest a little more,
// but no further, so that a body of brackets is refused as it starts.
constexpr size_t kMaxSkippedDepth = 16;

const char* const kExpected = "expected {\"points\": [[x, y, t], ...]}";

// The body's events, taken straight into the stroke. Each handler returns false to stop the
// parse at the first fault, which stays in `error`.
class StrokeSax {
 public:
  StrokeSax(recognise::Stroke& stroke, std::string& error) : stroke_(stroke), error_(error) {}

  bool null() { return value(Kind::kNull, 0); }
  bool boolean(bool) { return value(Kind::kOther, 0); }
  bool number_integer(std::int64_t v) { return value(Kind::kNumber, static_cast<double>(v)); }
  bool number_unsigned(std::uint64_t v) { return value(Kind::kNumber, static_cast<double>(v)); }
  bool number_float(double v, const std::string&) { return value(Kind::kNumber, v); }
  bool string(std::string&) { return value(Kind::kOther, 0); }
  bool binary(json::binary_t&) { return value(Kind::kOther, 0); }

  bool start_object(std::size_t) {
    switch (state_) {
      case State::kStart:
        state_ = State::kTop;
        return true;
      case State::kSkipping:
        return deeper();
      case State::kMember:
        return startSkipping();
      default:
        return fail(inPoints() ? kNotAPoint : kExpected);
    }
  }
  bool end_object() {
    if (state_ == State::kSkipping) return shallower();
    // The top object ends: the document is whole (the parser checks that nothing follows).
    if (!seenPoints_) return fail(kExpected);
    state_ = State::kEnd;
    return true;
  }
  bool key(std::string& name) {
    if (state_ == State::kSkipping) return true;
    if (name != "points") {
      state_ = State::kMember;
      return true;
    }
    if (seenPoints_) return fail(kExpected);
    seenPoints_ = true;
    state_ = State::kPointsValue;
    return true;
  }
  bool start_array(std::size_t) {
    switch (state_) {
      case State::kSkipping:
        return deeper();
      case State::kMember:
        return startSkipping();
      case State::kPointsValue:
        state_ = State::kPoints;
        stroke_.clear();
        return true;
      case State::kPoints:
        if (stroke_.size() == kMaxStrokePoints) return fail(countFault());
        sample_ = {0, 0, kUnknownTime};
        values_ = 0;
        state_ = State::kPoint;
        return true;
      default:
        return fail(inPoints() ? kNotAPoint : kExpected);
    }
  }
  bool end_array() {
    switch (state_) {
      case State::kSkipping:
        return shallower();
      case State::kPoint:
        return endPoint();
      case State::kPoints:
        if (stroke_.size() < 2) return fail(countFault());
        state_ = State::kTop;
        return true;
      default:
        return fail(kExpected);
    }
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    if (error_.empty()) error_ = "the body is not JSON";
    return false;
  }

 private:
  enum class State { kStart, kTop, kMember, kSkipping, kPointsValue, kPoints, kPoint, kEnd };
  enum class Kind { kNumber, kNull, kOther };

  static constexpr const char* kNotAPoint = "a point is not [x, y] or [x, y, t]";
  static std::string countFault() {
    return "a stroke has from 2 to " + std::to_string(kMaxStrokePoints) + " points";
  }

  bool inPoints() const { return state_ == State::kPoints || state_ == State::kPoint; }

  bool fail(const std::string& reason) {
    error_ = reason;
    return false;
  }

  bool startSkipping() {
    state_ = State::kSkipping;
    skipped_ = 1;
    return true;
  }
  bool deeper() {
    if (++skipped_ > kMaxSkippedDepth) return fail("the body nests deeper than a stroke");
    return true;
  }
  bool shallower() {
    if (--skipped_ == 0) state_ = State::kTop;
    return true;
  }

  bool value(Kind kind, double number) {
    switch (state_) {
      case State::kSkipping:
        return true;
      case State::kMember:  // a plain value of a member that is skipped
        state_ = State::kTop;
        return true;
      case State::kPoint:
        return pointValue(kind, number);
      default:
        return fail(inPoints() ? kNotAPoint : kExpected);
    }
  }

  bool pointValue(Kind kind, double number) {
    if (values_ == 3) return fail(kNotAPoint);
    if (values_ < 2) {
      if (kind != Kind::kNumber || !std::isfinite(number) || std::fabs(number) > kMaxCoordinate)
        return fail("a coordinate is not a finite number within 100000");
      (values_ == 0 ? sample_.x : sample_.y) = number;
    } else if (kind != Kind::kNull) {
      if (kind != Kind::kNumber || !std::isfinite(number))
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
    state_ = State::kPoints;
    return true;
  }

  recognise::Stroke& stroke_;
  std::string& error_;
  State state_ = State::kStart;
  bool seenPoints_ = false;
  size_t skipped_ = 0;  // arrays and objects open inside a skipped member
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
