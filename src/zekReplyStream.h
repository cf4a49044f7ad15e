// A reply read as it streams: each shape element becomes its stroke while the bytes arrive, each
// child of a primitive is read into it as it closes and given back at once, and the parser holds
// only the elements still open. What the reply makes the plug-in hold is bounded by a budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tagparser.h"
#include "zekPrim.h"

namespace zek {

class ClientCom;

// What one reply may make the plug-in hold while it is read; past either bound the reply is
// refused as one too long to accept.
struct ReplyBudget {
  // Elements open at once. A drawing nests a handful deep; each open element holds a record in the
  // parser, many times the three bytes of "<a>".
  size_t openElements;
  // The parser's storage and the strokes read so far, in bytes; a control point counts twice, for
  // the copy that drawing its stroke makes.
  size_t bytes;
};

// As much again as the longest reply line taken: the strokes of any drawing that fits the line
// come to well under it (about 0.6 bytes a byte of reply).
constexpr ReplyBudget kReplyBudget{16384, size_t{256} << 20};

class ReplyStream {
 public:
  // `reader` reads the elements into primitives.
  ReplyStream(ClientCom& reader, const ReplyBudget& budget);
  ReplyStream(const ReplyStream&) = delete;
  ReplyStream& operator=(const ReplyStream&) = delete;

  // The next bytes of the reply, in order.
  void feed(const char* bytes, size_t size) { parser_.feed(bytes, size); }
  // Whether the reply parsed, and whether it was held within the budget (an exhausted parse).
  const tagparser& parser() const { return parser_; }
  // Everything held now against the budget.
  size_t heldBytes() const { return strokeBytes_ + parser_.storageBytes(); }

  // One stroke per shape element opened so far, in the order they opened (an outer shape before
  // the shapes inside it); complete once the parse is.
  StrokeList strokes;

 private:
  // What an open element is to the reading.
  enum class Role : uint8_t { kOther, kShape, kPrim, kBezier };
  struct Level {
    Role role;
    // The stroke of a shape; the primitive of a shape's child or of a free curve's bezier_curve.
    StrokeInfo* stroke;
    PrimInfo* prim;
  };

  static bool opened(void* self, const tagrec& element, bool& keepText);
  static bool closed(void* self, const tagrec& element);
  bool open(const tagrec& element, bool& keepText);
  bool close(const tagrec& element);
  // Counts `bytes` more held by the strokes; false past the budget.
  bool hold(size_t bytes);

  ClientCom& reader_;
  const ReplyBudget budget_;
  size_t strokeBytes_ = 0;
  // One level per open element, the document first.
  std::vector<Level> levels_;
  tagparser parser_;
};

}  // namespace zek
