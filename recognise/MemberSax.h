// The frame of a JSON document that holds pen points, read as it streams through nlohmann's SAX
// interface: one top object, whose member named `key` a reader takes, every other member skipped
// however it nests (up to a bound, so that a document of brackets is refused as it starts). The
// strokes file and the sketch page's posted stroke are both read this way. Each handler returns
// false to stop the parse at the first fault, which the reader puts into words.
//
// The reader (derived from this class) provides, for what lies inside the member:
//   bool enter()                      the member's key came; its value is to come
//   bool open()                       an array opens (the first is the member's own value)
//   bool close(bool& done)            an array closes; `done` when it was the member's own
//   bool value(Value kind, double v)  a number, null (v is NaN) or another value
//   bool misplaced(bool inside)       a value, array or object where there is no room for one,
//                                     inside the member or outside it
//   bool missing()                    the top object ended without the member
//   bool twice()                      the member came again
//   bool tooDeep()                    a skipped member nests deeper than the bound
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace recognise {

template <typename Reader, typename Json>
class MemberSax {
 public:
  enum class Value { kNumber, kNull, kOther };

  MemberSax(const char* key, size_t maxSkippedDepth) : key_(key), maxSkipped_(maxSkippedDepth) {}

  bool null() { return value(Value::kNull, std::numeric_limits<double>::quiet_NaN()); }
  bool boolean(bool) { return value(Value::kOther, 0); }
  bool number_integer(std::int64_t v) { return value(Value::kNumber, static_cast<double>(v)); }
  bool number_unsigned(std::uint64_t v) { return value(Value::kNumber, static_cast<double>(v)); }
  bool number_float(typename Json::number_float_t v, const std::string&) {
    return value(Value::kNumber, static_cast<double>(v));
  }
  bool string(std::string&) { return value(Value::kOther, 0); }
  bool binary(typename Json::binary_t&) { return value(Value::kOther, 0); }

  bool start_object(std::size_t) {
    switch (state_) {
      case State::kStart:
        state_ = State::kTop;
        return true;
      case State::kMember:
        return skip();
      case State::kSkipping:
        return deeper();
      default:
        return reader().misplaced(state_ == State::kInside);
    }
  }
  bool end_object() {
    if (state_ == State::kSkipping) return shallower();
    // The top object ends: the document is whole (the parser checks that nothing follows).
    if (!seen_) return reader().missing();
    state_ = State::kEnd;
    return true;
  }
  bool key(std::string& name) {
    if (state_ == State::kSkipping) return true;
    if (name != key_) {
      state_ = State::kMember;
      return true;
    }
    if (seen_) return reader().twice();
    seen_ = true;
    state_ = State::kInside;
    return reader().enter();
  }
  bool start_array(std::size_t) {
    switch (state_) {
      case State::kMember:
        return skip();
      case State::kSkipping:
        return deeper();
      case State::kInside:
        return reader().open();
      default:
        return reader().misplaced(false);
    }
  }
  bool end_array() {
    switch (state_) {
      case State::kSkipping:
        return shallower();
      case State::kInside: {
        bool done = false;
        if (!reader().close(done)) return false;
        if (done) state_ = State::kTop;
        return true;
      }
      default:
        return reader().misplaced(false);
    }
  }

 private:
  enum class State {
    kStart,     // nothing yet
    kTop,       // in the top object, between members
    kMember,    // after the key of a member that is skipped
    kSkipping,  // within the value of a skipped member
    kInside,    // within the member the reader takes
    kEnd,
  };

  Reader& reader() { return static_cast<Reader&>(*this); }

  bool value(Value kind, double number) {
    switch (state_) {
      case State::kSkipping:
        return true;
      case State::kMember:  // a plain value of a member that is skipped
        state_ = State::kTop;
        return true;
      case State::kInside:
        return reader().value(kind, number);
      default:
        return reader().misplaced(false);
    }
  }

  bool skip() {
    state_ = State::kSkipping;
    skipped_ = 1;
    return true;
  }
  bool deeper() {
    if (++skipped_ > maxSkipped_) return reader().tooDeep();
    return true;
  }
  bool shallower() {
    if (--skipped_ == 0) state_ = State::kTop;
    return true;
  }

  const char* key_;
  size_t maxSkipped_;
  State state_ = State::kStart;
  bool seen_ = false;
  size_t skipped_ = 0;  // arrays and objects open inside a skipped member
};

}  // namespace recognise
