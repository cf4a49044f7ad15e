// The reply parser: its grammar, one turn per construct, and the storage of the open elements.
#include "tagparser.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <new>
#include <ostream>
#include <type_traits>

#include "AsciiText.h"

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
enum ByteClass : unsigned char { kPlain, kQuote, kSeparator };

constexpr std::array<unsigned char, 256> byteClasses() {
  std::array<unsigned char, 256> classes{};
  classes['"'] = classes['\''] = kQuote;
  classes[' '] = classes['\t'] = classes['\r'] = classes['\n'] = kSeparator;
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

}  // namespace

std::ostream& operator<<(std::ostream& out, const tagstr& s) {
  return out << std::string_view(s);
}

tagattr tagattrs::operator[](size_t i) const {
  const char* token = tokens_ + starts_.ptr[i];
  const uint32_t size = starts_.ptr[i + 1] - starts_.ptr[i];
  // Without "=" the whole token is the name and the value is empty.
  const void* eq = std::memchr(token, '=', size);
  const uint32_t nameSize =
      eq != nullptr ? static_cast<uint32_t>(static_cast<const char*>(eq) - token) : size;
  return tagattr{token, nameSize, eq != nullptr ? size - nameSize - 1 : 0};
}

const char* tagparser::errorText(Error error) {
  switch (error) {
    case Error::kNone:
      return "no error";
    case Error::kEmptyTag:
      return "<> is no tag";
    case Error::kEndTagMismatch:
      return "end tag does not match the open element";
    case Error::kCommentOpening:
      return "<!- not followed by -";
    case Error::kCdataOpening:
      return "<![ not followed by CDATA[";
    case Error::kOutOfStorage:
      return "out of storage";
    case Error::kStoppedByReader:
      return "stopped by its reader";
  }
  return "unknown error";
}

tagparser::tagparser(const tagevents& events)
    : events_(events), keepText_(events.keepDocumentText) {
  open_.reserve(kUsualDepth);
}

tagparser::~tagparser() = default;

// The grammar: one switch on the state per turn. A turn takes one byte, or a run of bytes that
// cannot change the state (text up to "<", a tag's body up to its ">" outside quotes, a comment
// up to "-", CDATA up to "]"); a turn that returns `p` unmoved hands the same byte to the next
// state. The error state is final: every later byte is ignored.
void tagparser::feed(const char* bytes, size_t size) {
  const char* p = bytes;
  const char* const end = bytes + size;
  piece_ = bytes;
  while (p < end && state_ != kError) {
    switch (state_) {
      case kStart:
        p = startDocument(p);
        break;
      case kText:
        p = text(p, end);
        break;
      case kAfterLt:
        p = afterLt(p);
        break;
      case kStartTag:
        p = startTag(p, end);
        break;
      case kEndTag:
        p = endTag(p, end);
        break;
      case kAfterLtBang:
        p = afterLtBang(p);
        break;
      case kAfterLtBangDash:
        // "<!-" consumed.
        if (*p != '-') {
          p = fail(Error::kCommentOpening, p);
          break;
        }
        state_ = kComment;
        ++p;
        break;
      case kComment:
      case kCommentDash:
      case kCommentDashDash:
        p = comment(p, end);
        break;
      case kDeclaration:
        p = declaration(p, end);
        break;
      case kInstruction:
      case kInstructionQuestion:
        p = instruction(p, end);
        break;
      case kCdataOpening:
        p = cdataOpening(p);
        break;
      case kCdata:
      case kCdataClose1:
      case kCdataClose2:
        p = cdata(p, end);
        break;
      default:
        break;
    }
  }
  fed_ += size;
}

// Nothing fed yet: the first byte creates the document node and is then read as text.
const char* tagparser::startDocument(const char* p) {
  void* record = arena_.allocate(sizeof(tagrec), alignof(tagrec));
  if (record == nullptr) return fail(Error::kOutOfStorage, p);
  document_ = new (record) tagrec();
  current_ = document_;
  state_ = kText;
  return p;
}

// In the character data of current; most markup follows markup directly.
const char* tagparser::text(const char* p, const char* end) {
  if (*p != '<') {
    const char* lt = find(p, end, '<');
    if (!appendText(p, static_cast<size_t>(lt - p))) return fail(Error::kOutOfStorage, p);
    if (lt == end) return end;
    p = lt;
  }
  state_ = kAfterLt;
  return p + 1;
}

// "<" consumed.
const char* tagparser::afterLt(const char* p) {
  switch (*p) {
    case '/':
      endTag_.clear();
      state_ = kEndTag;
      return p + 1;
    case '>':
      return fail(Error::kEmptyTag, p);
    case '?':
      if (openChild(kInstruction) != Error::kNone || !append(current_->name, '?'))
        return fail(Error::kOutOfStorage, p);
      return p + 1;
    case '!':
      state_ = kAfterLtBang;
      return p + 1;
    default:
      // This byte is the tag's first.
      if (openChild(kStartTag) != Error::kNone) return fail(Error::kOutOfStorage, p);
      return p;
  }
}

// "<!" consumed.
const char* tagparser::afterLtBang(const char* p) {
  if (*p == '-') {
    state_ = kAfterLtBangDash;
    return p + 1;
  }
  if (*p == '[') {
    if (openChild(kCdataOpening) != Error::kNone) return fail(Error::kOutOfStorage, p);
    literal_ = 0;
    return p + 1;
  }
  // This byte is the declaration's first, after its "!".
  if (openChild(kDeclaration) != Error::kNone || !append(current_->name, '!'))
    return fail(Error::kOutOfStorage, p);
  return p;
}

// "<" consumed; the tag's text so far is in current's name.
const char* tagparser::startTag(const char* p, const char* end) {
  const char* gt = collect(p, end, '>');
  if (gt == nullptr) return fail(Error::kOutOfStorage, p);
  if (gt == end) return end;
  if (const Error error = endStartTag(); error != Error::kNone) return fail(error, gt);
  return gt + 1;
}

// "</" consumed; the name so far is in endTag_.
const char* tagparser::endTag(const char* p, const char* end) {
  const char* gt = find(p, end, '>');
  const size_t enough = size_t(current_->name.len) + 1;
  if (endTag_.size() < enough)
    endTag_.append(p, std::min(static_cast<size_t>(gt - p), enough - endTag_.size()));
  if (gt == end) return end;
  // The document node has no end tag: "</>" would otherwise match its empty name and leave
  // nothing open for the next byte.
  if (current_ == document_ || !zek::equalsIgnoringCase(endTag_, current_->name))
    return fail(Error::kEndTagMismatch, gt);
  if (const Error error = closeCurrent(); error != Error::kNone) return fail(error, gt);
  return gt + 1;
}

// "<!--" consumed; in kCommentDash one dash of a possible "-->" and in kCommentDashDash two.
// Comments store nothing.
const char* tagparser::comment(const char* p, const char* end) {
  if (state_ == kComment) {
    p = find(p, end, '-');
    if (p == end) return end;
    state_ = kCommentDash;
    return p + 1;
  }
  const char c = *p;
  if (state_ == kCommentDash)
    state_ = c == '-' ? kCommentDashDash : kComment;
  else  // only ">" ends the comment; a third dash may still begin "-->"
    state_ = c == '>' ? kText : c == '-' ? kCommentDash : kComment;
  return p + 1;
}

// "<!" consumed; the declaration so far is in current's name after its "!".
const char* tagparser::declaration(const char* p, const char* end) {
  const char* gt = collect(p, end, '>');
  if (gt == nullptr) return fail(Error::kOutOfStorage, p);
  if (gt == end) return end;
  finishName(*current_, current_->name.len);
  if (const Error error = closeCurrent(); error != Error::kNone) return fail(error, gt);
  return gt + 1;
}

// "<?" consumed; the instruction so far is in current's name after its "?". In
// kInstructionQuestion a "?" outside quotes has been consumed: ">" ends the instruction, anything
// else keeps the "?" and is read again as part of the instruction.
const char* tagparser::instruction(const char* p, const char* end) {
  if (state_ == kInstruction) {
    const char* question = collect(p, end, '?');
    if (question == nullptr) return fail(Error::kOutOfStorage, p);
    if (question == end) return end;
    state_ = kInstructionQuestion;
    return question + 1;
  }
  if (*p != '>') {
    if (!append(current_->name, '?')) return fail(Error::kOutOfStorage, p);
    state_ = kInstruction;
    return p;
  }
  if (const Error error = splitName(*current_); error != Error::kNone) return fail(error, p);
  if (const Error error = closeCurrent(); error != Error::kNone) return fail(error, p);
  return p + 1;
}

// "<![" and the first literal_ bytes of "CDATA[" consumed.
const char* tagparser::cdataOpening(const char* p) {
  static constexpr std::string_view kLiteral = "CDATA[";
  static constexpr std::string_view kCdataName = "!CDATA ";
  if (*p != kLiteral[literal_]) return fail(Error::kCdataOpening, p);
  if (++literal_ < kLiteral.size()) return p + 1;
  if (!appendBytes(current_->name, kCdataName.data(), kCdataName.size()))
    return fail(Error::kOutOfStorage, p);
  state_ = kCdata;
  return p + 1;
}

// "<![CDATA[" consumed; the content so far is in current's name after "!CDATA ". In kCdataClose1
// one "]" is pending and in kCdataClose2 two: only "]]>" ends the section, and a "]" that turns
// out to be content is added to it.
const char* tagparser::cdata(const char* p, const char* end) {
  switch (state_) {
    case kCdata: {
      const char* bracket = find(p, end, ']');
      if (!appendBytes(current_->name, p, static_cast<size_t>(bracket - p)))
        return fail(Error::kOutOfStorage, p);
      if (bracket == end) return end;
      state_ = kCdataClose1;
      return bracket + 1;
    }
    case kCdataClose1:
      if (*p == ']') {
        state_ = kCdataClose2;
        return p + 1;
      }
      // The byte is read again as content.
      if (!append(current_->name, ']')) return fail(Error::kOutOfStorage, p);
      state_ = kCdata;
      return p;
    default:
      if (*p == '>') {
        finishName(*current_, current_->name.len);
        if (const Error error = closeCurrent(); error != Error::kNone) return fail(error, p);
        return p + 1;
      }
      if (*p == ']') {  // "]]]": the first is content, two stay pending
        if (!append(current_->name, ']')) return fail(Error::kOutOfStorage, p);
        return p + 1;
      }
      if (!appendBytes(current_->name, "]]", 2)) return fail(Error::kOutOfStorage, p);
      state_ = kCdata;
      return p;
  }
}

const char* tagparser::fail(Error error, const char* at) {
  state_ = kError;
  error_ = error;
  errorOffset_ = fed_ + static_cast<uint64_t>(at - piece_);
  return at;
}

const char* tagparser::collect(const char* p, const char* end, char last) {
  const Stops& stops = last == '>' ? kTagStops : kInstructionStops;
  const char* stop = p;
  for (;;) {
    stop = quote_ != 0 ? find(stop, end, static_cast<char>(quote_)) : findStop(stop, end, stops);
    if (stop == end || (quote_ == 0 && *stop == last)) break;
    trackQuote(*stop++);
  }
  return appendBytes(current_->name, p, static_cast<size_t>(stop - p)) ? stop : nullptr;
}

bool tagparser::appendBytes(tagstr& run, const char* bytes, size_t size) {
  if (!growRun(run, size)) return false;
  if (size > 0) std::memcpy(run.ptr + run.len, bytes, size);
  run.len += static_cast<uint32_t>(size);
  return true;
}

bool tagparser::appendText(const char* bytes, size_t size) {
  return !keepText_ || appendBytes(current_->text, bytes, size);
}

tagparser::Error tagparser::openChild(int32_t childState) {
  quote_ = 0;
  endTag_.clear();
  state_ = childState;
  // The child's place in its parent's list is made before the child is allocated: a child given
  // back takes everything allocated after it, and the list is not the child's.
  tagrun<tagrec*>& siblings = current_->children;
  if (!growRun(siblings, 1)) return Error::kOutOfStorage;
  const tagarena::Mark mark = arena_.mark();
  void* record = arena_.allocate(sizeof(tagrec), alignof(tagrec));
  if (record == nullptr) return Error::kOutOfStorage;
  try {
    open_.push_back(Open{mark, false});
  } catch (const std::bad_alloc&) {
    return Error::kOutOfStorage;
  }
  tagrec* child = new (record) tagrec();
  child->textPos = static_cast<int32_t>(current_->text.len);
  child->parent = current_;
  siblings.ptr[siblings.len++] = child;
  current_ = child;
  keepText_ = false;
  // Nothing else is allocated until the tag ends, so the name may use all the chunk has left and
  // give back what it did not need when it is finished.
  void* name = nullptr;
  if (!arena_.claimRest(name, child->name.cap)) return Error::kOutOfStorage;
  child->name.ptr = static_cast<char*>(name);
  return Error::kNone;
}

// Makes the parent current again, tells the handlers and gives the element back.
tagparser::Error tagparser::closeCurrent() {
  state_ = kText;
  tagrec* const element = current_;
  current_ = element->parent;
  const bool goOn = events_.closed == nullptr || events_.closed(events_.context, *element);
  assert(!open_.empty() && current_->children.len > 0 &&
         current_->children.ptr[current_->children.len - 1] == element);
  --current_->children.len;
  arena_.release(open_.back().mark);
  open_.pop_back();
  keepText_ = open_.empty() ? events_.keepDocumentText : open_.back().keepText;
  return goOn ? Error::kNone : Error::kStoppedByReader;
}

inline void tagparser::trackQuote(char c) {
  const int32_t byte = byteOf(c);
  if (quote_ == 0) {
    if (c == '"' || c == '\'') quote_ = byte;
  } else if (byte == quote_) {
    quote_ = 0;
  }
}

// The ">" of a start tag consumed.
tagparser::Error tagparser::endStartTag() {
  if (const Error error = splitName(*current_); error != Error::kNone) return error;
  const tagstr& name = current_->name;
  if (name.len > 0 && name.ptr[name.len - 1] == '/') return closeCurrent();
  current_->noEndTag = false;
  state_ = kText;
  bool keepText = false;
  const bool goOn =
      events_.opened == nullptr || events_.opened(events_.context, *current_, keepText);
  open_.back().keepText = keepText_ = keepText;
  return goOn ? Error::kNone : Error::kStoppedByReader;
}

void tagparser::finishName(tagrec& element, uint32_t keep) {
  void* ptr = element.name.ptr;
  arena_.trim(ptr, element.name.cap, keep, 1);
}

// Cuts the tag text collected in the element's name into the name and attributes. The tokens are
// written back over the text they come from: quotes and separators are dropped and only the one
// "/" moves, so the writing never overtakes the reading. Each attribute keeps where its token
// starts.
tagparser::Error tagparser::splitName(tagrec& element) {
  // The attributes are allocated after the text, which keeps what it holds now and no more.
  finishName(element, element.name.len);
  char* const s = element.name.ptr;
  uint32_t n = element.name.len;
  const bool slash = n > 0 && s[n - 1] == '/';
  if (slash) --n;

  const char* r = s;  // the next byte to read
  const char* const e = s + n;
  char* w = s;         // where the next token byte goes
  char* start = s;     // where the token being read began
  bool named = false;  // the first token is the name
  uint32_t nameSize = 0;
  tagrun<uint32_t>& starts = element.attributes.starts_;
  // Ends the token [start, w): the first is the name, which gets the "/" back in the place of the
  // separator that ended it, and every later one an attribute.
  const auto endToken = [&]() -> bool {
    if (!named) {
      named = true;
      nameSize = static_cast<uint32_t>(w - start);
      if (slash) {
        *w++ = '/';
        ++nameSize;
      }
      return true;
    }
    // Like the name, the attributes take what the chunk has left, and give back the rest below.
    if (starts.ptr == nullptr) {
      void* ptr = nullptr;
      if (!arena_.claimRest(ptr, starts.cap, sizeof(uint32_t), alignof(uint32_t))) return false;
      starts.ptr = static_cast<uint32_t*>(ptr);
    }
    return append(starts, static_cast<uint32_t>(start - s));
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
        w += size;
        r = close < e ? close + 1 : e;
        break;
      }
      case kSeparator:
        if (w == start) {
          *w++ = c;  // an empty token takes a separator as its first byte
          break;
        }
        if (!endToken()) return Error::kOutOfStorage;
        start = w;
        break;
      default:
        // Names, "=" and unquoted values come in runs of plain bytes.
        *w++ = c;
        while (r < e && kByteClass[byteOf(*r)] == kPlain) *w++ = *r++;
        break;
    }
  }
  if (w > start && !endToken()) return Error::kOutOfStorage;

  // No token: the name keeps the whole collected text, untouched (nothing was written).
  if (!named) return Error::kNone;
  element.name.len = nameSize;
  if (starts.len > 0) {
    // Where the last attribute ends.
    if (!append(starts, static_cast<uint32_t>(w - s))) return Error::kOutOfStorage;
    element.attributes.tokens_ = s;
    void* ptr = starts.ptr;
    arena_.trim(ptr, starts.cap, starts.len, sizeof(uint32_t));
  }
  return Error::kNone;
}
