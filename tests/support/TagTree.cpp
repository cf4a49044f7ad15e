// The tree built from the parser's element handlers, and the open elements read off the parser.
#include "TagTree.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <utility>

TagTree::TagTree()
    : gathered_(1), parser_(tagevents{this, &TagTree::opened, &TagTree::closed, true}) {}

void TagTree::feed(const char* bytes, size_t size) {
  shown_ = false;
  parser_.feed(bytes, size);
}

TagNode TagTree::copy(const tagrec& element) {
  TagNode node;
  node.noEndTag = element.noEndTag;
  node.textPos = element.textPos;
  node.name = element.name.str();
  node.text = element.text.str();
  node.attributes.reserve(element.attributes.size());
  for (const tagattr& at : element.attributes) node.attributes.emplace_back(at.name(), at.value());
  return node;
}

// The handlers run inside the parse: memory refused stops it, as it stops the session's reading,
// instead of leaving the parser halfway through a byte.
bool TagTree::opened(void* self, const tagrec&, bool& keepText) {
  keepText = true;
  try {
    static_cast<TagTree*>(self)->gathered_.emplace_back();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool TagTree::closed(void* self, const tagrec& element) {
  TagTree& tree = *static_cast<TagTree*>(self);
  try {
    TagNode& node = tree.closed_.emplace_back(copy(element));
    // Only an element that a start tag left open can have children.
    if (!element.noEndTag) {
      node.children = std::move(tree.gathered_.back());
      tree.gathered_.pop_back();
    }
    assert(!tree.gathered_.empty());
    tree.gathered_.back().push_back(&node);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

const TagNode* TagTree::document() const {
  if (parser_.document() == nullptr) return nullptr;
  if (shown_) return &open_.front();
  // The chain of open elements, the document first.
  std::vector<const tagrec*> chain;
  for (const tagrec* e = parser_.current(); e != nullptr; e = e->parent) chain.push_back(e);
  std::reverse(chain.begin(), chain.end());
  open_.clear();
  size_t level = 0;
  for (const tagrec* e : chain) {
    TagNode& node = open_.emplace_back(copy(*e));
    // The document and each element a start tag left open have their closed children; an
    // innermost element whose markup is still being read has none yet.
    if (e == parser_.document() || !e->noEndTag) node.children = gathered_[level++];
  }
  assert(level == gathered_.size());
  for (size_t i = 1; i < open_.size(); ++i) open_[i - 1].children.push_back(&open_[i]);
  shown_ = true;
  return &open_.front();
}
