#include "tagparser.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>
#include <type_traits>

namespace {

// Elements live in the arena and are never destroyed one by one.
static_assert(std::is_trivially_destructible_v<tagrec>, "tagrec must need no destructor");
static_assert(std::is_trivially_destructible_v<tagattr>, "tagattr must need no destructor");

// Chunk size of the arena: large enough that the slack left at the end of a chunk is negligible,
// small enough not to matter for a tiny reply.
constexpr size_t kChunkBytes = 64 * 1024;
// Requests above this get a block of their own, so that a large run moving on does not strand a
// large part of a chunk.
constexpr size_t kLargeBytes = kChunkBytes / 4;
// First capacity of a run, in bytes.
constexpr size_t kFirstRunBytes = 32;
// textPos is a 32-bit signed integer, so no run may grow beyond what it can hold.
constexpr size_t kMaxRun = 0x7fffffff;

bool isSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

char* alignUp(char* p, size_t align) {
  auto bits = reinterpret_cast<uintptr_t>(p);
  return p + ((align - bits % align) % align);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const tagstr& s) {
  return out << std::string_view(s);
}

// ---- Arena ----------------------------------------------------------------------------------

tagparser::Arena::~Arena() = default;

void* tagparser::Arena::allocate(size_t bytes, size_t align) {
  if (bytes > kLargeBytes) return allocateLarge(bytes);
  char* p = top_ == nullptr ? nullptr : alignUp(top_, align);
  if (p == nullptr || bytes > static_cast<size_t>(limit_ - p)) {
    chunks_.emplace_back(new char[kChunkBytes]);
    top_ = chunks_.back().get();
    limit_ = top_ + kChunkBytes;
    p = top_;  // operator new aligns for every type the tree holds
  }
  top_ = p + bytes;
  return p;
}

void* tagparser::Arena::allocateLarge(size_t bytes) {
  large_.emplace_back(new char[bytes]);
  return large_.back().get();
}

void tagparser::Arena::releaseLarge(void* ptr) {
  for (size_t i = large_.size(); i-- > 0;) {
    if (large_[i].get() == ptr) {
      large_[i].swap(large_.back());
      large_.pop_back();
      return;
    }
  }
}

void tagparser::Arena::grow(void*& ptr, uint32_t& cap, uint32_t len, size_t elementSize,
                            size_t align) {
  if (size_t(len) + 1 > kMaxRun) throw std::length_error("tagparser: element too large");
  char* old = static_cast<char*>(ptr);
  const size_t oldBytes = size_t(cap) * elementSize;
  const size_t doubled = std::max<size_t>(cap, kFirstRunBytes / elementSize);

  // Nothing was allocated after the run: extend it where it stands.
  if (old != nullptr && old + oldBytes == top_) {
    const size_t room = static_cast<size_t>(limit_ - top_) / elementSize;
    const size_t extra = std::min({room, doubled, kMaxRun - cap});
    if (extra > 0) {
      top_ += extra * elementSize;
      cap += static_cast<uint32_t>(extra);
      return;
    }
  }

  const size_t newCap = std::min(size_t(cap) + doubled, kMaxRun);
  void* moved = allocate(newCap * elementSize, align);
  if (len > 0) std::memcpy(moved, old, size_t(len) * elementSize);
  // A run that outgrew the chunks has a block of its own, which nothing else needs any more.
  if (old != nullptr && oldBytes > kLargeBytes) releaseLarge(old);
  ptr = moved;
  cap = static_cast<uint32_t>(newCap);
}

void tagparser::Arena::trim(void* ptr, uint32_t& cap, uint32_t len, size_t elementSize) {
  char* p = static_cast<char*>(ptr);
  if (p != nullptr && p + size_t(cap) * elementSize == top_) {
    top_ = p + size_t(len) * elementSize;
    cap = len;
  }
}

// ---- Parser ---------------------------------------------------------------------------------

tagparser::tagparser() : state(kStart), quote(0), document(nullptr), current(nullptr) {}

tagparser::~tagparser() = default;

int tagparser::putChar(int byte) {
  return step(static_cast<char>(byte));
}

void tagparser::feed(const char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) step(bytes[i]);
}

tagrec* tagparser::newElement() {
  return new (arena_.allocate(sizeof(tagrec), alignof(tagrec))) tagrec();
}

void tagparser::openChild(int32_t childState) {
  quote = 0;
  endTag.clear();
  state = childState;
  tagrec* child = newElement();
  child->textPos = static_cast<int32_t>(current->text.len);
  child->parent = current;
  append(current->children, child);
  current = child;
}

void tagparser::closeCurrent() {
  state = kText;
  current = current->parent;
}

void tagparser::trackQuote(char c) {
  const int32_t byte = static_cast<unsigned char>(c);
  if (quote == 0) {
    if (c == '"' || c == '\'') quote = byte;
  } else if (byte == quote) {
    quote = 0;
  }
}

void tagparser::finishName(tagrec& element, uint32_t keep) {
  void* ptr = element.name.ptr;
  arena_.trim(ptr, element.name.cap, keep, 1);
}

// Cuts the tag text collected in the element's name into the name and attributes. The tokens are
// written back over the text they come from: quotes and separators are dropped and only the one
// "/" moves, so the writing never overtakes the reading.
void tagparser::splitName(tagrec& element) {
  char* s = element.name.ptr;
  uint32_t n = element.name.len;
  const bool slash = n > 0 && s[n - 1] == '/';
  if (slash) --n;

  tokens_.clear();
  uint32_t w = 0;      // where the next token byte goes
  uint32_t start = 0;  // where the token being read began
  char q = 0;          // the open quote, or 0
  // The first token gets the "/" back, in the place of the separator that ended it or, when the
  // text held one token only, in the place the "/" had.
  auto endToken = [&]() {
    tokens_.emplace_back(start, w - start);
    if (slash && tokens_.size() == 1) {
      s[w++] = '/';
      ++tokens_[0].second;
    }
    start = w;
  };
  for (uint32_t r = 0; r < n; ++r) {
    const char c = s[r];
    if (q != 0) {
      if (c == q)
        q = 0;
      else
        s[w++] = c;
    } else if (c == '"' || c == '\'') {
      q = c;
    } else if (isSeparator(c) && w > start) {
      endToken();
    } else {
      // An empty token takes a separator as its first byte.
      s[w++] = c;
    }
  }
  if (w > start) endToken();

  // No token: the name keeps the whole collected text, untouched (nothing was written).
  if (tokens_.empty()) {
    finishName(element, element.name.len);
    return;
  }
  element.name.len = tokens_[0].second;
  finishName(element, w);

  const size_t count = tokens_.size() - 1;
  if (count == 0) return;
  auto* attrs = static_cast<tagattr*>(arena_.allocate(count * sizeof(tagattr), alignof(tagattr)));
  for (size_t i = 0; i < count; ++i) {
    const auto [offset, size] = tokens_[i + 1];
    const char* bytes = s + offset;
    const void* eq = std::memchr(bytes, '=', size);
    const uint32_t nameSize =
        eq == nullptr ? size : static_cast<uint32_t>(static_cast<const char*>(eq) - bytes);
    const uint32_t valueSize = eq == nullptr ? 0 : size - nameSize - 1;
    attrs[i] = tagattr{bytes, nameSize, valueSize};
  }
  element.attributes.ptr = attrs;
  element.attributes.len = static_cast<uint32_t>(count);
  element.attributes.cap = static_cast<uint32_t>(count);
}

int tagparser::step(char c) {
  for (;;) {
    switch (state) {
      case kStart:
        // Nothing fed yet: the first byte creates the document node and is then read as text.
        document = newElement();
        current = document;
        state = kText;
        continue;

      case kText:
        // In the character data of `current`.
        if (c == '<')
          state = kAfterLt;
        else
          append(current->text, c);
        return 0;

      case kAfterLt:
        // "<" consumed.
        switch (c) {
          case '/':
            endTag.clear();
            state = kEndTag;
            return 0;
          case '>':
            // "<>" is an error, but the only one whose byte itself still gives 0.
            state = kError;
            return 0;
          case '?':
            openChild(kInstruction);
            append(current->name, '?');
            return 0;
          case '!':
            state = kAfterLtBang;
            return 0;
          default:
            openChild(kStartTag);
            continue;
        }

      case kStartTag:
        // "<" consumed; the tag's text so far is in current->name.
        if (quote == 0 && c == '>') {
          splitName(*current);
          const tagstr& name = current->name;
          if (name.len > 0 && name.ptr[name.len - 1] == '/') {
            closeCurrent();
          } else {
            current->noEndTag = false;
            state = kText;
          }
          return 0;
        }
        trackQuote(c);
        append(current->name, c);
        return 0;

      case kEndTag:
        // "</" consumed; the name so far is in endTag.
        if (c != '>') {
          endTag.push_back(c);
          return 0;
        }
        // The document node has no end tag: "</>" would otherwise match its empty name and leave
        // nothing open for the next byte.
        if (current == document || !equalsIgnoringCase(endTag, current->name)) {
          state = kError;
          return -1;
        }
        closeCurrent();
        return 0;

      case kAfterLtBang:
        // "<!" consumed.
        if (c == '-') {
          state = kAfterLtBangDash;
          return 0;
        }
        if (c == '[') {
          openChild(kCdataC);
          return 0;
        }
        openChild(kDeclaration);
        append(current->name, '!');
        continue;

      case kAfterLtBangDash:
        // "<!-" consumed.
        if (c == '-') {
          state = kComment;
          return 0;
        }
        state = kError;
        return -1;

      case kComment:
        // "<!--" consumed, no dash pending; comments store nothing.
        if (c == '-') state = kCommentDash;
        return 0;

      case kCommentDash:
        // One dash of a possible "-->" consumed.
        state = c == '-' ? kCommentDashDash : kComment;
        return 0;

      case kCommentDashDash:
        // "--" consumed: only ">" ends the comment.
        if (c == '>')
          state = kText;
        else if (c == '-')
          state = kCommentDash;
        else
          state = kComment;
        return 0;

      case kDeclaration:
        // "<!" consumed; the declaration so far is in current->name after its "!".
        if (quote == 0 && c == '>') {
          finishName(*current, current->name.len);
          closeCurrent();
          return 0;
        }
        trackQuote(c);
        append(current->name, c);
        return 0;

      case kInstruction:
        // "<?" consumed; the instruction so far is in current->name after its "?".
        if (quote == 0 && c == '?') {
          state = kInstructionQuestion;
          return 0;
        }
        trackQuote(c);
        append(current->name, c);
        return 0;

      case kInstructionQuestion:
        // A "?" outside quotes consumed: ">" ends the instruction, anything else keeps the "?".
        if (c == '>') {
          splitName(*current);
          closeCurrent();
          return 0;
        }
        append(current->name, '?');
        state = kInstruction;
        continue;

      case kCdataC:
      case kCdataD:
      case kCdataA:
      case kCdataT:
      case kCdataA2:
        // "<![" and the letters of "CDATA" before this state's one consumed.
        if (c == "CDATA"[state - kCdataC]) {
          ++state;
          return 0;
        }
        state = kError;
        return -1;

      case kCdataBracket:
        // "<![CDATA" consumed.
        if (c == '[') {
          for (char k : std::string_view("!CDATA ")) append(current->name, k);
          state = kCdata;
          return 0;
        }
        state = kError;
        return -1;

      case kCdata:
        // "<![CDATA[" consumed, no "]" pending; the content goes into current->name.
        if (c == ']')
          state = kCdataClose1;
        else
          append(current->name, c);
        return 0;

      case kCdataClose1:
        // One "]" pending.
        if (c == ']') {
          state = kCdataClose2;
          return 0;
        }
        append(current->name, ']');
        append(current->name, c);
        state = kCdata;
        return 0;

      case kCdataClose2:
        // "]]" pending: ">" ends the section, a third "]" releases the first as content.
        if (c == '>') {
          finishName(*current, current->name.len);
          closeCurrent();
        } else if (c == ']') {
          append(current->name, ']');
        } else {
          append(current->name, ']');
          append(current->name, ']');
          append(current->name, c);
          state = kCdata;
        }
        return 0;

      case kError:
      default:
        // Final: every later byte is ignored.
        return -1;
    }
  }
}

size_t tagparser::findAll(const tagrec* element, std::string_view name,
                          std::vector<tagrec*>& out) const {
  const size_t before = out.size();
  if (element == nullptr) return 0;
  // An explicit stack instead of recursion: a reply may nest elements arbitrarily deep. Children
  // go on in reverse so that the first is taken first.
  std::vector<tagrec*> pending(element->children.begin(), element->children.end());
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    tagrec* e = pending.back();
    pending.pop_back();
    if (equalsIgnoringCase(e->name, name)) out.push_back(e);
    for (size_t i = e->children.size(); i-- > 0;) pending.push_back(e->children.ptr[i]);
  }
  return out.size() - before;
}
