// The request's grammar, one step at a time; lines are found with memchr within their step.
#include "HttpRequestReader.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "AsciiText.h"

namespace dravpad {
namespace {

// A chunk's size line: the size in hex and an extension or two, which nobody sends at length.
constexpr size_t kMaxChunkLine = 256;
// Sixteen hex digits hold any size; the body limit refuses far smaller ones.
constexpr size_t kMaxSizeDigits = 16;
// Enough for any method, short of a line of letters.
constexpr size_t kMaxMethod = 16;

// RFC 9110's token characters, of which methods and header names are made.
bool isTokenChar(unsigned char c) {
  return std::isalnum(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!isTokenChar(c)) return false;
  return true;
}

// A header value may hold any byte but the controls (a tab aside).
bool isFieldValue(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// Header values are trimmed of spaces and tabs only: a CR or LF in one is refused, not trimmed.
std::string_view trimmedBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

using zek::equalsIgnoringCase;

}  // namespace

size_t HttpRequestReader::feed(const char* bytes, size_t size) {
  const char* at = bytes;
  const char* const end = bytes + size;
  while (state_ == State::kMore && at < end) {
    switch (step_) {
      case Step::kRequestLine:
        if (!takeLine(at, end, 0, Error::kHeadTooLarge, "head")) break;
        // Blank lines before a request are skipped, as a server should; they count as head.
        if (!line_.empty()) requestLine();
        break;
      case Step::kHeaderLine:
        if (!takeLine(at, end, 0, Error::kHeadTooLarge, "head")) break;
        if (line_.empty())
          endOfHead();
        else
          headerLine();
        break;
      case Step::kBody:
      case Step::kChunkData: {
        const size_t n = static_cast<size_t>(
            std::min<unsigned long long>(left_, static_cast<unsigned long long>(end - at)));
        body_.append(at, n);
        at += n;
        left_ -= n;
        if (left_ > 0) break;
        if (step_ == Step::kBody)
          finish();
        else
          step_ = Step::kChunkEnd;
        break;
      }
      case Step::kChunkSize:
        if (!takeLine(at, end, kMaxChunkLine, Error::kBadChunk, "chunk size")) break;
        chunkSize();
        break;
      case Step::kChunkEnd:
        if (!takeLine(at, end, 0, Error::kBadChunk, "chunk")) break;
        step_ = Step::kChunkSize;
        break;
      case Step::kTrailer:
        if (!takeLine(at, end, 0, Error::kHeadTooLarge, "head")) break;
        if (line_.empty()) {
          finish();
        } else if (++headerLines_ > limits_.headerLines) {
          refuse(Error::kTooManyHeaderLines,
                 "more than " + std::to_string(limits_.headerLines) + " header lines");
        } else if (!isFieldValue(line_)) {
          refuse(Error::kBadHeaderLine, "a bad trailer line");
        } else {
          line_.clear();  // trailers are not handed on
        }
        break;
      case Step::kDone:
        return static_cast<size_t>(at - bytes);
    }
  }
  return static_cast<size_t>(at - bytes);
}

const char* HttpRequestReader::errorText(Error error) {
  switch (error) {
    case Error::kNone:
      return "no error";
    case Error::kBadRequestLine:
      return "a bad request line";
    case Error::kVersionNotServed:
      return "only HTTP/1.0 and 1.1 are served";
    case Error::kBareLineFeed:
      return "a line that does not end with CR LF";
    case Error::kHeadTooLarge:
      return "the request head is too large";
    case Error::kTooManyHeaderLines:
      return "too many header lines";
    case Error::kBadHeaderLine:
      return "a bad header line";
    case Error::kRepeatedHeader:
      return "a header that may come once came twice";
    case Error::kBadContentLength:
      return "a bad Content-Length";
    case Error::kUnknownCoding:
      return "bodies are read as they are or in chunks, nothing else";
    case Error::kUnknownExpectation:
      return "only 100-continue is expected";
    case Error::kAmbiguousFraming:
      return "a body framed two ways";
    case Error::kBadChunk:
      return "a bad chunk size line";
    case Error::kBodyTooLarge:
      return "the body is too large";
  }
  return "unknown error";
}

int HttpRequestReader::statusOf(Error error) {
  switch (error) {
    case Error::kNone:
      return 0;
    case Error::kVersionNotServed:
      return 505;  // HTTP Version Not Supported
    case Error::kHeadTooLarge:
    case Error::kTooManyHeaderLines:
      return 431;  // Request Header Fields Too Large
    case Error::kUnknownCoding:
      return 501;  // Not Implemented
    case Error::kUnknownExpectation:
      return 417;  // Expectation Failed
    case Error::kBodyTooLarge:
      return 413;  // Payload Too Large
    case Error::kBadRequestLine:
    case Error::kBareLineFeed:
    case Error::kBadHeaderLine:
    case Error::kRepeatedHeader:
    case Error::kBadContentLength:
    case Error::kAmbiguousFraming:
    case Error::kBadChunk:
      return 400;  // Bad Request
  }
  return 400;
}

bool HttpRequestReader::headRead() const {
  return state_ != State::kRefused && step_ != Step::kRequestLine && step_ != Step::kHeaderLine;
}

std::string_view HttpRequestReader::method() const {
  const std::string_view head = head_;
  return head.substr(0, head.find(' '));
}

std::string_view HttpRequestReader::target() const {
  const std::string_view head = head_;
  const size_t from = head.find(' ') + 1;
  return head.substr(from, head.find(' ', from) - from);
}

std::string_view HttpRequestReader::header(std::string_view name) const {
  // head_ holds the lines as "Name: value" with the value trimmed; the first line is the
  // request line.
  const std::string_view head = head_;
  for (size_t at = head.find("\r\n"); at != std::string_view::npos;) {
    const size_t start = at + 2, end = head.find("\r\n", start);
    if (end == std::string_view::npos || end == start) break;
    const std::string_view line = head.substr(start, end - start);
    const size_t colon = line.find(':');
    if (equalsIgnoringCase(line.substr(0, colon), name)) return line.substr(colon + 2);
    at = end;
  }
  return {};
}

bool HttpRequestReader::awaitsContinue() const {
  return expectContinue_ && state_ == State::kMore && body_.empty() && line_.empty() &&
         (step_ == Step::kBody || step_ == Step::kChunkSize);
}

// Appends to line_ up to the next line feed; true once the line is whole (without its CR LF),
// false while more is to come or when refused. A line of the head counts against the head's
// bytes; any other may hold at most `limit` bytes before its line end.
bool HttpRequestReader::takeLine(const char*& at, const char* end, size_t limit, Error tooLong,
                                 const char* what) {
  const char* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
  const size_t n = static_cast<size_t>((feed ? feed + 1 : end) - at);
  const bool headLine =
      step_ == Step::kRequestLine || step_ == Step::kHeaderLine || step_ == Step::kTrailer;
  if (headLine ? n > limits_.headBytes - headBytes_ : line_.size() + n > limit + 2) {
    if (headLine)
      return refuse(tooLong, "the request head is larger than " +
                                 std::to_string(limits_.headBytes) + " bytes");
    return refuse(tooLong, std::string("a bad ") + what + " line");
  }
  line_.append(at, n);
  at += n;
  if (headLine) headBytes_ += n;
  if (!feed) return false;
  // Every line ends with CR LF; a bare line feed is how requests are smuggled past a reader that
  // frames them otherwise.
  if (line_.size() < 2 || line_[line_.size() - 2] != '\r')
    return refuse(Error::kBareLineFeed,
                  std::string("a ") + what + " line that does not end with CR LF");
  line_.resize(line_.size() - 2);
  return true;
}

bool HttpRequestReader::requestLine() {
  const std::string_view line = line_;
  const size_t methodEnd = line.find(' ');
  const size_t targetEnd =
      methodEnd == std::string_view::npos ? methodEnd : line.find(' ', methodEnd + 1);
  if (targetEnd == std::string_view::npos) return refuse(Error::kBadRequestLine);
  const std::string_view method = line.substr(0, methodEnd);
  const std::string_view target = line.substr(methodEnd + 1, targetEnd - methodEnd - 1);
  const std::string_view version = line.substr(targetEnd + 1);
  bool targetGood = !target.empty();
  for (unsigned char c : target) targetGood = targetGood && c > 0x20 && c < 0x7f;
  if (method.size() > kMaxMethod || !isToken(method) || !targetGood)
    return refuse(Error::kBadRequestLine);
  if (version == "HTTP/1.1") {
    http11_ = true;
  } else if (version != "HTTP/1.0") {
    const bool looksHttp = version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
                           std::isdigit(static_cast<unsigned char>(version[5])) &&
                           version[6] == '.' &&
                           std::isdigit(static_cast<unsigned char>(version[7]));
    return refuse(looksHttp ? Error::kVersionNotServed : Error::kBadRequestLine);
  }
  head_.assign(line_).append("\r\n");
  line_.clear();
  step_ = Step::kHeaderLine;
  return true;
}

bool HttpRequestReader::headerLine() {
  if (++headerLines_ > limits_.headerLines)
    return refuse(Error::kTooManyHeaderLines,
                  "more than " + std::to_string(limits_.headerLines) + " header lines");
  const std::string_view line = line_;
  // A line that begins with a blank continues the one before (obsolete folding): readers
  // disagree on it, so it is refused. So is a blank before the colon.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
    return refuse(Error::kBadHeaderLine);
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trimmedBlanks(line.substr(colon + 1));
  if (!isFieldValue(value)) return refuse(Error::kBadHeaderLine);

  if (equalsIgnoringCase(name, "Content-Length")) {
    if (hasLength_) return refuse(Error::kRepeatedHeader, "more than one Content-Length");
    if (value.empty() || value.size() > 18) return refuse(Error::kBadContentLength);
    unsigned long long length = 0;
    for (unsigned char c : value) {
      if (!std::isdigit(c)) return refuse(Error::kBadContentLength);
      length = length * 10 + (c - '0');
    }
    hasLength_ = true;
    left_ = length;
  } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
    if (chunked_) return refuse(Error::kRepeatedHeader, "more than one Transfer-Encoding");
    if (!equalsIgnoringCase(value, "chunked")) return refuse(Error::kUnknownCoding);
    chunked_ = true;
  } else if (equalsIgnoringCase(name, "Expect")) {
    if (!equalsIgnoringCase(value, "100-continue")) return refuse(Error::kUnknownExpectation);
    expectContinue_ = true;
  } else if (equalsIgnoringCase(name, "Accept-Encoding")) {
    // Answers cross the loopback, where compressing them (cpp-httplib would, with brotli at its
    // slowest and largest setting) costs far more time and memory than it saves.
  } else if (equalsIgnoringCase(name, "Range") || equalsIgnoringCase(name, "If-Range")) {
    // Every answer is whole (200): cpp-httplib would answer a range of a streamed answer with
    // all of it as multipart parts, and one it cannot meet likewise.
  } else {
    if (equalsIgnoringCase(name, "Host")) {
      if (hostSeen_) return refuse(Error::kRepeatedHeader, "more than one Host");
      hostSeen_ = true;
    } else if (equalsIgnoringCase(name, "Connection")) {
      std::string_view rest = value;
      while (!rest.empty()) {
        const size_t comma = rest.find(',');
        if (equalsIgnoringCase(trimmedBlanks(rest.substr(0, comma)), "close")) closeAsked_ = true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
    }
    head_.append(name).append(": ").append(value).append("\r\n");
  }
  line_.clear();
  return true;
}

bool HttpRequestReader::endOfHead() {
  if (hasLength_ && chunked_)
    return refuse(Error::kAmbiguousFraming, "both Content-Length and Transfer-Encoding");
  if (chunked_ && !http11_)
    return refuse(Error::kAmbiguousFraming, "chunks in an HTTP/1.0 request");
  keepAlive_ = http11_ && !closeAsked_;
  line_.clear();
  if (chunked_) {
    step_ = Step::kChunkSize;
  } else if (hasLength_ && left_ > 0) {
    if (left_ > limits_.bodyBytes) return refuse(Error::kBodyTooLarge, tooLarge());
    // Kept as it arrives, not as announced: a head alone must not claim the budget.
    step_ = Step::kBody;
  } else {
    finish();
  }
  return true;
}

bool HttpRequestReader::chunkSize() {
  const std::string_view line = line_;
  size_t digits = 0;
  unsigned long long size = 0;
  while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) {
    if (digits == kMaxSizeDigits) return refuse(Error::kBadChunk);
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[digits])));
    size = size * 16 + static_cast<unsigned long long>(c <= '9' ? c - '0' : c - 'a' + 10);
    ++digits;
  }
  // After the size, only extensions (";name=value"), which are ignored.
  const std::string_view rest = trimmedBlanks(line.substr(digits));
  if (digits == 0 || (!rest.empty() && rest[0] != ';') || !isFieldValue(rest))
    return refuse(Error::kBadChunk);
  line_.clear();
  if (size == 0) {
    step_ = Step::kTrailer;
    return true;
  }
  // Refused as the size arrives, before any of the chunk is kept.
  if (size > limits_.bodyBytes - body_.size()) return refuse(Error::kBodyTooLarge, tooLarge());
  left_ = size;
  step_ = Step::kChunkData;
  return true;
}

void HttpRequestReader::finish() {
  head_.append("Content-Length: ").append(std::to_string(body_.size())).append("\r\n\r\n");
  std::string().swap(line_);
  step_ = Step::kDone;
  state_ = State::kWhole;
}

std::string HttpRequestReader::tooLarge() const {
  return "the body is larger than " + std::to_string(limits_.bodyBytes) + " bytes";
}

bool HttpRequestReader::refuse(Error error, const std::string& reason) {
  state_ = State::kRefused;
  error_ = error;
  reason_ = reason.empty() ? errorText(error) : reason;
  std::string().swap(line_);
  std::string().swap(head_);
  std::string().swap(body_);
  return false;
}

}  // namespace dravpad
