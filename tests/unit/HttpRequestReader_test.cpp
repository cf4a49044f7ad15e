// The sketch page's request reader: every case replayed whole and one byte at a time, since a
// request may arrive split anywhere.
#include "HttpRequestReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dravpad {
namespace {

using State = HttpRequestReader::State;
using Error = HttpRequestReader::Error;

// The limits every case is read under: a head of at most 256 bytes and at most 8 header lines,
// with the third bound, 64, probed by the body cases, which accept a body of 64 bytes and refuse
// one of 65.
const HttpRequestReader::Limits kLimits{256, 8, 64};

struct Case {
  const char* name;
  std::string bytes;
  State state;
  int status = 0;  // when refused
  Error error = Error::kNone;
  std::string head = "";   // when whole
  std::string body = "";   // when whole
  bool keepAlive = false;  // when whole
  size_t taken = 0;        // bytes of `bytes` the request takes (when whole)
};

// Head lines and bodies just within and just past kLimits.
std::string headerLines(size_t count) {
  // Each line gets its own name (X-0, X-1, …), so no count of lines ever trips the refusal of a
  // repeated header, and only the line count itself is tested.
  std::string lines;
  for (size_t i = 0; i < count; ++i) lines += "X-" + std::to_string(i) + ": a\r\n";
  return lines;
}

// Builds a GET whose head, blank line included, is exactly headBytes long; it needs headBytes of
// at least 27 to leave room for the fixed parts.
std::string getWithHead(size_t headBytes) {
  const std::string start = "GET / HTTP/1.1\r\nX-Pad: ";
  // The fixed start is 23 bytes and the closing CRLF CRLF is 4, so the padding fills the rest: for
  // 256 it is 229 'a's, and 23 + 229 + 4 = 256.
  return start + std::string(headBytes - start.size() - 4, 'a') + "\r\n\r\n";
}

// Whole requests come first, then those refused at a bound, then framings refused outright, and
// last those still waiting for bytes; an expected head shows the request as the reader hands it
// on, always with a Content-Length line.
std::vector<Case> cases() {
  // A chunked body with an extension on its first size line: hex 5 then hex 1A (26), so the body
  // is 31 bytes, matching the Content-Length 31 the reader's head reports; its taken count is the
  // 48-byte head plus these bytes plus the 10-byte trailer, leaving the final G.
  const std::string chunk = "5;name=value\r\nhello\r\n1A\r\n" + std::string(26, 'b') + "\r\n0\r\n";
  return {
      {"a plain GET", "GET /status HTTP/1.1\r\nHost: a\r\n\r\n", State::kWhole, 0, Error::kNone,
       "GET /status HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", "", true, 33},
      {"HTTP/1.0 ends its connection", "GET / HTTP/1.0\r\n\r\n", State::kWhole, 0, Error::kNone,
       "GET / HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "", false, 18},
      {"Connection: close among others", "GET / HTTP/1.1\r\nConnection: TE, Close\r\n\r\n",
       State::kWhole, 0, Error::kNone,
       "GET / HTTP/1.1\r\nConnection: TE, Close\r\nContent-Length: 0\r\n\r\n", "", false, 41},
      {"a body by its length, blanks trimmed, and what follows left",
       "POST /s HTTP/1.1\r\ncontent-length:  4 \r\n\r\n{}{}GET", State::kWhole, 0, Error::kNone,
       "POST /s HTTP/1.1\r\nContent-Length: 4\r\n\r\n", "{}{}", true, 45},
      {"chunks with extensions and a trailer",
       "POST /s HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n" + chunk + "X-T: 1\r\n\r\nG",
       State::kWhole, 0, Error::kNone, "POST /s HTTP/1.1\r\nContent-Length: 31\r\n\r\n",
       "hello" + std::string(26, 'b'), true, 48 + chunk.size() + 10},
      {"blank lines before the request", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", State::kWhole, 0,
       Error::kNone, "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "", true, 22},
      {"no compression is asked for", "GET / HTTP/1.1\r\nAccept-Encoding: gzip, br\r\n\r\n",
       State::kWhole, 0, Error::kNone, "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "", true, 45},
      {"Expect: 100-continue is not handed on",
       "POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 1\r\n\r\nx", State::kWhole, 0,
       Error::kNone, "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\n", "x", true, 61},
      {"a head of exactly the limit", getWithHead(kLimits.headBytes), State::kWhole, 0,
       Error::kNone,
       getWithHead(kLimits.headBytes).substr(0, kLimits.headBytes - 2) +
           "Content-Length: 0\r\n\r\n",
       "", true, kLimits.headBytes},
      {"as many header lines as the limit",
       "GET / HTTP/1.1\r\n" + headerLines(kLimits.headerLines) + "\r\n", State::kWhole, 0,
       Error::kNone,
       "GET / HTTP/1.1\r\n" + headerLines(kLimits.headerLines) + "Content-Length: 0\r\n\r\n", "",
       true, 16 + headerLines(kLimits.headerLines).size() + 2},
      {"a body of exactly the limit in chunks",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'c') +
           "\r\n20\r\n" + std::string(32, 'd') + "\r\n0\r\n\r\n",
       State::kWhole, 0, Error::kNone, "POST / HTTP/1.1\r\nContent-Length: 64\r\n\r\n",
       std::string(32, 'c') + std::string(32, 'd'), true, 128},

      // Past the bounds: refused as soon as the bound is passed, before the rest is read.
      {"a head one byte past the limit", getWithHead(kLimits.headBytes + 1), State::kRefused, 431,
       Error::kHeadTooLarge},
      {"one header line too many",
       "GET / HTTP/1.1\r\n" + headerLines(kLimits.headerLines + 1) + "\r\n", State::kRefused, 431,
       Error::kTooManyHeaderLines},
      {"trailer lines count as header lines",
       "POST / HTTP/1.1\r\n" + headerLines(kLimits.headerLines - 1) +
           "Transfer-Encoding: chunked\r\n\r\n0\r\n" + headerLines(1) + "\r\n",
       State::kRefused, 431, Error::kTooManyHeaderLines},
      {"a length past the body limit", "POST / HTTP/1.1\r\nContent-Length: 65\r\n\r\n",
       State::kRefused, 413, Error::kBodyTooLarge},
      {"chunks past the body limit",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'c') +
           "\r\n21\r\n",
       State::kRefused, 413, Error::kBodyTooLarge},
      {"a chunk size of 17 digits",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n00000000000000001\r\n",
       State::kRefused, 400, Error::kBadChunk},

      // Framings that one reader could take otherwise than another.
      {"both a length and chunks",
       "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       State::kRefused, 400, Error::kAmbiguousFraming},
      {"two lengths, even equal",
       "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", State::kRefused, 400,
       Error::kRepeatedHeader},
      {"a length that is not digits", "POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n",
       State::kRefused, 400, Error::kBadContentLength},
      {"a coding other than chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n",
       State::kRefused, 501, Error::kUnknownCoding},
      {"chunks in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
       State::kRefused, 400, Error::kAmbiguousFraming},
      {"a bare line feed", "GET / HTTP/1.1\nHost: a\r\n\r\n", State::kRefused, 400,
       Error::kBareLineFeed},
      {"a bare CR inside a header", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", State::kRefused, 400,
       Error::kBadHeaderLine},
      {"a folded header line", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", State::kRefused, 400,
       Error::kBadHeaderLine},
      {"a blank before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", State::kRefused, 400,
       Error::kBadHeaderLine},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", State::kRefused, 400,
       Error::kRepeatedHeader},
      {"a chunk longer than it says",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n", State::kRefused,
       400, Error::kBadChunk},
      {"an expectation other than 100-continue", "POST / HTTP/1.1\r\nExpect: something\r\n\r\n",
       State::kRefused, 417, Error::kUnknownExpectation},
      {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", State::kRefused, 505, Error::kVersionNotServed},
      {"no version", "GET /\r\n\r\n", State::kRefused, 400, Error::kBadRequestLine},
      {"a target with a control byte", std::string("GET /\x01 HTTP/1.1\r\n\r\n"), State::kRefused,
       400, Error::kBadRequestLine},
      {"a method that is no token", "G(T / HTTP/1.1\r\n\r\n", State::kRefused, 400,
       Error::kBadRequestLine},

      {"a head still coming", "GET / HTTP/1.1\r\nHost: a\r\n", State::kMore},
      {"a body still coming", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc", State::kMore},
  };
}

// Compares a reader's end state with a case; the fields a case leaves at their defaults are
// checked only for the state they belong to, so a kMore case checks the state alone.
void expectOutcome(const Case& c, const HttpRequestReader& reader, size_t taken, const char* how) {
  SCOPED_TRACE(std::string(c.name) + ", " + how);
  // A fatal check: on the wrong state the function returns at once, sparing the field checks,
  // which would mean nothing; the reason is printed to explain the mismatch.
  ASSERT_EQ(reader.state(), c.state) << reader.reason();
  if (c.state == State::kRefused) {
    EXPECT_EQ(reader.status(), c.status) << reader.reason();
    EXPECT_EQ(reader.error(), c.error) << reader.reason();
    // Every refusal must carry a readable reason as well as its status and error code.
    EXPECT_FALSE(reader.reason().empty());
  } else if (c.state == State::kWhole) {
    EXPECT_EQ(reader.head(), c.head);
    EXPECT_EQ(reader.body(), c.body);
    EXPECT_EQ(reader.keepAlive(), c.keepAlive);
    // taken is what feed reported consuming, so bytes after a whole request, like the trailing GET
    // or G, must be left unconsumed.
    EXPECT_EQ(taken, c.taken);
  }
}

// Each case is read twice on fresh readers, so the outcome must not depend on where the input is
// split.
TEST(HttpRequestReader, CasesReadWholeAndByteByByte) {
  for (const Case& c : cases()) {
    HttpRequestReader whole(kLimits);
    // feed returns how many bytes it took, which is checked against the case's taken.
    expectOutcome(c, whole, whole.feed(c.bytes.data(), c.bytes.size()), "whole");

    HttpRequestReader bytewise(kLimits);
    size_t taken = 0;
    // Feeding stops once the reader leaves kMore, so bytes past a whole or refused request are
    // never offered, and taken sums only what was consumed.
    for (size_t i = 0; i < c.bytes.size() && bytewise.state() == State::kMore; ++i)
      taken += bytewise.feed(&c.bytes[i], 1);
    expectOutcome(c, bytewise, taken, "byte by byte");
  }
}

// A chunk size of hex FFFFFFFF is far past the 64-byte body bound, so the refusal comes from the
// size line before any chunk data is fed.
TEST(HttpRequestReader, RefusesAChunkAsItsSizeArrives) {
  // The size line alone is enough: none of the chunk need come, or be held.
  HttpRequestReader reader(kLimits);
  // Ends right after the chunk's size line: no chunk data follows.
  const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n";
  reader.feed(head.data(), head.size());
  EXPECT_EQ(reader.state(), State::kRefused);
  EXPECT_EQ(reader.status(), 413);
  EXPECT_LT(reader.held(), 3 * sizeof(std::string));  // empty strings, nothing on the heap
}

// A head is judged before its body is asked for: its method, target and headers are there once
// the blank line has come.
TEST(HttpRequestReader, AwaitsContinueOnlyBetweenHeadAndBody) {
  // The head stops short of its blank line, so it is not yet read and nothing can be judged or
  // asked about it.
  const std::string head =
      "POST /strokes HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\nx-token: a b\r\n";
  HttpRequestReader reader(kLimits);
  reader.feed(head.data(), head.size());
  // Before the blank line the reader neither asks for the body nor reports a head.
  EXPECT_FALSE(reader.awaitsContinue());
  EXPECT_FALSE(reader.headRead());
  // The blank line completes the head: from here until the first body byte the reader waits for
  // the client to be told to go on.
  reader.feed("\r\n", 2);
  EXPECT_TRUE(reader.awaitsContinue());
  ASSERT_TRUE(reader.headRead());
  EXPECT_EQ(reader.method(), "POST");
  EXPECT_EQ(reader.target(), "/strokes");
  // Header lookup ignores case in the name, matching x-token here, and keeps the inner blank of
  // the value.
  EXPECT_EQ(reader.header("X-Token"), "a b");
  EXPECT_EQ(reader.header("Expect"), "");  // handled here, not handed on
  // Lookup is by the whole name; a prefix of a present name finds nothing.
  EXPECT_EQ(reader.header("X-Tok"), "");
  // The first body byte ends the wait for continue, since the client has started sending.
  reader.feed("{", 1);
  EXPECT_FALSE(reader.awaitsContinue());
}

TEST(HttpRequestReader, IgnoresBytesOnceWholeOrRefused) {
  HttpRequestReader whole(kLimits);
  const std::string get = "GET / HTTP/1.1\r\n\r\n";
  EXPECT_EQ(whole.feed(get.data(), get.size()), get.size());
  // Once whole, the reader takes no further bytes and its state stays kWhole.
  EXPECT_EQ(whole.feed(get.data(), get.size()), 0u);
  EXPECT_EQ(whole.state(), State::kWhole);

  HttpRequestReader refused(kLimits);
  // A bare line feed refuses the request at once; the valid request fed afterwards leaves it
  // refused.
  refused.feed("GET / HTTP/1.1\n", 15);
  refused.feed(get.data(), get.size());
  EXPECT_EQ(refused.state(), State::kRefused);
}

}  // namespace
}  // namespace dravpad
