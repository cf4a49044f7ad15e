// The sketch page's request reader, fed an arbitrary byte stream in arbitrary pieces (the first
// byte picks them). Whatever arrives: it takes bytes only while a request is under way, holds
// no more than its limits allow, refuses with a 4xx or 5xx and a reason, and a whole request
// reaches the server in one framing only (its body's own Content-Length, no Transfer-Encoding),
// its head and body within their limits.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "HttpRequestReader.h"

namespace {

constexpr dravpad::HttpRequestReader::Limits kLimits{1024, 16, 4096};

bool startsWithNoCase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if ((line[i] | 0x20) != (prefix[i] | 0x20)) return false;
  return true;
}

void checkWhole(const dravpad::HttpRequestReader& reader) {
  const std::string& head = reader.head();
  FUZZ_CHECK(reader.body().size() <= kLimits.bodyBytes);
  FUZZ_CHECK(head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0);
  // Room for the Content-Length line the reader writes in place of the framing it read.
  FUZZ_CHECK(head.size() <= kLimits.headBytes + 64);
  int lengths = 0;
  size_t at = head.find("\r\n") + 2;
  while (at < head.size() - 2) {
    const size_t end = head.find("\r\n", at);
    const std::string_view line(head.data() + at, end - at);
    FUZZ_CHECK(!startsWithNoCase(line, "transfer-encoding:"));
    if (startsWithNoCase(line, "content-length:")) {
      ++lengths;
      FUZZ_CHECK(line.substr(15) == " " + std::to_string(reader.body().size()));
    }
    at = end + 2;
  }
  FUZZ_CHECK(lengths == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dravpad::HttpRequestReader reader(kLimits);
  fuzz::feedInPieces(data, size, [&](const char* bytes, size_t piece) {
    if (reader.state() != dravpad::HttpRequestReader::State::kMore) return size_t{0};
    const size_t taken = reader.feed(bytes, piece);
    FUZZ_CHECK(taken <= piece);
    FUZZ_CHECK(taken == piece || reader.state() != dravpad::HttpRequestReader::State::kMore);
    FUZZ_CHECK(reader.held() <= 4 * (kLimits.headBytes + kLimits.bodyBytes) + 4096);
    return taken;
  });
  switch (reader.state()) {
    case dravpad::HttpRequestReader::State::kMore:
      break;
    case dravpad::HttpRequestReader::State::kRefused:
      FUZZ_CHECK(reader.status() >= 400 && reader.status() < 600);
      FUZZ_CHECK(!reader.reason().empty());
      break;
    case dravpad::HttpRequestReader::State::kWhole:
      checkWhole(reader);
      break;
  }
  return 0;
}
