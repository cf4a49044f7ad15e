#include "zekNumber.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cstdint>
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
// Digits gathered for the short cut; more no longer fit in 64 bits.
constexpr int kMaxGatheredDigits = 19;
// Integers up to 2^53, and powers of ten up to 10^22, are exact doubles.
constexpr uint64_t kMaxExactInteger = uint64_t(1) << 53;
constexpr int kMaxExactPowerOfTen = 22;
constexpr double kPowersOfTen[kMaxExactPowerOfTen + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// The short cut needs every operation rounded to double once; x87 code keeps wider intermediates.
constexpr bool kExactDoubleArithmetic = FLT_EVAL_METHOD == 0;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Adds the digits from p on to the mantissa (wrapping when there are more than it holds, which
// the caller tells by their number); returns the first byte that is not a digit.
inline const char* gatherDigits(const char* p, const char* end, uint64_t& mantissa) {
  uint64_t m = mantissa;
  for (; p < end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned('0');
    if (digit > 9) break;
    m = m * 10 + digit;
  }
  mantissa = m;
  return p;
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
  // and then fails to convert; so does a text without a single mantissa digit. On the way, the
  // significant digits are gathered for the exact short cut below (wrapping when there are too
  // many of them, which the count then tells).
  const char* const number = p;
  uint64_t mantissa = 0;
  int64_t significant = 0;  // digits from the first non-zero one on
  int64_t exponent = 0;     // of the last digit
  while (p < end && *p == '0') ++p;
  const char* digits = p;
  p = gatherDigits(p, end, mantissa);
  significant = p - digits;
  bool mantissaDigits = p > number;
  if (p < end && *p == '.') {
    const char* fraction = ++p;
    if (significant == 0)
      while (p < end && *p == '0') ++p;  // zeros before the first significant digit
    digits = p;
    p = gatherDigits(p, end, mantissa);
    significant += p - digits;
    exponent = -(p - fraction);
    mantissaDigits = mantissaDigits || p > fraction;
  }
  if (!mantissaDigits) return 0.0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negativeExponent = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    digits = p;
    long written = 0;
    for (; p < end && isDigit(*p); ++p)
      written = std::min(written * 10 + (*p - '0'), kExponentClamp);
    if (p == digits) return 0.0;
    exponent += negativeExponent ? -written : written;
  }

  double value = 0.0;
  if (kExactDoubleArithmetic && significant <= kMaxGatheredDigits && mantissa <= kMaxExactInteger &&
      exponent >= -kMaxExactPowerOfTen && exponent <= kMaxExactPowerOfTen) {
    // Both operands are exact doubles, so one multiplication or division rounds correctly: the
    // same value a correctly rounding conversion gives (Clinger 1990).
    value = exponent < 0 ? static_cast<double>(mantissa) / kPowersOfTen[-exponent]
                         : static_cast<double>(mantissa) * kPowersOfTen[exponent];
  } else {
    const auto result = std::from_chars(number, p, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
      // The stream gives the largest finite value for an overflow and the rounded (zero) value
      // for an underflow; from_chars leaves both to the caller.
      value = magnitude(number, p) > 0 ? std::numeric_limits<double>::max() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != p) {
      return 0.0;  // not reached: the text was checked to be a number above
    }
  }
  return negative ? -value : value;
}

}  // namespace zek
