// The reply's number reader against what it stands for: extraction of a double from a string
// stream in the classic locale, bit for bit (the sign of zero included). The reader never gives
// an infinity or a NaN, whatever the text.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

#include "FuzzCheck.h"
#include "zekNumber.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const double got = zek::readDouble(text);
  FUZZ_CHECK(std::isfinite(got));

  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double expected = 0.0;
  in >> expected;
  uint64_t gotBits = 0;
  uint64_t expectedBits = 0;
  std::memcpy(&gotBits, &got, sizeof got);
  std::memcpy(&expectedBits, &expected, sizeof expected);
  if (gotBits != expectedBits) {
    std::fprintf(stderr, "read %.17g, the stream gives %.17g\n", got, expected);
    FUZZ_CHECK(gotBits == expectedBits);
  }
  return 0;
}
