// A reply read as it streams: each shape element becomes its stroke while the bytes arrive, each
// child of a primitive is read into it as it closes and given back at once, and the parser holds
// only the elements still open. What the reply makes the plug-in hold is bounded by a budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tagparser.h"
#include "zekStroke.h"

namespace zek {

// What one reply may make the plug-in hold while it is read; past either bound the reply is
// refused as one too long to accept.
struct ReplyBudget {
  // Elements open at once. A drawing nests a handful deep; each open element holds a record in the
  // parser, many times the three bytes of "<a>".
  size_t openElements;
  // The parser's storage and the strokes read so far, in bytes, exactly as the containers hold
  // them (what they asked of the allocator, not its own bookkeeping). The few dozen bytes kept for
  // each open element are bounded by openElements instead.
  size_t bytes;
};

// As much again as the longest reply line taken: the strokes of any drawing that fits the line
// come to well under it (about half a byte a byte of reply).
constexpr ReplyBudget kReplyBudget{16384, size_t{256} << 20};

class ReplyStream {
 public:
  explicit ReplyStream(const ReplyBudget& budget);
  ReplyStream(const ReplyStream&) = delete;
  ReplyStream& operator=(const ReplyStream&) = delete;

  // The next bytes of the reply, in order.
  void feed(const char* bytes, size_t size) { parser_.feed(bytes, size); }
  // Whether the reply parsed, and whether it was held within the budget (an exhausted parse).
  const tagparser& parser() const { return parser_; }
  // Everything held now against the budget.
  size_t heldBytes() const { return modelBytes_ + parser_.storageBytes(); }

  // One stroke per shape element opened so far, in the order they opened (an outer shape before
  // the shapes inside it); complete once the parse is.
  const Strokes& strokes() const { return strokes_; }
  Strokes takeStrokes() { return std::move(strokes_); }

 private:
  // What an open element is to the reading.
  enum class Role : uint8_t { kOther, kShape, kPrimitive, kControlPoints };
  struct Level {
    Role role;
    // A shape's stroke, in strokes_.
    uint32_t stroke;
    // The primitives of the shape this element is or lies in directly, in shapeStages_; a
    // primitive is the last of them while it is open.
    uint32_t shapeDepth;
    // The control points of the free curve this element is or lies in directly, in curveStages_.
    uint32_t curveDepth;
  };

  static bool opened(void* self, const tagrec& element, bool& keepText);
  static bool closed(void* self, const tagrec& element);
  bool open(const tagrec& element, bool& keepText);
  bool close(const tagrec& element);
  bool finishShape(const Level& shape);
  bool finishCurve(const Level& curve);
  // Makes room for one more element in `v`, counting what it holds; false past the budget.
  template <typename T>
  bool roomForOne(std::vector<T>& v);
  // Counts `bytes` more held; false past the budget.
  bool hold(size_t bytes);
  void release(size_t bytes);

  const ReplyBudget budget_;
  // Bytes held by the strokes and the stages.
  size_t modelBytes_ = 0;
  Strokes strokes_;
  // The primitives of each shape open, outermost first, moved into its stroke when it closes, and
  // the control points of each free curve open, likewise: a stroke and a curve take one block of
  // exactly their size. The stages are kept from one shape to the next.
  std::vector<std::vector<Primitive>> shapeStages_;
  std::vector<std::vector<Point>> curveStages_;
  uint32_t shapesOpen_ = 0;
  uint32_t curvesOpen_ = 0;
  // One level per open element, the document first.
  std::vector<Level> levels_;
  tagparser parser_;
};

}  // namespace zek
