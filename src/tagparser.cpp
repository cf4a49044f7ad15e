#include "tagparser.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <new>
#include <ostream>
#include <type_traits>

namespace {

// Elements live in the arena and are never destroyed one by one.
static_assert(std::is_trivially_destructible_v<tagrec>, "tagrec must need no destructor");
static_assert(std::is_trivially_destructible_v<tagattr>, "tagattr must need no destructor");

// The bytes that end a run of markup outside quotes: the quotes, and the byte that ends the markup
// (">" for tags and declarations, "?" for processing instructions).
using Stops = std::array<bool, 256>;

constexpr Stops stopsAt(char last) {
  Stops stops{};
  stops['"'] = stops['\''] = true;
  stops[static_cast<unsigned char>(last)] = true;
  return stops;
}
constexpr Stops kTagStops = stopsAt('>');
constexpr Stops kInstructionStops = stopsAt('?');

// How a byte of a tag's text is treated when the text is cut into tokens.
enum ByteClass : unsigned char { kPlain, kQuote, kSeparator, kEquals };

constexpr std::array<unsigned char, 256> byteClasses() {
  std::array<unsigned char, 256> classes{};
  classes['"'] = classes['\''] = kQuote;
  classes[' '] = classes['\t'] = classes['\r'] = classes['\n'] = kSeparator;
  classes['='] = kEquals;
  return classes;
}
constexpr std::array<unsigned char, 256> kByteClass = byteClasses();

unsigned char byteOf(char c) {
  return static_cast<unsigned char>(c);
}

// The first `c` in [p, end), or `end`.
const char* find(const char* p, const char* end, char c) {
  const void* hit = std::memchr(p, c, static_cast<size_t>(end - p));
  return hit != nullptr ? static_cast<const char*>(hit) : end;
}

const char* findStop(const char* p, const char* end, const Stops& stops) {
  while (p < end && !stops[byteOf(*p)]) ++p;
  return p;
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

}  // namespace

std::ostream& operator<<(std::ostream& out, const tagstr& s) {
  return out << std::string_view(s);
}

tagparser::tagparser()
    : state(kStart), quote(0), document(nullptr), current(nullptr), streaming_(false) {}

tagparser::tagparser(const tagevents& events)
    : state(kStart),
      quote(0),
      document(nullptr),
      current(nullptr),
      events_(events),
      streaming_(true),
      keepText_(false) {
  open_.reserve(kUsualDepth);
}

tagparser::~tagparser() = default;

int tagparser::putChar(int byte) {
  const char c = static_cast<char>(byte);
  return step(&c, &c + 1);
}

void tagparser::feed(const char* bytes, size_t size) {
  if (size > 0) step(bytes, bytes + size);
}

// The grammar: one switch on the state per turn. A turn takes one byte, or a run of bytes that
// cannot change the state (text up to "<", a tag's body up to its ">" outside quotes, a comment
// up to "-", CDATA up to "]"); a case that leaves `p` alone hands the same byte to the next state.
// Returns what putChar returns for the last byte taken.
int tagparser::step(const char* p, const char* const end) {
  while (p < end) {
    switch (state) {
      case kStart:
        // Nothing fed yet: the first byte creates the document node and is then read as text.
        if (!startDocument()) return exhaust();
        state = kText;
        break;

      case kText: {
        // In the character data of `current`; most markup follows markup directly.
        if (*p == '<') {
          ++p;
          state = kAfterLt;
          break;
        }
        const char* lt = find(p, end, '<');
        if (!appendText(p, static_cast<size_t>(lt - p))) return exhaust();
        p = lt;
        if (p < end) {
          ++p;
          state = kAfterLt;
        }
        break;
      }

      case kAfterLt:
        // "<" consumed.
        switch (*p) {
          case '/':
            ++p;
            endTag.clear();
            state = kEndTag;
            break;
          case '>':
            // "<>" is an error, but the only one whose byte itself still gives 0.
            state = kError;
            return 0;
          case '?':
            ++p;
            if (!openChild(kInstruction) || !append(current->name, '?')) return exhaust();
            break;
          case '!':
            ++p;
            state = kAfterLtBang;
            break;
          default:
            // This byte is the tag's first.
            if (!openChild(kStartTag)) return exhaust();
            break;
        }
        break;

      case kStartTag: {
        // "<" consumed; the tag's text so far is in current->name.
        p = collect(p, end, '>');
        if (p == nullptr) return exhaust();
        if (p < end) {
          ++p;
          if (!endStartTag()) return exhaust();
        }
        break;
      }

      case kEndTag: {
        // "</" consumed; the name so far is in endTag.
        const char* gt = find(p, end, '>');
        const size_t enough = size_t(current->name.len) + 1;
        if (endTag.size() < enough)
          endTag.append(p, std::min(static_cast<size_t>(gt - p), enough - endTag.size()));
        p = gt;
        if (p < end) {
          ++p;
          const int result = endEndTag();
          if (result != 0) return result;
        }
        break;
      }

      case kAfterLtBang:
        // "<!" consumed.
        if (*p == '-') {
          ++p;
          state = kAfterLtBangDash;
        } else if (*p == '[') {
          ++p;
          if (!openChild(kCdataC)) return exhaust();
        } else {
          // This byte is the declaration's first, after its "!".
          if (!openChild(kDeclaration) || !append(current->name, '!')) return exhaust();
        }
        break;

      case kAfterLtBangDash:
        // "<!-" consumed.
        if (*p++ != '-') {
          state = kError;
          return -1;
        }
        state = kComment;
        break;

      case kComment:
        // "<!--" consumed, no dash pending; comments store nothing.
        p = find(p, end, '-');
        if (p < end) {
          ++p;
          state = kCommentDash;
        }
        break;

      case kCommentDash:
        // One dash of a possible "-->" consumed.
        state = *p++ == '-' ? kCommentDashDash : kComment;
        break;

      case kCommentDashDash: {
        // "--" consumed: only ">" ends the comment.
        const char c = *p++;
        state = c == '>' ? kText : c == '-' ? kCommentDash : kComment;
        break;
      }

      case kDeclaration:
        // "<!" consumed; the declaration so far is in current->name after its "!".
        p = collect(p, end, '>');
        if (p == nullptr) return exhaust();
        if (p < end) {
          ++p;
          finishName(*current, current->name.len);
          if (!closeCurrent()) return exhaust();
        }
        break;

      case kInstruction:
        // "<?" consumed; the instruction so far is in current->name after its "?".
        p = collect(p, end, '?');
        if (p == nullptr) return exhaust();
        if (p < end) {
          ++p;
          state = kInstructionQuestion;
        }
        break;

      case kInstructionQuestion:
        // A "?" outside quotes consumed: ">" ends the instruction, anything else keeps the "?" and
        // is read again as part of the instruction.
        if (*p == '>') {
          ++p;
          if (!splitName(*current) || !closeCurrent()) return exhaust();
        } else {
          if (!append(current->name, '?')) return exhaust();
          state = kInstruction;
        }
        break;

      case kCdataC:
      case kCdataD:
      case kCdataA:
      case kCdataT:
      case kCdataA2:
        // "<![" and the letters of "CDATA" before this state's one consumed.
        if (*p++ != "CDATA"[state - kCdataC]) {
          state = kError;
          return -1;
        }
        ++state;
        break;

      case kCdataBracket: {
        // "<![CDATA" consumed.
        static constexpr std::string_view kCdataName = "!CDATA ";
        if (*p++ != '[') {
          state = kError;
          return -1;
        }
        if (!appendBytes(current->name, kCdataName.data(), kCdataName.size())) return exhaust();
        state = kCdata;
        break;
      }

      case kCdata: {
        // "<![CDATA[" consumed, no "]" pending; the content goes into current->name.
        const char* bracket = find(p, end, ']');
        if (!appendBytes(current->name, p, static_cast<size_t>(bracket - p))) return exhaust();
        p = bracket;
        if (p < end) {
          ++p;
          state = kCdataClose1;
        }
        break;
      }

      case kCdataClose1:
        // One "]" pending: a second one may end the section; any other byte makes it content and
        // is read again as content.
        if (*p == ']') {
          ++p;
          state = kCdataClose2;
        } else {
          if (!append(current->name, ']')) return exhaust();
          state = kCdata;
        }
        break;

      case kCdataClose2:
        // "]]" pending: ">" ends the section, a third "]" releases the first as content, and any
        // other byte makes both content and is read again as content.
        if (*p == '>') {
          ++p;
          finishName(*current, current->name.len);
          if (!closeCurrent()) return exhaust();
        } else if (*p == ']') {
          ++p;
          if (!append(current->name, ']')) return exhaust();
        } else {
          if (!appendBytes(current->name, "]]", 2)) return exhaust();
          state = kCdata;
        }
        break;

      case kError:
      default:
        // Final: every later byte is ignored.
        return -1;
    }
  }
  return 0;
}

int tagparser::exhaust() {
  state = kError;
  exhausted_ = true;
  return -1;
}

// Appends markup bytes to current->name up to the first `last` outside quotes, tracking the
// quotes; returns where that byte stands (`end` when it has not come), or null when the arena
// refused the bytes.
const char* tagparser::collect(const char* p, const char* end, char last) {
  const Stops& stops = last == '>' ? kTagStops : kInstructionStops;
  const char* stop = p;
  for (;;) {
    stop = quote != 0 ? find(stop, end, static_cast<char>(quote)) : findStop(stop, end, stops);
    if (stop == end || (quote == 0 && *stop == last)) break;
    trackQuote(*stop++);
  }
  return appendBytes(current->name, p, static_cast<size_t>(stop - p)) ? stop : nullptr;
}

bool tagparser::appendBytes(tagstr& run, const char* bytes, size_t size) {
  if (size > size_t(run.cap) - run.len) {
    void* ptr = run.ptr;
    if (!arena_.grow(ptr, run.cap, run.len, size, 1, 1)) return false;
    run.ptr = static_cast<char*>(ptr);
  }
  if (size > 0) std::memcpy(run.ptr + run.len, bytes, size);
  run.len += static_cast<uint32_t>(size);
  return true;
}

bool tagparser::appendText(const char* bytes, size_t size) {
  return !keepText_ || appendBytes(current->text, bytes, size);
}

bool tagparser::startDocument() {
  void* record = arena_.allocate(sizeof(tagrec), alignof(tagrec));
  if (record == nullptr) return false;
  document = new (record) tagrec();
  current = document;
  return true;
}

bool tagparser::openChild(int32_t childState) {
  quote = 0;
  endTag.clear();
  state = childState;
  // The child's place in its parent's list is made before the child is allocated: a child given
  // back takes everything allocated after it, and the list is not the child's.
  tagrun<tagrec*>& siblings = current->children;
  if (siblings.len == siblings.cap) {
    void* ptr = siblings.ptr;
    if (!arena_.grow(ptr, siblings.cap, siblings.len, 1, sizeof(tagrec*), alignof(tagrec*)))
      return false;
    siblings.ptr = static_cast<tagrec**>(ptr);
  }
  const tagarena::Mark mark = arena_.mark();
  void* record = arena_.allocate(sizeof(tagrec), alignof(tagrec));
  if (record == nullptr) return false;
  if (streaming_) {
    try {
      open_.push_back(Open{mark, false});
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  tagrec* child = new (record) tagrec();
  child->textPos = static_cast<int32_t>(current->text.len);
  child->parent = current;
  siblings.ptr[siblings.len++] = child;
  current = child;
  keepText_ = !streaming_;
  // Nothing else is allocated until the tag ends, so the name may use all the chunk has left and
  // give back what it did not need when it is finished.
  void* name = nullptr;
  if (!arena_.claimRest(name, child->name.cap)) return false;
  child->name.ptr = static_cast<char*>(name);
  return true;
}

// Makes the parent current again; with handlers, tells them and gives the element back. False
// when a handler stopped the parse.
bool tagparser::closeCurrent() {
  state = kText;
  tagrec* const element = current;
  current = element->parent;
  if (!streaming_) return true;
  const bool goOn = events_.closed == nullptr || events_.closed(events_.context, *element);
  assert(!open_.empty() && current->children.len > 0 &&
         current->children.ptr[current->children.len - 1] == element);
  --current->children.len;
  arena_.release(open_.back().mark);
  open_.pop_back();
  keepText_ = !open_.empty() && open_.back().keepText;
  return goOn;
}

inline void tagparser::trackQuote(char c) {
  const int32_t byte = byteOf(c);
  if (quote == 0) {
    if (c == '"' || c == '\'') quote = byte;
  } else if (byte == quote) {
    quote = 0;
  }
}

// The ">" of a start tag consumed.
bool tagparser::endStartTag() {
  if (!splitName(*current)) return false;
  const tagstr& name = current->name;
  if (name.len > 0 && name.ptr[name.len - 1] == '/') return closeCurrent();
  current->noEndTag = false;
  state = kText;
  if (!streaming_) return true;
  bool keepText = false;
  const bool goOn =
      events_.opened == nullptr || events_.opened(events_.context, *current, keepText);
  open_.back().keepText = keepText_ = keepText;
  return goOn;
}

// The ">" of an end tag consumed: what putChar returns for it.
int tagparser::endEndTag() {
  // The document node has no end tag: "</>" would otherwise match its empty name and leave
  // nothing open for the next byte.
  if (current == document || !equalsIgnoringCase(endTag, current->name)) {
    state = kError;
    return -1;
  }
  return closeCurrent() ? 0 : exhaust();
}

void tagparser::finishName(tagrec& element, uint32_t keep) {
  void* ptr = element.name.ptr;
  arena_.trim(ptr, element.name.cap, keep, 1);
}

// Cuts the tag text collected in the element's name into the name and attributes. The tokens are
// written back over the text they come from: quotes and separators are dropped and only the one
// "/" moves, so the writing never overtakes the reading. False when the attributes cannot be had.
bool tagparser::splitName(tagrec& element) {
  // The attributes are allocated after the text, which keeps what it holds now and no more.
  finishName(element, element.name.len);
  char* const s = element.name.ptr;
  uint32_t n = element.name.len;
  const bool slash = n > 0 && s[n - 1] == '/';
  if (slash) --n;

  const char* r = s;  // the next byte to read
  const char* const e = s + n;
  char* w = s;               // where the next token byte goes
  char* start = s;           // where the token being read began
  const char* eq = nullptr;  // the token's first "=", once written
  bool named = false;        // the first token is the name
  uint32_t nameSize = 0;
  // Ends the token [start, w): the first is the name, which gets the "/" back in the place of the
  // separator that ended it, and every later one an attribute.
  const auto endToken = [&]() -> bool {
    const auto size = static_cast<uint32_t>(w - start);
    if (!named) {
      named = true;
      nameSize = size;
      if (slash) {
        *w++ = '/';
        ++nameSize;
      }
      return true;
    }
    // Without "=" the whole token is the name and the value is empty.
    const uint32_t attrName = eq != nullptr ? static_cast<uint32_t>(eq - start) : size;
    const uint32_t valueSize = eq != nullptr ? size - attrName - 1 : 0;
    tagrun<tagattr>& attrs = element.attributes;
    // Like the name, the attributes take what the chunk has left, and give back the rest below.
    if (attrs.ptr == nullptr) {
      void* ptr = nullptr;
      if (!arena_.claimRest(ptr, attrs.cap, sizeof(tagattr), alignof(tagattr))) return false;
      attrs.ptr = static_cast<tagattr*>(ptr);
    }
    return append(attrs, tagattr{start, attrName, valueSize});
  };
  while (r < e) {
    const char c = *r++;
    switch (kByteClass[byteOf(c)]) {
      case kQuote: {
        // The quotes are dropped; what they enclose, up to the same quote or the end, belongs to
        // the token.
        const char* close = find(r, e, c);
        const auto size = static_cast<size_t>(close - r);
        std::memmove(w, r, size);
        if (eq == nullptr) eq = static_cast<const char*>(std::memchr(w, '=', size));
        w += size;
        r = close < e ? close + 1 : e;
        break;
      }
      case kSeparator:
        if (w == start) {
          *w++ = c;  // an empty token takes a separator as its first byte
          break;
        }
        if (!endToken()) return false;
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
        while (r < e && kByteClass[byteOf(*r)] == kPlain) *w++ = *r++;
        break;
    }
  }
  if (w > start && !endToken()) return false;

  // No token: the name keeps the whole collected text, untouched (nothing was written).
  if (!named) return true;
  element.name.len = nameSize;
  void* attrs = element.attributes.ptr;
  arena_.trim(attrs, element.attributes.cap, element.attributes.len, sizeof(tagattr));
  return true;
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
