#include "tagparser.h"

#include <algorithm>
#include <array>
#include <cstdint>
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

// How a byte of a tag's text is treated when the text is cut into tokens.
// ">" only ends a tag that is read straight from the input; collected text holds none outside
// quotes.
enum ByteClass : unsigned char { kPlain, kQuote, kSeparator, kEquals, kGreater };

constexpr std::array<unsigned char, 256> byteClasses() {
  std::array<unsigned char, 256> classes{};
  classes['"'] = classes['\''] = kQuote;
  classes[' '] = classes['\t'] = classes['\r'] = classes['\n'] = kSeparator;
  classes['='] = kEquals;
  classes['>'] = kGreater;
  return classes;
}
constexpr std::array<unsigned char, 256> kByteClass = byteClasses();

// The bytes that end a run of ordinary start-tag bytes outside quotes.
constexpr std::array<bool, 256> tagMarkup() {
  std::array<bool, 256> markup{};
  markup['"'] = markup['\''] = markup['>'] = true;
  return markup;
}
constexpr std::array<bool, 256> kTagMarkup = tagMarkup();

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

void tagparser::Arena::newChunk() {
  chunks_.emplace_back(new char[kChunkBytes]);
  top_ = chunks_.back().get();  // operator new aligns for every type the tree holds
  limit_ = top_ + kChunkBytes;
}

void* tagparser::Arena::allocate(size_t bytes, size_t align) {
  if (bytes > kLargeBytes) return allocateLarge(bytes);
  char* p = top_ == nullptr ? nullptr : alignUp(top_, align);
  if (p == nullptr || bytes > static_cast<size_t>(limit_ - p)) {
    newChunk();
    p = top_;
  }
  top_ = p + bytes;
  return p;
}

void tagparser::Arena::claimRest(void*& ptr, uint32_t& cap) {
  if (top_ == nullptr || static_cast<size_t>(limit_ - top_) < kFirstRunBytes) newChunk();
  ptr = top_;
  cap = static_cast<uint32_t>(limit_ - top_);
  top_ = limit_;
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

void tagparser::Arena::grow(void*& ptr, uint32_t& cap, uint32_t len, size_t extra,
                            size_t elementSize, size_t align) {
  if (extra > kMaxRun - len) throw std::length_error("tagparser: element too large");
  char* old = static_cast<char*>(ptr);
  const size_t oldBytes = size_t(cap) * elementSize;
  const size_t needed = size_t(len) + extra;  // more than cap: the caller checked
  const size_t doubled = std::max<size_t>(cap, kFirstRunBytes / elementSize);

  // Nothing was allocated after the run: extend it where it stands.
  if (old != nullptr && old + oldBytes == top_) {
    const size_t room = static_cast<size_t>(limit_ - top_) / elementSize;
    if (room >= needed - cap) {
      const size_t added = std::min({room, std::max(doubled, needed - cap), kMaxRun - cap});
      top_ += added * elementSize;
      cap += static_cast<uint32_t>(added);
      return;
    }
  }

  const size_t newCap = std::min(std::max(needed, size_t(cap) + doubled), kMaxRun);
  if (newCap > SIZE_MAX / elementSize) throw std::bad_alloc();  // a 32-bit size_t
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

// Byte by byte as putChar, except that the common markup is taken in runs: character data up to
// the next "<", a whole start tag, an end tag's name. Everything else goes through step.
void tagparser::feed(const char* bytes, size_t size) {
  const char* p = bytes;
  const char* const end = bytes + size;
  while (p < end) {
    switch (state) {
      case kText: {
        if (*p == '<') {  // most markup follows markup directly
          state = kAfterLt;
          ++p;
          break;
        }
        // Character data runs up to the next "<".
        const void* lt = std::memchr(p, '<', static_cast<size_t>(end - p));
        const char* stop = lt != nullptr ? static_cast<const char*>(lt) : end;
        appendBytes(current->text, p, static_cast<size_t>(stop - p));
        p = stop;
        if (p < end) {
          state = kAfterLt;
          ++p;
        }
        break;
      }
      case kAfterLt:
        if (*p == '/') {
          endTag.clear();
          state = kEndTag;
          ++p;
        } else if (*p == '>' || *p == '?' || *p == '!') {
          step(*p++);
        } else {
          openChild(kStartTag);
          // A tag that ends within these bytes is cut into tokens as it is read; any other is
          // collected byte by byte in the start-tag state, from this byte on.
          if (const char* after = readWholeStartTag(p, end)) {
            p = after;
            leaveStartTag();
          }
        }
        break;
      case kStartTag:
        p = readStartTag(p, end);
        break;
      case kEndTag: {
        // The end tag's name runs up to ">".
        const void* gt = std::memchr(p, '>', static_cast<size_t>(end - p));
        const char* stop = gt != nullptr ? static_cast<const char*>(gt) : end;
        endTag.append(p, static_cast<size_t>(stop - p));
        p = stop;
        if (p < end) {
          ++p;
          endEndTag();
        }
        break;
      }
      default:
        step(*p++);
        break;
    }
  }
}

// Takes start-tag bytes up to and including the ">" that ends the tag outside quotes, or up to
// `end`; returns where it stopped.
const char* tagparser::readStartTag(const char* p, const char* end) {
  const char* const run = p;
  char q = static_cast<char>(quote);
  while (p < end) {
    if (q != 0) {
      const void* close = std::memchr(p, q, static_cast<size_t>(end - p));
      if (close == nullptr) {
        p = end;
        break;
      }
      p = static_cast<const char*>(close) + 1;
      q = 0;
      continue;
    }
    while (p < end && !kTagMarkup[static_cast<unsigned char>(*p)]) ++p;
    if (p == end || *p == '>') break;
    q = *p++;
  }
  appendBytes(current->name, run, static_cast<size_t>(p - run));
  quote = static_cast<unsigned char>(q);
  if (p < end) {
    ++p;
    endStartTag();
  }
  return p;
}

void tagparser::endStartTag() {
  splitName(*current);
  leaveStartTag();
}

// The tag is cut into name and attributes: an empty-element tag closes its element at once, any
// other start tag leaves it open.
void tagparser::leaveStartTag() {
  const tagstr& name = current->name;
  if (name.len > 0 && name.ptr[name.len - 1] == '/') {
    closeCurrent();
  } else {
    current->noEndTag = false;
    state = kText;
  }
}

int tagparser::endEndTag() {
  // The document node has no end tag: "</>" would otherwise match its empty name and leave
  // nothing open for the next byte.
  if (current == document || !equalsIgnoringCase(endTag, current->name)) {
    state = kError;
    return -1;
  }
  closeCurrent();
  return 0;
}

void tagparser::appendBytes(tagstr& run, const char* bytes, size_t size) {
  if (size > size_t(run.cap) - run.len) {
    void* ptr = run.ptr;
    arena_.grow(ptr, run.cap, run.len, size, 1, 1);
    run.ptr = static_cast<char*>(ptr);
  }
  if (size > 0) std::memcpy(run.ptr + run.len, bytes, size);
  run.len += static_cast<uint32_t>(size);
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
  // Nothing else is allocated until the tag ends, so the name may use all the chunk has left and
  // give back what it did not need when it is finished.
  void* name = nullptr;
  arena_.claimRest(name, child->name.cap);
  child->name.ptr = static_cast<char*>(name);
}

void tagparser::closeCurrent() {
  state = kText;
  current = current->parent;
}

inline void tagparser::trackQuote(char c) {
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
  char* const s = element.name.ptr;
  uint32_t n = element.name.len;
  const bool slash = n > 0 && s[n - 1] == '/';
  if (slash) --n;

  tokens_.clear();
  const char* r = s;  // the next byte to read
  const char* const e = s + n;
  char* w = s;               // where the next token byte goes
  char* start = s;           // where the token being read began
  const char* eq = nullptr;  // the token's first "=", once written
  auto endToken = [this, s](const char* first, const char* last, const char* equals) {
    const auto at = [s](const char* p) { return static_cast<uint32_t>(p - s); };
    const uint32_t size = at(last) - at(first);
    tokens_.push_back(Token{at(first), size, equals != nullptr ? at(equals) - at(first) : size});
  };
  while (r < e) {
    const char c = *r++;
    switch (kByteClass[static_cast<unsigned char>(c)]) {
      case kQuote: {
        // The quotes are dropped; what they enclose, up to the same quote or the end, belongs to
        // the token.
        const void* close = std::memchr(r, c, static_cast<size_t>(e - r));
        const char* stop = close != nullptr ? static_cast<const char*>(close) : e;
        const size_t size = static_cast<size_t>(stop - r);
        std::memmove(w, r, size);
        if (eq == nullptr) eq = static_cast<const char*>(std::memchr(w, '=', size));
        w += size;
        r = close != nullptr ? stop + 1 : e;
        break;
      }
      case kSeparator:
        if (w == start) {
          *w++ = c;  // an empty token takes a separator as its first byte
          break;
        }
        endToken(start, w, eq);
        // The first token gets the "/" back, in the place of the separator that ended it.
        if (slash && tokens_.size() == 1) {
          *w++ = '/';
          ++tokens_[0].size;
        }
        start = w;
        eq = nullptr;
        break;
      case kEquals:
        if (eq == nullptr) eq = w;
        *w++ = c;
        break;
      default:
        // Names and unquoted values come in runs of plain bytes.
        *w++ = c;
        while (r < e && kByteClass[static_cast<unsigned char>(*r)] == kPlain) *w++ = *r++;
        break;
    }
  }
  if (w > start) {
    endToken(start, w, eq);
    // A last and only token gets the "/" back in the place it had.
    if (slash && tokens_.size() == 1) {
      *w++ = '/';
      ++tokens_[0].size;
    }
  }

  // No token: the name keeps the whole collected text, untouched (nothing was written).
  if (tokens_.empty()) {
    finishName(element, element.name.len);
    return;
  }
  storeTokens(element, static_cast<uint32_t>(w - s));
}

// The first token becomes the name, every further one an attribute; the name's bytes end after
// the first `used` bytes, which hold every token.
void tagparser::storeTokens(tagrec& element, uint32_t used) {
  char* const s = element.name.ptr;
  element.name.len = tokens_[0].size;
  finishName(element, used);

  const size_t count = tokens_.size() - 1;
  if (count == 0) return;
  if (count > SIZE_MAX / sizeof(tagattr)) throw std::bad_alloc();  // a 32-bit size_t
  auto* attrs = static_cast<tagattr*>(arena_.allocate(count * sizeof(tagattr), alignof(tagattr)));
  for (size_t i = 0; i < count; ++i) {
    const Token& t = tokens_[i + 1];
    // Without "=" the whole token is the name and the value is empty.
    const uint32_t valueSize = t.nameSize == t.size ? 0 : t.size - t.nameSize - 1;
    attrs[i] = tagattr{s + t.offset, t.nameSize, valueSize};
  }
  element.attributes.ptr = attrs;
  element.attributes.len = static_cast<uint32_t>(count);
  element.attributes.cap = static_cast<uint32_t>(count);
}

// The same cut as splitName, made while reading a start tag from `p` (the byte after "<") when
// the whole tag lies within the bytes at hand, so its text is never collected: returns the byte
// after the tag's ">", or null (nothing kept) when the tag does not end within the bytes or within
// the room its name has. As the "/" that may end the text is only known at the ">", one byte is
// kept free after the first token to take it.
const char* tagparser::readWholeStartTag(const char* p, const char* end) {
  tagrec& element = *current;
  char* const s = element.name.ptr;
  // Each byte read writes at most one, and the kept byte one more: reading no further than this
  // never writes beyond the name's room.
  if (element.name.cap < 2) return nullptr;
  const char* const stop = p + std::min<size_t>(static_cast<size_t>(end - p), element.name.cap - 1);

  tokens_.clear();
  const char* r = p;
  char* w = s;
  char* start = s;
  const char* eq = nullptr;
  char* kept = nullptr;  // the byte after the first token
  const auto endToken = [this, s](const char* first, const char* last, const char* equals) {
    const auto at = [s](const char* q) { return static_cast<uint32_t>(q - s); };
    const uint32_t size = at(last) - at(first);
    tokens_.push_back(Token{at(first), size, equals != nullptr ? at(equals) - at(first) : size});
  };
  for (bool ended = false; !ended;) {
    if (r == stop) return nullptr;
    const char c = *r++;
    switch (kByteClass[static_cast<unsigned char>(c)]) {
      case kGreater:
        ended = true;
        break;
      case kQuote: {
        const void* close = std::memchr(r, c, static_cast<size_t>(stop - r));
        if (close == nullptr) return nullptr;
        const size_t size = static_cast<size_t>(static_cast<const char*>(close) - r);
        std::memcpy(w, r, size);
        if (eq == nullptr) eq = static_cast<const char*>(std::memchr(w, '=', size));
        w += size;
        r = static_cast<const char*>(close) + 1;
        break;
      }
      case kSeparator:
        if (w == start) {
          *w++ = c;
          break;
        }
        endToken(start, w, eq);
        if (tokens_.size() == 1) kept = w++;
        start = w;
        eq = nullptr;
        break;
      case kEquals:
        if (eq == nullptr) eq = w;
        *w++ = c;
        break;
      default:
        *w++ = c;
        while (r < stop && kByteClass[static_cast<unsigned char>(*r)] == kPlain) *w++ = *r++;
        break;
    }
  }
  // r is past the ">". A "/" just before it was read outside quotes, as the last byte written.
  const bool slash = r - 1 > p && r[-2] == '/';
  if (slash) --w;
  if (w > start) endToken(start, w, eq);
  if (tokens_.empty()) {
    // No token: the name is the tag's whole text.
    const size_t size = static_cast<size_t>(r - 1 - p);
    std::memcpy(s, p, size);
    element.name.len = static_cast<uint32_t>(size);
    finishName(element, element.name.len);
    return r;
  }
  if (slash) {
    if (kept != nullptr)
      *kept = '/';
    else
      *w++ = '/';  // the first token is the last
    ++tokens_[0].size;
  }
  storeTokens(element, static_cast<uint32_t>(w - s));
  return r;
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
          endStartTag();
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
        return endEndTag();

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
  // An explicit stack of the children still to visit at each open level, instead of recursion:
  // a reply may nest elements arbitrarily deep.
  struct Level {
    tagrec* const* next;
    tagrec* const* end;
  };
  std::vector<Level> levels{{element->children.begin(), element->children.end()}};
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.end) {
      levels.pop_back();
      continue;
    }
    tagrec* e = *level.next++;
    if (equalsIgnoringCase(e->name, name)) out.push_back(e);
    if (!e->children.empty()) levels.push_back({e->children.begin(), e->children.end()});
  }
  return out.size() - before;
}
