#include "zekReplyStream.h"

#include <cassert>
#include <new>
#include <string_view>
#include <utility>

#include "zekShapeReader.h"

namespace zek {

ReplyStream::ReplyStream(const ReplyBudget& budget)
    : budget_(budget),
      levels_{Level{Role::kOther, 0, 0, 0}},
      parser_(tagevents{this, &ReplyStream::opened, &ReplyStream::closed}) {
  parser_.setStorageLimit(budget_.bytes);
  levels_.reserve(tagparser::kUsualDepth);
}

// The handlers run inside the parse, which runs inside the receive callback: nothing may leave
// them by an exception, and memory refused stops the parse as the budget does.
bool ReplyStream::opened(void* self, const tagrec& element, bool& keepText) {
  try {
    return static_cast<ReplyStream*>(self)->open(element, keepText);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool ReplyStream::closed(void* self, const tagrec& element) {
  try {
    return static_cast<ReplyStream*>(self)->close(element);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool ReplyStream::open(const tagrec& element, bool& keepText) {
  // levels_ holds the document besides the open elements.
  if (levels_.size() > budget_.openElements) return false;
  const Level parent = levels_.back();
  const std::string_view name = element.name;
  Level level{Role::kOther, 0, parent.shapeDepth, parent.curveDepth};
  if (isShapeName(name)) {
    // Its stroke takes its place now, before the strokes of the shapes inside it.
    if (!roomForOne(strokes_)) return false;
    strokes_.emplace_back();
    if (shapesOpen_ == shapeStages_.size()) shapeStages_.emplace_back();
    level = Level{Role::kShape, static_cast<uint32_t>(strokes_.size() - 1), shapesOpen_++, 0};
  } else if (parent.role == Role::kShape) {
    if (std::optional<Primitive> primitive = newPrimitive(name)) {
      std::vector<Primitive>& stage = shapeStages_[parent.shapeDepth];
      if (!roomForOne(stage)) return false;
      stage.push_back(std::move(*primitive));
      level.role = Role::kPrimitive;
      if (std::holds_alternative<FreeCurve>(stage.back())) {
        if (curvesOpen_ == curveStages_.size()) curveStages_.emplace_back();
        level.curveDepth = curvesOpen_++;
      }
    }
  } else if (parent.role == Role::kPrimitive && holdsControlPoints(name) &&
             std::holds_alternative<FreeCurve>(shapeStages_[parent.shapeDepth].back())) {
    level.role = Role::kControlPoints;
  }
  keepText =
      parent.role == Role::kPrimitive && textIsRead(shapeStages_[parent.shapeDepth].back(), name);
  levels_.push_back(level);
  return true;
}

// Reads a complete element into what it belongs to, if anything; the parser gives it back
// afterwards, so nothing of it is needed again. False past the budget.
bool ReplyStream::close(const tagrec& element) {
  // Only an element that a start tag left open had a level of its own.
  if (!element.noEndTag) {
    const Level closing = levels_.back();
    levels_.pop_back();
    assert(!levels_.empty());
    if (closing.role == Role::kShape && !finishShape(closing)) return false;
    if (closing.role == Role::kPrimitive &&
        std::holds_alternative<FreeCurve>(shapeStages_[closing.shapeDepth].back()) &&
        !finishCurve(closing))
      return false;
  }
  const Level& parent = levels_.back();
  if (parent.role == Role::kPrimitive) {
    readPrimitiveChild(shapeStages_[parent.shapeDepth].back(), element);
  } else if (parent.role == Role::kControlPoints) {
    if (std::optional<Point> point = readControlPoint(element)) {
      std::vector<Point>& stage = curveStages_[parent.curveDepth];
      if (!roomForOne(stage)) return false;
      stage.push_back(*point);
    }
  }
  return true;
}

// The shape's primitives move into its stroke, which holds exactly as many.
bool ReplyStream::finishShape(const Level& shape) {
  assert(shape.shapeDepth + 1 == shapesOpen_);
  --shapesOpen_;
  std::vector<Primitive>& stage = shapeStages_[shape.shapeDepth];
  if (stage.empty()) return true;
  std::vector<Primitive>& primitives = strokes_[shape.stroke].primitives;
  if (!hold(stage.size() * sizeof(Primitive))) return false;
  primitives.reserve(stage.size());
  assert(primitives.capacity() == stage.size());  // what was counted
  for (Primitive& primitive : stage) primitives.push_back(std::move(primitive));
  stage.clear();
  return true;
}

// Likewise the free curve's control points move into the curve.
bool ReplyStream::finishCurve(const Level& curve) {
  assert(curve.curveDepth + 1 == curvesOpen_);
  --curvesOpen_;
  std::vector<Point>& stage = curveStages_[curve.curveDepth];
  if (stage.empty()) return true;
  if (!hold(stage.size() * sizeof(Point))) return false;
  std::vector<Point>& points =
      std::get<FreeCurve>(shapeStages_[curve.shapeDepth].back()).controlPoints;
  points.assign(stage.begin(), stage.end());
  assert(points.capacity() == stage.size());
  stage.clear();
  return true;
}

template <typename T>
bool ReplyStream::roomForOne(std::vector<T>& v) {
  if (v.size() < v.capacity()) return true;
  // Twice the room, counted before it is taken; the old block goes once the elements moved.
  const size_t before = v.capacity() * sizeof(T);
  const size_t capacity = v.capacity() == 0 ? 4 : 2 * v.capacity();
  if (capacity > v.max_size() || !hold(capacity * sizeof(T))) return false;
  v.reserve(capacity);
  assert(v.capacity() == capacity);
  release(before);
  return true;
}

bool ReplyStream::hold(size_t bytes) {
  const size_t held = modelBytes_ + bytes;
  if (bytes > budget_.bytes || held > budget_.bytes ||
      parser_.storageBytes() > budget_.bytes - held)
    return false;
  modelBytes_ = held;
  // The parser's storage may take what the strokes leave.
  parser_.setStorageLimit(budget_.bytes - held);
  return true;
}

void ReplyStream::release(size_t bytes) {
  modelBytes_ -= bytes;
  parser_.setStorageLimit(budget_.bytes - modelBytes_);
}

}  // namespace zek
