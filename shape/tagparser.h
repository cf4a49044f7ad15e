// A small, permissive, byte-driven XML parser for the sketch application's reply, read as it
// streams.
//
// The parser is fed bytes in pieces of any size and keeps all its state between them. It tells its
// element handlers (tagevents) of each element as it opens and closes, and decodes nothing (no
// entities, no encodings, no whitespace handling).
//
// Storage: the elements still open, their strings and lists live in the parser's own arena
// (tagarena.h), so a reply of many small elements costs a few bytes of bookkeeping per element
// instead of a heap block per string. Each closed element is given back once its handler has seen
// it: what the parser holds is bounded by what is open, however long the reply. Releasing the
// parser releases it all at once, however deep it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "tagarena.h"

struct tagrec;

// A run of T in the parser's arena. It grows at its end while its element is being read, and only
// through the parser; readers see a read-only sequence.
template <typename T>
struct tagrun {
  T* ptr = nullptr;
  uint32_t len = 0;
  uint32_t cap = 0;

  const T* begin() const { return ptr; }
  const T* end() const { return ptr + len; }
  size_t size() const { return len; }
  bool empty() const { return len == 0; }
  const T& operator[](size_t i) const { return ptr[i]; }
};

// A byte string of an element.
struct tagstr : tagrun<char> {
  operator std::string_view() const { return std::string_view(ptr, len); }
  std::string str() const { return std::string(ptr, len); }
};

inline bool operator==(const tagstr& a, std::string_view b) {
  return std::string_view(a) == b;
}
inline bool operator==(std::string_view a, const tagstr& b) {
  return a == std::string_view(b);
}
inline bool operator!=(const tagstr& a, std::string_view b) {
  return !(a == b);
}
inline bool operator!=(std::string_view a, const tagstr& b) {
  return !(a == b);
}
std::ostream& operator<<(std::ostream& out, const tagstr& s);

// One attribute as its reader sees it: its name and value stand next to each other in the arena
// (name, "=", value).
struct tagattr {
  const char* bytes;
  uint32_t nameSize;
  uint32_t valueSize;

  std::string_view name() const { return std::string_view(bytes, nameSize); }
  std::string_view value() const {
    return valueSize == 0 ? std::string_view() : std::string_view(bytes + nameSize + 1, valueSize);
  }
};

// The attributes of an element, in document order, duplicates kept. A tag's tokens are written
// one after the other behind its name, and each attribute keeps only where its token starts (four
// bytes, whatever it holds): a tag of millions of short attributes costs little more than its own
// text. Name and value are found when the attribute is read.
class tagattrs {
 public:
  class iterator {
   public:
    iterator(const tagattrs* attrs, size_t at) : attrs_(attrs), at_(at) {}
    tagattr operator*() const { return (*attrs_)[at_]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const iterator& other) const { return at_ != other.at_; }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const tagattrs* attrs_;
    size_t at_;
  };

  size_t size() const { return starts_.len > 0 ? starts_.len - 1 : 0; }
  bool empty() const { return size() == 0; }
  tagattr operator[](size_t i) const;
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

 private:
  friend class tagparser;
  // The tokens' bytes; starts_[i] is where attribute i begins in them, and the last entry where
  // the last one ends.
  const char* tokens_ = nullptr;
  tagrun<uint32_t> starts_;
};

// One element, open or just closed.
struct tagrec {
  // True when the element has no end tag of its own (empty-element tags, processing instructions,
  // declarations, CDATA sections, the document node); false once a start tag leaves it open.
  bool noEndTag = true;
  // Length of the parent's text when this element was opened; 0 for the document node.
  int32_t textPos = 0;
  // The element's name; an empty-element tag's name ends with "/". While a tag fed in pieces is
  // unfinished, it holds the tag's text collected so far.
  tagstr name;
  // All character data directly inside the element, in document order.
  tagstr text;
  tagattrs attributes;
  // In document order; only the one still open, if any, since each closed child is given back.
  tagrun<tagrec*> children;
  // Null for the document node.
  tagrec* parent = nullptr;
};

// Handlers of a parse that reads elements as they close, in the manner of expat's: plain
// functions with the caller's context.
struct tagevents {
  void* context = nullptr;
  // A start tag has left `element` open (its name and attributes are complete). `keepText` says
  // whether its character data is to be stored (false when not set). False stops the parse.
  bool (*opened)(void* context, const tagrec& element, bool& keepText) = nullptr;
  // `element` is complete: its end tag came, or it has none. Its children have been given back
  // already; it is given back after this. False stops the parse.
  bool (*closed)(void* context, const tagrec& element) = nullptr;
  // Whether the document node stores its own character data (the text outside every element).
  bool keepDocumentText = false;
};

class tagparser {
 public:
  // State numbers.
  enum : int32_t {
    kStart = 0,
    kStartTag = 1,
    kEndTag = 2,
    kText = 3,
    kError = 4,
    kAfterLt = 10,
    kAfterLtBang = 11,
    kAfterLtBangDash = 12,
    kComment = 20,
    kCommentDash = 21,
    kCommentDashDash = 22,
    kDeclaration = 30,
    kInstruction = 40,
    kInstructionQuestion = 41,
    kCdataOpening = 50,
    kCdata = 56,
    kCdataClose1 = 57,
    kCdataClose2 = 58,
  };

  // Why the parse entered its error state; sticky, like the state.
  enum class Error : int32_t {
    kNone = 0,
    kEmptyTag = 1,         // "<>"
    kEndTagMismatch = 2,   // an end tag that does not name the open element
    kCommentOpening = 3,   // "<!-" not followed by "-"
    kCdataOpening = 4,     // "<![" not followed by "CDATA["
    kOutOfStorage = 5,     // more than the storage limit, or more than the system gives
    kStoppedByReader = 6,  // an element handler stopped the parse
  };
  static const char* errorText(Error error);

  // Deeper than any drawing nests. What is kept per open element is reserved for this many at
  // once, so that a usual reply never moves it: each move leaves a hole in the host's heap, and a
  // host that runs the command again and again would grow.
  static constexpr size_t kUsualDepth = 64;

  // Tells `events` of every element and keeps only the open ones.
  explicit tagparser(const tagevents& events);
  ~tagparser();
  tagparser(const tagparser&) = delete;
  tagparser& operator=(const tagparser&) = delete;

  // The next bytes of the document, in order (0..255 each, no byte with a meaning of its own
  // beyond the markup's).
  void feed(const char* bytes, size_t size);

  int32_t state() const { return state_; }
  bool isError() const { return state_ == kError; }
  // At least one byte was fed, no markup is unfinished and every opened element has been closed.
  bool isComplete() const { return state_ == kText && current_ == document_; }
  // The error state was entered because the parse could not go on holding what it read: a run
  // longer than the arena holds, the storage limit reached, or a handler that stopped it.
  bool isExhausted() const {
    return error_ == Error::kOutOfStorage || error_ == Error::kStoppedByReader;
  }
  Error error() const { return error_; }
  // Where the document went wrong: the offset, from the first byte fed, of the byte that caused
  // the error (for storage refused, the first byte of the run that could not be held).
  uint64_t errorOffset() const { return errorOffset_; }

  // The document node (null until the first byte) and the innermost open element; the open
  // elements form one chain of parents between them.
  tagrec* document() const { return document_; }
  tagrec* current() const { return current_; }
  // The quote that opened a quoted section of the markup being read, or 0.
  int32_t quote() const { return quote_; }

  // What the parser's storage may take from the system; past it the parse is exhausted.
  void setStorageLimit(size_t bytes) { arena_.setLimit(bytes); }
  size_t storageBytes() const { return arena_.bytes(); }

 private:
  // What an open element needs when it closes.
  struct Open {
    tagarena::Mark mark;  // where the arena stood before the element was allocated
    bool keepText;
  };

  // One turn of the grammar for each construct: each takes the bytes it can from [p, end) and
  // returns where it stopped; a construct that fails enters the error state.
  const char* startDocument(const char* p);
  const char* text(const char* p, const char* end);
  const char* afterLt(const char* p);
  const char* afterLtBang(const char* p);
  const char* startTag(const char* p, const char* end);
  const char* endTag(const char* p, const char* end);
  const char* comment(const char* p, const char* end);
  const char* declaration(const char* p, const char* end);
  const char* instruction(const char* p, const char* end);
  const char* cdataOpening(const char* p);
  const char* cdata(const char* p, const char* end);

  // Enters the error state for `error` at the byte `at`; returns `at`.
  const char* fail(Error error, const char* at);
  // Appends markup bytes to current's name up to the first `last` outside quotes, tracking the
  // quotes; returns where that byte stands (`end` when it has not come), or null when the arena
  // refused the bytes.
  const char* collect(const char* p, const char* end, char last);
  // Makes room in `run` for `extra` more elements: the one place where runs grow.
  template <typename T>
  bool growRun(tagrun<T>& run, size_t extra) {
    if (extra <= size_t(run.cap) - run.len) return true;
    void* ptr = run.ptr;
    if (!arena_.grow(ptr, run.cap, run.len, extra, sizeof(T), alignof(T))) return false;
    run.ptr = static_cast<T*>(ptr);
    return true;
  }
  template <typename T>
  bool append(tagrun<T>& run, const T& value) {
    if (!growRun(run, 1)) return false;
    run.ptr[run.len++] = value;
    return true;
  }
  bool appendBytes(tagstr& run, const char* bytes, size_t size);
  bool appendText(const char* bytes, size_t size);
  Error openChild(int32_t childState);
  Error closeCurrent();
  void trackQuote(char c);
  Error endStartTag();
  Error splitName(tagrec& element);
  // The name is complete: the arena keeps its first `keep` bytes and nothing after them.
  void finishName(tagrec& element, uint32_t keep);

  int32_t state_ = kStart;
  Error error_ = Error::kNone;
  uint64_t errorOffset_ = 0;
  // The name collected inside an end tag; only as long as it may still match (one byte past the
  // open element's name is enough to know that it does not).
  std::string endTag_;
  int32_t quote_ = 0;
  // Letters of "CDATA[" matched after "<![".
  uint32_t literal_ = 0;
  tagrec* document_ = nullptr;
  tagrec* current_ = nullptr;
  // Bytes fed before the piece being read, and that piece's first byte: what error offsets count
  // from.
  uint64_t fed_ = 0;
  const char* piece_ = nullptr;

  tagarena arena_;
  tagevents events_;
  // Whether `current_` stores its character data.
  bool keepText_;
  // The elements opened and not yet closed, innermost last.
  std::vector<Open> open_;
};
