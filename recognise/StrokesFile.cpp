// Reading the strokes file as it streams, into compact storage.
#include "StrokesFile.h"

#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "MemberSax.h"

namespace recognise {
namespace {

// Floats read as long double so that a number beyond the range of a double (1e999) still parses
// and becomes an infinity, not a parse error.
using WideJson = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                      std::uint64_t, long double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A stroke record keeps the count in 31 bits and whether the stroke has times in the last.
constexpr uint32_t kTimedBit = 1u << 31;
constexpr uint32_t kMaxStrokePoints = kTimedBit - 1;
// Members other than "strokes" are skipped, however they nest, up to this depth: enough for any
// document that means something, and a bound on what a file of brackets makes the reader keep.
constexpr size_t kMaxSkippedDepth = 10000;

}  // namespace

// Values in blocks of 1 MiB, allocated as they fill (their pages touched only as they are
// written) and released as they are read back, in order.
template <typename T>
class StrokeStore::Blocks {
 public:
  static constexpr size_t kPerBlock = (size_t{1} << 20) / sizeof(T);

  void push(const T& value) {
    if (size_ % kPerBlock == 0) blocks_.emplace_back(new T[kPerBlock]);
    blocks_[size_ / kPerBlock][size_ % kPerBlock] = value;
    ++size_;
  }

  T next() {
    const T value = blocks_[read_ / kPerBlock][read_ % kPerBlock];
    ++read_;
    if (read_ % kPerBlock == 0) blocks_[read_ / kPerBlock - 1].reset();
    return value;
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t size_ = 0, read_ = 0;
};

StrokeStore::StrokeStore()
    : coordinates_(std::make_unique<Blocks<Vec2>>()),
      times_(std::make_unique<Blocks<double>>()),
      records_(std::make_unique<Blocks<uint32_t>>()) {}

StrokeStore::~StrokeStore() = default;

void StrokeStore::beginStroke() {
  open_ = 0;
  openTimed_ = false;
}

void StrokeStore::add(double x, double y, double t, bool timed) {
  // The first time in a stroke gives its earlier points none.
  if (timed && !openTimed_) {
    openTimed_ = true;
    for (size_t i = 0; i < open_; ++i) times_->push(kNaN);
  }
  if (openTimed_) times_->push(timed ? t : kNaN);
  coordinates_->push({x, y});
  ++open_;
  ++pointCount_;
}

bool StrokeStore::endStroke() {
  if (open_ > kMaxStrokePoints) return false;
  records_->push(static_cast<uint32_t>(open_) | (openTimed_ ? kTimedBit : 0));
  ++strokeCount_;
  return true;
}

bool StrokeStore::take(Stroke& stroke) {
  if (taken_ == strokeCount_) return false;
  const uint32_t record = records_->next();
  const uint32_t count = record & ~kTimedBit;
  const bool timed = (record & kTimedBit) != 0;
  stroke.clear();
  stroke.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const Vec2 p = coordinates_->next();
    stroke.push_back({p.x, p.y, timed ? times_->next() : kNaN});
  }
  ++taken_;
  return true;
}

namespace {

// The document's events, taken straight into the store: the strokes of its member "strokes".
class StrokesSax : public MemberSax<StrokesSax, WideJson> {
 public:
  StrokesSax(StrokeStore& store, std::string& error)
      : MemberSax("strokes", kMaxSkippedDepth), store_(store), error_(error) {}

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error_.empty()) error_ = std::string("not JSON: ") + e.what();
    return false;
  }

 private:
  friend class MemberSax<StrokesSax, WideJson>;
  enum class Step {
    kValue,    // after the key "strokes"
    kStrokes,  // in the strokes array, between strokes
    kStroke,   // in a stroke, between points
    kPoint,    // in a point, after `values_` of its numbers
  };

  static constexpr const char* kNoStrokes = "expected an object with an array \"strokes\"";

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
        step_ = Step::kStrokes;
        return true;
      case Step::kStrokes:
        ++stroke_;
        point_ = 0;
        store_.beginStroke();
        step_ = Step::kStroke;
        return true;
      case Step::kStroke:
        ++point_;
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
      case Step::kStrokes:
        done = true;
        return true;
      case Step::kStroke:
        if (!store_.endStroke())
          return fail("stroke " + std::to_string(stroke_) + ": too many points for one stroke");
        step_ = Step::kStrokes;
        return true;
      case Step::kPoint:
        return endPoint();
      case Step::kValue:
        break;
    }
    return misplaced(true);
  }
  // A value, array or object where the document has no room for one.
  bool misplaced(bool inside) {
    if (!inside) return fail(kNoStrokes);
    switch (step_) {
      case Step::kValue:
        return fail(kNoStrokes);
      case Step::kStrokes:
        return fail("stroke " + std::to_string(stroke_ + 1) + ": expected an array of points");
      case Step::kStroke:
        return fail("stroke " + std::to_string(stroke_) + ", point " + std::to_string(point_ + 1) +
                    ": expected [x, y] or [x, y, t] of numbers");
      case Step::kPoint:
        break;
    }
    return fail(pointFault());
  }
  bool missing() { return fail(kNoStrokes); }
  // A second "strokes" would take the place of the first.
  bool twice() { return fail("more than one \"strokes\" member"); }
  bool tooDeep() {
    return fail("nested deeper than " + std::to_string(kMaxSkippedDepth) + " levels");
  }

  std::string pointFault() const {
    return "stroke " + std::to_string(stroke_) + ", point " + std::to_string(point_) +
           ": expected [x, y] or [x, y, t] of numbers";
  }

  // A number, or null (NaN); anything else is no number.
  bool value(Value kind, double number) {
    if (step_ != Step::kPoint) return misplaced(true);
    if (kind == Value::kOther || values_ == 3) return fail(pointFault());
    numbers_[values_++] = number;
    return true;
  }

  bool endPoint() {
    if (values_ < 2) return fail(pointFault());
    const bool timed = values_ == 3;
    double x = numbers_[0];
    // A time that is not finite spoils the sample like a coordinate would.
    if (timed && !std::isfinite(numbers_[2])) x = kNaN;
    store_.add(x, numbers_[1], timed ? numbers_[2] : kNaN, timed);
    step_ = Step::kStroke;
    return true;
  }

  StrokeStore& store_;
  std::string& error_;
  Step step_ = Step::kValue;
  size_t stroke_ = 0;  // from 1, of the stroke being read
  size_t point_ = 0;   // from 1, of the point being read
  int values_ = 0;
  double numbers_[3] = {0, 0, 0};  // of the point being read
};

}  // namespace

bool readStrokes(std::istream& in, StrokeStore& store, std::string& error) {
  error.clear();
  StrokesSax sax(store, error);
  const bool read = WideJson::sax_parse(in, &sax);
  if (in.bad()) {
    error = "cannot be read";
    return false;
  }
  if (read) return true;
  if (error.empty()) error = "not JSON";
  return false;
}

bool readStrokes(const std::string& text, std::vector<Stroke>& strokes, std::string& error) {
  std::istringstream in(text);
  StrokeStore store;
  if (!readStrokes(in, store, error)) return false;
  strokes.clear();
  Stroke stroke;
  while (store.take(stroke)) strokes.push_back(stroke);
  return true;
}

}  // namespace recognise
