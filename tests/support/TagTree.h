// A whole document tree read with the streaming parser, for tests and fuzz targets: the parser
// gives each element back once it closes, so the tree keeps its own copy of every closed element,
// and shows the elements still open as the parser holds them now (an unfinished tag's name is the
// tag's text so far). Every element's text is kept, the document's own included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "tagparser.h"

// One attribute, read like the parser's (tagattr).
class TagAttribute {
 public:
  TagAttribute(std::string_view name, std::string_view value) : name_(name), value_(value) {}
  std::string_view name() const { return name_; }
  std::string_view value() const { return value_; }

 private:
  std::string name_;
  std::string value_;
};

// One element of the tree, with the fields of the parser's tagrec.
struct TagNode {
  bool noEndTag = true;
  int32_t textPos = 0;
  std::string name;
  std::string text;
  // In document order, duplicates kept.
  std::vector<TagAttribute> attributes;
  // In document order; the tree owns them.
  std::vector<const TagNode*> children;
};

class TagTree {
 public:
  TagTree();
  TagTree(const TagTree&) = delete;
  TagTree& operator=(const TagTree&) = delete;

  void feed(const char* bytes, size_t size);

  // The parser's, as tagparser says them.
  int32_t state() const { return parser_.state(); }
  bool isError() const { return parser_.isError(); }
  bool isComplete() const { return parser_.isComplete(); }
  bool isExhausted() const { return parser_.isExhausted(); }
  tagparser::Error error() const { return parser_.error(); }
  uint64_t errorOffset() const { return parser_.errorOffset(); }
  // The parser's own storage only: the tree's copies are not counted against it.
  void setStorageLimit(size_t bytes) { parser_.setStorageLimit(bytes); }
  size_t storageBytes() const { return parser_.storageBytes(); }
  const tagparser& parser() const { return parser_; }

  // The document node, null until the first byte. It and the open elements below it are made
  // anew when asked for after a feed: what it gave before is then gone.
  const TagNode* document() const;

 private:
  static bool opened(void* self, const tagrec& element, bool& keepText);
  static bool closed(void* self, const tagrec& element);
  static TagNode copy(const tagrec& element);

  // Every closed element; a deque, so that the children lists may point into it.
  std::deque<TagNode> closed_;
  // The closed children of the document and of each element a start tag left open, outermost
  // first.
  std::vector<std::vector<const TagNode*>> gathered_;
  // The document and the open elements as shown last, and whether a feed came since.
  mutable std::deque<TagNode> open_;
  mutable bool shown_ = false;
  tagparser parser_;
};
