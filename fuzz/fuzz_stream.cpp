// A reply read as it streams (what the session does), against the same reply read whole into a
// tree (TagTree) and read from there (the plain reading): the two must agree.
//
// The first byte picks how the reply is cut into pieces and whether a small budget applies. With
// the client's own budget, the streamed reading accepts exactly what the tree reading accepts and
// gives the same strokes, field by field and bit by bit, in the same order. With a small budget
// the streamed reading may refuse a reply as too long, never holds more than the budget while it
// reads, and otherwise agrees as before.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>

#include "FuzzCheck.h"
#include "TagTree.h"
#include "TreeReader.h"
#include "tagparser.h"
#include "zekClientCom.h"

namespace {

using namespace zek;

// Eight open elements, and one storage chunk with a little room for strokes.
constexpr ReplyBudget kSmallBudget{8, tagarena::kChunkBytes + 4096};

bool same(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same(const Point& a, const Point& b) {
  return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z);
}

bool same(const Matrix4& a, const Matrix4& b) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!same(a.m[r][c], b.m[r][c])) return false;
  return true;
}

bool same(const Line& x, const Line& y) {
  return same(x.start, y.start) && same(x.end, y.end);
}

bool same(const Circle& x, const Circle& y) {
  return same(x.center, y.center) && same(x.radius, y.radius) && same(x.start, y.start) &&
         same(x.end, y.end) && x.isArc == y.isArc && same(x.posture, y.posture);
}

bool same(const Ellipse& x, const Ellipse& y) {
  return same(x.center, y.center) && same(x.majorRadius, y.majorRadius) &&
         same(x.minorRadius, y.minorRadius) && same(x.start, y.start) && same(x.end, y.end) &&
         x.isArc == y.isArc && same(x.posture, y.posture);
}

bool same(const FreeCurve& x, const FreeCurve& y) {
  if (x.isClosed != y.isClosed || x.controlPoints.size() != y.controlPoints.size()) return false;
  for (size_t i = 0; i < x.controlPoints.size(); ++i)
    if (!same(x.controlPoints[i], y.controlPoints[i])) return false;
  return true;
}

bool same(const Primitive& a, const Primitive& b) {
  if (a.index() != b.index()) return false;
  return std::visit([&b](const auto& x) { return same(x, std::get<std::decay_t<decltype(x)>>(b)); },
                    a);
}

bool same(const Strokes& a, const Strokes& b) {
  if (a.size() != b.size()) return false;
  for (size_t s = 0; s < a.size(); ++s) {
    const std::vector<Primitive>& x = a[s].primitives;
    const std::vector<Primitive>& y = b[s].primitives;
    if (x.size() != y.size()) return false;
    for (size_t p = 0; p < x.size(); ++p)
      if (!same(x[p], y[p])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const char* reply = reinterpret_cast<const char*>(data) + 1;
  const size_t length = size - 1;
  const bool small = (mode & 1) != 0;

  ClientCom read;
  TagTree tree;
  tree.feed(reply, length);
  const bool treeAccepted = treereader::readReply(read, tree);

  ClientCom streamed;
  streamed.budget = small ? kSmallBudget : kReplyBudget;
  ReplyStream stream(streamed.budget);
  // Mode 0 and 1: whole; otherwise in pieces from the seed.
  uint64_t seed = mode >> 1;
  for (size_t at = 0; at < length;) {
    const size_t piece = mode < 2 ? length : std::min(fuzz::nextPiece(seed), length - at);
    stream.feed(reply + at, piece);
    at += piece;
    FUZZ_CHECK(stream.heldBytes() <= streamed.budget.bytes);
  }
  const bool exhausted = stream.parser().isExhausted();
  const bool streamAccepted = streamed.takeReply(stream);

  if (exhausted) {
    FUZZ_CHECK(small && !streamAccepted && streamed.strokes.empty());
    return 0;
  }
  FUZZ_CHECK(streamAccepted == treeAccepted);
  FUZZ_CHECK(stream.parser().isError() == tree.isError());
  FUZZ_CHECK(stream.parser().isComplete() == tree.isComplete());
  FUZZ_CHECK(same(streamed.strokes, read.strokes));
  return 0;
}
