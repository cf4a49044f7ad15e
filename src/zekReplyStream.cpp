#include "zekReplyStream.h"

#include <cassert>
#include <new>
#include <string_view>

#include "zekClientCom.h"

namespace zek {

namespace {

// What the heap gives a block beyond the asked size: about one pointer of bookkeeping.
constexpr size_t kBlockHeader = sizeof(void*);

// One element of a std::list on the heap: the value, its two links and the block's header.
template <typename T>
constexpr size_t listNodeBytes() {
  return sizeof(T) + 2 * sizeof(void*) + kBlockHeader;
}

size_t primBytes(int32_t kind) {
  size_t own = 0;
  switch (kind) {
    case kPrimLine:
      own = sizeof(PrimL);
      break;
    case kPrimCircle:
      own = sizeof(PrimC);
      break;
    case kPrimEllipse:
      own = sizeof(PrimE);
      break;
    default:
      own = sizeof(PrimF);
      break;
  }
  return own + kBlockHeader + listNodeBytes<PrimInfo*>();
}

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Shapes are found whatever the letter case of their name.
bool isShape(std::string_view name) {
  constexpr std::string_view kShape = "shape";
  if (name.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i)
    if (lowerAscii(name[i]) != kShape[i]) return false;
  return true;
}

}  // namespace

ReplyStream::ReplyStream(ClientCom& reader, const ReplyBudget& budget)
    : reader_(reader),
      budget_(budget),
      levels_{Level{Role::kOther, nullptr, nullptr}},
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
  const Level& parent = levels_.back();
  const std::string_view name = element.name;
  Level level{Role::kOther, nullptr, nullptr};
  if (isShape(name)) {
    // Its stroke takes its place now, before the strokes of the shapes inside it.
    if (!hold(listNodeBytes<StrokeInfo>())) return false;
    strokes.emplace_back();
    level = Level{Role::kShape, &strokes.back(), nullptr};
  } else if (parent.role == Role::kShape) {
    if (std::unique_ptr<PrimInfo> prim = ClientCom::newPrim(name)) {
      if (!hold(primBytes(prim->type))) return false;
      level = Level{Role::kPrim, nullptr, prim.get()};
      parent.stroke->lstPrims.push_back(prim.get());
      prim.release();  // the stroke owns it
    }
  } else if (parent.role == Role::kPrim && parent.prim->type == kPrimFreeCurve &&
             name == "bezier_curve") {
    level = Level{Role::kBezier, nullptr, parent.prim};
  }
  keepText = parent.role == Role::kPrim && ClientCom::textIsRead(parent.prim->type, name);
  levels_.push_back(level);
  return true;
}

// Reads a complete element into the primitive it belongs to, if any; the parser gives it back
// afterwards, so nothing of it is needed again. False past the budget.
bool ReplyStream::close(const tagrec& element) {
  // Only an element that a start tag left open had a level of its own.
  if (!element.noEndTag) levels_.pop_back();
  assert(!levels_.empty());
  const Level& parent = levels_.back();
  if (parent.role == Role::kPrim) {
    switch (parent.prim->type) {
      case kPrimLine:
        reader_.readLineChild(*static_cast<PrimL*>(parent.prim), element);
        break;
      case kPrimCircle:
        reader_.readCircleChild(*static_cast<PrimC*>(parent.prim), element);
        break;
      case kPrimEllipse:
        reader_.readEllipseChild(*static_cast<PrimE*>(parent.prim), element);
        break;
      default:
        break;  // a free curve reads the children of its bezier_curve elements
    }
  } else if (parent.role == Role::kBezier) {
    // Counted before it is read, and given back when it was no control point. Twice: drawing the
    // stroke copies its control points once more.
    constexpr size_t kPointBytes = 2 * listNodeBytes<Point>();
    if (!hold(kPointBytes)) return false;
    auto& curve = *static_cast<PrimF*>(parent.prim);
    const size_t before = curve.lstPoints.size();
    reader_.readBezierChild(curve, element);
    if (curve.lstPoints.size() == before) strokeBytes_ -= kPointBytes;
  }
  return true;
}

bool ReplyStream::hold(size_t bytes) {
  const size_t strokeBytes = strokeBytes_ + bytes;
  if (strokeBytes > budget_.bytes || parser_.storageBytes() > budget_.bytes - strokeBytes)
    return false;
  strokeBytes_ = strokeBytes;
  // The parser's storage may take what the strokes leave.
  parser_.setStorageLimit(budget_.bytes - strokeBytes);
  return true;
}

}  // namespace zek
