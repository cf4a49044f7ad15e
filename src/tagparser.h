// A small, permissive, byte-driven XML tree parser for the sketch application's reply.
//
// The parser is fed one byte at a time and keeps all its state between bytes. It builds a tree of
// `tagrec` elements and decodes nothing (no entities, no encodings, no whitespace handling).
//
// Storage: every element, string and list of the tree lives in the parser's own arena, so a reply
// of many small elements costs a few bytes of bookkeeping per element instead of a heap block per
// string. The parser owns the whole tree; releasing the parser releases it at once, however deep it
// is. An element cannot outlive its parser and is never released on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

  tagparser();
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

  // Appends every element below `element` whose name equals `name` regardless of ASCII letter case,
  // each before its own descendants, siblings in document order. Returns the number appended.
  size_t findAll(const tagrec* element, std::string_view name, std::vector<tagrec*>& out) const;

  int32_t state;
  std::string endTag;
  int32_t quote;
  tagrec* document;
  tagrec* current;

 private:
  // Bump allocation in chunks; runs that end where the next allocation would start grow in place.
  class Arena {
   public:
    Arena() = default;
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    void* allocate(size_t bytes, size_t align);
    // Hands the rest of the current chunk to a new run of bytes, which trim later shortens.
    void claimRest(void*& ptr, uint32_t& cap);
    // Makes room for at least `extra` more elements after the run's `len` elements.
    void grow(void*& ptr, uint32_t& cap, uint32_t len, size_t extra, size_t elementSize,
              size_t align);
    // Gives the run's unused tail back when nothing was allocated after it.
    void trim(void* ptr, uint32_t& cap, uint32_t len, size_t elementSize);

   private:
    void newChunk();
    void* allocateLarge(size_t bytes);
    void releaseLarge(void* ptr);

    std::vector<std::unique_ptr<char[]>> chunks_;
    std::vector<std::unique_ptr<char[]>> large_;
    char* top_ = nullptr;
    char* limit_ = nullptr;
  };

  int step(char c);
  template <typename T>
  void append(tagrun<T>& run, const T& value) {
    if (run.len == run.cap) {
      void* ptr = run.ptr;
      arena_.grow(ptr, run.cap, run.len, 1, sizeof(T), alignof(T));
      run.ptr = static_cast<T*>(ptr);
    }
    run.ptr[run.len++] = value;
  }
  void appendBytes(tagstr& run, const char* bytes, size_t size);
  tagrec* newElement();
  void openChild(int32_t childState);
  void closeCurrent();
  void trackQuote(char c);
  void splitName(tagrec& element);
  void storeTokens(tagrec& element, uint32_t used);
  const char* readStartTag(const char* p, const char* end);
  const char* readWholeStartTag(const char* p, const char* end);
  void endStartTag();
  void leaveStartTag();
  int endEndTag();
  // The name is complete: the arena keeps its first `keep` bytes and nothing after them.
  void finishName(tagrec& element, uint32_t keep);

  Arena arena_;
  // A token of the tag being split: where it stands in the name's bytes, its length, and the
  // length of its part before the first "=" (its whole length when it has none).
  struct Token {
    uint32_t offset;
    uint32_t size;
    uint32_t nameSize;
  };
  // Kept between tags to reuse its capacity.
  std::vector<Token> tokens_;
};
