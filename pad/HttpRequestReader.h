// One HTTP/1.1 request, read from its bytes as they arrive with every bound checked before the
// bytes are kept: the size of the head, the number of its header lines, and the body, whether it
// comes with a Content-Length or in chunks. What it hands on is the request in one framing
// only: its request line and header lines as they came, the body whole, announced by a
// Content-Length. A request is either whole or refused: no byte of a refused request, and no
// byte after it, is ever read as a request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dravpad {

class HttpRequestReader {
 public:
  struct Limits {
    size_t headBytes;    // request line and header lines, line ends included
    size_t headerLines;  // trailer lines of a chunked body count too
    size_t bodyBytes;    // the body as decoded
  };
  enum class State { kMore, kWhole, kRefused };

  // Why a request was refused; sticky, like the state. statusOf() gives the status to answer.
  enum class Error {
    kNone,
    kBadRequestLine,      // not "method target version", or bytes no method or target has
    kVersionNotServed,    // a version other than HTTP/1.0 and 1.1
    kBareLineFeed,        // a line that does not end with CR LF
    kHeadTooLarge,        // the request line and headers, or the trailer, past headBytes
    kTooManyHeaderLines,  // header and trailer lines past headerLines
    kBadHeaderLine,       // no colon, a bad name or value, a folded line
    kRepeatedHeader,      // a second Content-Length, Transfer-Encoding or Host
    kBadContentLength,    // not digits, or more of them than any body
    kUnknownCoding,       // a transfer coding other than chunked
    kUnknownExpectation,  // an expectation other than 100-continue
    kAmbiguousFraming,    // a length and chunks, or chunks in HTTP/1.0
    kBadChunk,            // a bad chunk size line, or a chunk longer than it says
    kBodyTooLarge,        // a body, announced or arriving, past bodyBytes
  };
  static const char* errorText(Error error);
  static int statusOf(Error error);

  explicit HttpRequestReader(const Limits& limits) : limits_(limits) {}

  // Takes bytes of the request and returns how many it took: all of them, unless the request
  // became whole (the rest belong to the next one) or was refused.
  size_t feed(const char* bytes, size_t size);
  State state() const { return state_; }

  // kRefused: why, the status to answer with, and the reason in words for the page.
  Error error() const { return error_; }
  int status() const { return statusOf(error_); }
  const std::string& reason() const { return reason_; }

  // kWhole: the request line and headers, ending with the blank line. Content-Length,
  // Transfer-Encoding, Expect and Accept-Encoding are left out, and the body's Content-Length
  // added.
  const std::string& head() const { return head_; }
  const std::string& body() const { return body_; }
  std::string takeHead() { return std::move(head_); }
  std::string takeBody() { return std::move(body_); }
  // HTTP/1.1 and no "Connection: close".
  bool keepAlive() const { return keepAlive_; }

  // Once the head is read (the request whole, or its body to come): its method and target, and
  // the value of its first header line of that name (case-blind), or "" when there is none; so
  // that a request can be refused before its body is asked for or read.
  bool headRead() const;
  std::string_view method() const;
  std::string_view target() const;
  std::string_view header(std::string_view name) const;
  // The head is read, asked for "100 Continue", and the body has yet to come.
  bool awaitsContinue() const;

  // Bytes held, for a budget across connections.
  size_t held() const { return line_.capacity() + head_.capacity() + body_.capacity(); }

 private:
  enum class Step {
    kRequestLine,  // nothing of the request yet, or part of its first line
    kHeaderLine,   // after a line feed that ended the request line or a header line
    kBody,         // after the head of a request whose body has a Content-Length
    kChunkSize,    // at the start of a chunk's size line, or within it
    kChunkData,    // after a chunk's size line, `left_` bytes of it to come
    kChunkEnd,     // after a chunk's data: its CR LF
    kTrailer,      // after the last chunk's size line: trailer lines, then a blank one
    kDone,
  };

  bool takeLine(const char*& at, const char* end, size_t limit, Error tooLong, const char* what);
  bool requestLine();
  bool headerLine();
  bool endOfHead();
  bool chunkSize();
  void finish();
  std::string tooLarge() const;
  // Enters the refused state; the reason is the error's text unless one is given.
  bool refuse(Error error, const std::string& reason = "");

  Limits limits_;
  State state_ = State::kMore;
  Step step_ = Step::kRequestLine;
  Error error_ = Error::kNone;
  std::string reason_;

  std::string line_;        // the line being read, without its line end
  size_t headBytes_ = 0;    // of the head so far, and of the trailer
  size_t headerLines_ = 0;  // and trailer lines
  std::string head_;
  std::string body_;
  unsigned long long left_ = 0;  // of the body or chunk
  bool http11_ = false;
  bool keepAlive_ = false;
  bool expectContinue_ = false;
  bool hasLength_ = false;
  bool chunked_ = false;
  bool hostSeen_ = false;
  bool closeAsked_ = false;
};

}  // namespace dravpad
