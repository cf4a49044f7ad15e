// The reply parser fed one byte at a time, checked against itself fed whole and in pieces, each
// read into a whole tree (TagTree).
//
// Byte by byte: the error state is final, its error and offset never change once set, the offset
// is that of the byte that caused it, and complete and error never hold together. Whole and in
// pieces: feed takes runs of text and whole tags at once, so it must end in the same state with
// the same tree, the same error and the same offset as the byte loop, wherever the pieces split.
// findAll visits what a plain pre-order walk visits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "TagTree.h"
#include "TreeReader.h"
#include "tagparser.h"

namespace {

// The size of the parser's storage blocks.
constexpr uint64_t kArenaBlockBytes = tagarena::kChunkBytes;

void checkSameOutcome(const TagTree& a, const TagTree& b) {
  FUZZ_CHECK(a.state() == b.state());
  FUZZ_CHECK(a.isError() == b.isError());
  FUZZ_CHECK(a.isComplete() == b.isComplete());
  FUZZ_CHECK(a.error() == b.error() && a.errorOffset() == b.errorOffset());
  // After an error the bytes are ignored, and the half-read markup they ended in is no result.
  if (!a.isError()) FUZZ_CHECK(fuzz::sameTree(a.document(), b.document()));
}

void checkFindAll(const TagTree& p, std::string_view name) {
  std::vector<const TagNode*> found;
  const size_t count = treereader::findAll(p.document(), name, found);
  FUZZ_CHECK(count == found.size());
  size_t next = 0;
  for (const TagNode* e : fuzz::preOrder(p.document())) {
    if (!fuzz::equalsIgnoringCase(e->name, name)) continue;
    FUZZ_CHECK(next < found.size() && found[next] == e);
    ++next;
  }
  FUZZ_CHECK(next == found.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  uint64_t seed = size;
  for (size_t i = 0; i < size; ++i) seed = seed * 31 + data[i];

  // A quarter of the inputs are read inside an element whose name fills the parser's first storage
  // block up to a point that the input picks, so that what the input stores meets the end of a
  // block at any offset; inputs this short would otherwise never leave their first block. The
  // element is left open, since the parser gives a closed one back.
  static const std::string kFill = std::string(kArenaBlockBytes, 'p') + ">";
  const size_t fill = seed % 4 == 0 ? 1 + (seed >> 2) % kArenaBlockBytes : 0;
  TagTree byByte;
  TagTree whole;
  TagTree pieces;
  if (fill > 0) {
    for (TagTree* p : {&byByte, &whole, &pieces}) {
      p->feed("<", 1);
      p->feed(kFill.data() + kArenaBlockBytes - fill, fill + 1);
    }
  }

  // Bytes fed before the input: the fill's "<", its name and ">".
  const uint64_t before = fill > 0 ? fill + 2 : 0;
  for (size_t i = 0; i < size; ++i) {
    const bool wasError = byByte.isError();
    const tagparser::Error error = byByte.error();
    const uint64_t offset = byByte.errorOffset();
    byByte.feed(bytes + i, 1);
    if (wasError) {
      FUZZ_CHECK(byByte.isError() && byByte.error() == error && byByte.errorOffset() == offset);
    } else if (byByte.isError()) {
      FUZZ_CHECK(byByte.error() != tagparser::Error::kNone && byByte.errorOffset() == before + i);
    } else {
      FUZZ_CHECK(byByte.error() == tagparser::Error::kNone);
    }
    FUZZ_CHECK(!(byByte.isError() && byByte.isComplete()));
  }

  if (size == 0 && fill == 0) {
    FUZZ_CHECK(byByte.state() == tagparser::kStart && byByte.document() == nullptr);
    FUZZ_CHECK(!byByte.isError() && !byByte.isComplete());
  } else if (!byByte.isError()) {
    // The open elements form one chain from the innermost up to the document node.
    const tagparser& parser = byByte.parser();
    const tagrec* e = parser.current();
    while (e != nullptr && e != parser.document()) e = e->parent;
    FUZZ_CHECK(e == parser.document() && parser.document()->parent == nullptr);
    // Each element's text position lies within its parent's text.
    std::vector<const TagNode*> parents = fuzz::preOrder(byByte.document());
    parents.push_back(byByte.document());
    for (const TagNode* parent : parents)
      for (const TagNode* child : parent->children)
        FUZZ_CHECK(child->textPos >= 0 &&
                   static_cast<size_t>(child->textPos) <= parent->text.size());
  }

  whole.feed(bytes, size);
  checkSameOutcome(byByte, whole);

  for (size_t at = 0; at < size;) {
    const size_t piece = std::min(fuzz::nextPiece(seed), size - at);
    pieces.feed(bytes + at, piece);
    at += piece;
  }
  checkSameOutcome(byByte, pieces);

  // The name the reader looks for, and the last top-level element's own name (so that there are
  // matches whatever the input calls its elements).
  checkFindAll(byByte, "shape");
  if (byByte.document() != nullptr && !byByte.document()->children.empty())
    checkFindAll(byByte, byByte.document()->children[byByte.document()->children.size() - 1]->name);
  std::vector<const TagNode*> none;
  FUZZ_CHECK(treereader::findAll(nullptr, "shape", none) == 0 && none.empty());
  return 0;
}
