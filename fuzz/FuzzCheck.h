// What the fuzz targets share: a check that stops the run with a report, the pieces a reply is
// cut into, and the element tree (TagTree's) walked without recursion (a fuzzed reply nests as
// deep as it likes). FuzzSetup.cpp holds the set-up every target runs once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "AsciiText.h"
#include "TagTree.h"

// A broken invariant is a finding: libFuzzer saves the input that caused the abort.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

namespace fuzz {

// Piece sizes from 1 to 64 bytes, the same for the same seed.
inline size_t nextPiece(uint64_t& seed) {
  seed = seed * 6364136223846793005u + 1442695040888963407u;
  return static_cast<size_t>(seed >> 58) + 1;
}

// The input after its first byte, as bytes arriving on a socket in pieces of 1 to 64 that the
// first byte seeds: `take(bytes, size)` gets each piece and says how many bytes of it it took;
// a piece not taken whole ends the feeding.
template <typename Take>
void feedInPieces(const uint8_t* data, size_t size, Take take) {
  if (size == 0) return;
  uint64_t seed = data[0];
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  for (size_t left = size - 1; left > 0;) {
    const size_t piece = std::min(left, nextPiece(seed));
    const size_t taken = take(bytes, piece);
    if (taken < piece) return;
    bytes += piece;
    left -= piece;
  }
}

using zek::equalsIgnoringCase;

// Every element below `root`, each before its own descendants, siblings in document order.
inline std::vector<const TagNode*> preOrder(const TagNode* root) {
  std::vector<const TagNode*> order;
  if (root == nullptr) return order;
  std::vector<const TagNode*> pending;
  for (size_t i = root->children.size(); i-- > 0;) pending.push_back(root->children[i]);
  while (!pending.empty()) {
    const TagNode* e = pending.back();
    pending.pop_back();
    order.push_back(e);
    for (size_t i = e->children.size(); i-- > 0;) pending.push_back(e->children[i]);
  }
  return order;
}

// Two trees hold the same elements with the same fields.
inline bool sameTree(const TagNode* a, const TagNode* b) {
  if (a == nullptr || b == nullptr) return a == b;
  std::vector<std::pair<const TagNode*, const TagNode*>> pending{{a, b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x->noEndTag != y->noEndTag || x->textPos != y->textPos || x->name != y->name ||
        x->text != y->text || x->attributes.size() != y->attributes.size() ||
        x->children.size() != y->children.size())
      return false;
    for (size_t i = 0; i < x->attributes.size(); ++i)
      if (x->attributes[i].name() != y->attributes[i].name() ||
          x->attributes[i].value() != y->attributes[i].value())
        return false;
    for (size_t i = 0; i < x->children.size(); ++i)
      pending.emplace_back(x->children[i], y->children[i]);
  }
  return true;
}

}  // namespace fuzz
