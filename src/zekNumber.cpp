#include "zekNumber.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace zek {

namespace {

// Exponent digits every request number carries at least.
constexpr int kExponentDigits = 3;
// Enough for a sign, 16 digits, a point, and "e-308".
constexpr size_t kDoubleChars = 32;
// Exponents beyond this decide nothing more about over- or underflow.
constexpr long kExponentClamp = 100000;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The white space of the classic locale.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal exponent of the first significant digit of a number-shaped text (digits, an optional
// point and fraction, an optional exponent) that holds at least one non-zero digit.
long magnitude(const char* p, const char* end) {
  long leading = 0;  // digits before the point, leading zeros excluded
  long zeros = 0;    // zeros after the point before the first significant digit
  bool significant = false;
  for (; p < end && isDigit(*p); ++p) {
    if (*p != '0') significant = true;
    if (significant) ++leading;
  }
  if (p < end && *p == '.') {
    for (++p; p < end && isDigit(*p); ++p) {
      if (*p != '0') significant = true;
      if (!significant) ++zeros;
    }
  }
  long exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    for (; p < end && isDigit(*p); ++p)
      exponent = std::min(exponent * 10 + (*p - '0'), kExponentClamp);
    if (negative) exponent = -exponent;
  }
  return (leading > 0 ? leading - 1 : -(zeros + 1)) + exponent;
}

}  // namespace

void appendDouble(std::string& out, double value) {
  char buffer[kDoubleChars];
  const char* const begin = buffer;
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::general, kRequestPrecision);
  const char* end = result.ptr;
  const char* e = std::find(begin, end, 'e');
  if (e == end) {
    out.append(begin, end);
    return;
  }
  // Mantissa, "e" and the sign as they are; the exponent's digits padded to three.
  const char* digits = e + 2;
  out.append(begin, digits);
  for (auto n = end - digits; n < kExponentDigits; ++n) out.push_back('0');
  out.append(digits, end);
}

double readDouble(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end && isBlank(*p)) ++p;

  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // The longest beginning the stream accepts: digits, one point, digits, then an exponent letter
  // with an optional sign and digits. The stream takes "e" and its sign even when no digit follows,
  // and then fails to convert; so does a text without a single mantissa digit.
  const char* const number = p;
  bool mantissaDigits = false;
  for (; p < end && isDigit(*p); ++p) mantissaDigits = true;
  if (p < end && *p == '.')
    for (++p; p < end && isDigit(*p); ++p) mantissaDigits = true;
  if (!mantissaDigits) return 0.0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* exponentDigits = p;
    for (; p < end && isDigit(*p); ++p) {
    }
    if (p == exponentDigits) return 0.0;
  }

  double value = 0.0;
  const auto result = std::from_chars(number, p, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // The stream gives the largest finite value for an overflow and the rounded (zero) value for
    // an underflow; from_chars leaves both to the caller.
    value = magnitude(number, p) > 0 ? std::numeric_limits<double>::max() : 0.0;
  } else if (result.ec != std::errc() || result.ptr != p) {
    return 0.0;  // not reached: the text was checked to be a number above
  }
  return negative ? -value : value;
}

}  // namespace zek
