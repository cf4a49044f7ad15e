// A small, permissive, byte-driven XML tree parser for the sketch application's reply.
//
// The parser is fed bytes in pieces of any size and keeps all its state between them. It builds a
// tree of `tagrec` elements and decodes nothing (no entities, no encodings, no whitespace
// handling).
//
// Storage: every element, string and list of the tree lives in the parser's own arena
// (tagarena.h), so a reply of many small elements costs a few bytes of bookkeeping per element
// instead of a heap block per string. The parser owns the whole tree; releasing the parser
// releases it at once, however deep it is.
//
// Two ways to use it: built whole (the tree stays until the parser goes), or with element handlers
// (tagevents), told of each element as it opens and closes; then the tree holds only the open
// elements, and each closed one is given back once its handler has seen it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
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

// A byte string of the tree.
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

// One attribute: its name and value stand next to each other in the arena (name, "=", value).
struct tagattr {
  const char* bytes;
  uint32_t nameSize;
  uint32_t valueSize;

  std::string_view name() const { return std::string_view(bytes, nameSize); }
  std::string_view value() const {
    return valueSize == 0 ? std::string_view() : std::string_view(bytes + nameSize + 1, valueSize);
  }
};

// One element of the tree.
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
  // In document order, duplicates kept.
  tagrun<tagattr> attributes;
  // In document order.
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
    kCdataC = 50,
    kCdataD = 51,
    kCdataA = 52,
    kCdataT = 53,
    kCdataA2 = 54,
    kCdataBracket = 55,
    kCdata = 56,
    kCdataClose1 = 57,
    kCdataClose2 = 58,
  };

  // Deeper than any drawing nests. What is kept per open element is reserved for this many at
  // once, so that a usual reply never moves it: each move leaves a hole in the host's heap, and a
  // host that runs the command again and again would grow.
  static constexpr size_t kUsualDepth = 64;

  // Builds the whole tree.
  tagparser();
  // Tells `events` of every element and keeps only the open ones.
  explicit tagparser(const tagevents& events);
  ~tagparser();
  tagparser(const tagparser&) = delete;
  tagparser& operator=(const tagparser&) = delete;

  // Processes one byte (0..255). Returns -1 for a byte that arrives in the error state or causes an
  // error, except the ">" of "<>" which enters the error state with 0; 0 otherwise.
  int putChar(int byte);
  // The same as putChar on every byte in order.
  void feed(const char* bytes, size_t size);

  bool isError() const { return state == kError; }
  // At least one byte was fed, no markup is unfinished and every opened element has been closed.
  bool isComplete() const { return state == kText && current == document; }
  // The error state was entered because the parse could not go on holding what it read: a run
  // longer than the arena holds, the storage limit reached, or a handler that stopped it.
  bool isExhausted() const { return exhausted_; }

  // What the tree's storage may take from the system; past it the parse is exhausted.
  void setStorageLimit(size_t bytes) { arena_.setLimit(bytes); }
  size_t storageBytes() const { return arena_.bytes(); }

  // Appends every element below `element` whose name equals `name` regardless of ASCII letter case,
  // each before its own descendants, siblings in document order. Returns the number appended.
  size_t findAll(const tagrec* element, std::string_view name, std::vector<tagrec*>& out) const;

  int32_t state;
  // The name collected inside an end tag; only as long as it may still match (one byte past the
  // open element's name is enough to know that it does not).
  std::string endTag;
  int32_t quote;
  tagrec* document;
  tagrec* current;

 private:
  // What an open element needs when it closes, with element handlers.
  struct Open {
    tagarena::Mark mark;  // where the arena stood before the element was allocated
    bool keepText;
  };

  int step(const char* p, const char* end);
  int exhaust();
  const char* collect(const char* p, const char* end, char last);
  template <typename T>
  bool append(tagrun<T>& run, const T& value) {
    if (run.len == run.cap) {
      void* ptr = run.ptr;
      if (!arena_.grow(ptr, run.cap, run.len, 1, sizeof(T), alignof(T))) return false;
      run.ptr = static_cast<T*>(ptr);
    }
    run.ptr[run.len++] = value;
    return true;
  }
  bool appendBytes(tagstr& run, const char* bytes, size_t size);
  bool appendText(const char* bytes, size_t size);
  bool startDocument();
  bool openChild(int32_t childState);
  bool closeCurrent();
  void trackQuote(char c);
  bool endStartTag();
  int endEndTag();
  bool splitName(tagrec& element);
  // The name is complete: the arena keeps its first `keep` bytes and nothing after them.
  void finishName(tagrec& element, uint32_t keep);

  tagarena arena_;
  tagevents events_;
  bool streaming_;
  bool exhausted_ = false;
  // Whether `current` stores its character data.
  bool keepText_ = true;
  // The elements opened and not yet closed, innermost last (with handlers only).
  std::vector<Open> open_;
};
