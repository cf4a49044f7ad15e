// Numbers as the sketch application's documents write them.
#pragma once

#include <string>
#include <string_view>

namespace zek {

// Significant digits of the doubles in a request.
constexpr int kRequestPrecision = 16;

// Appends a finite `value` as C's "%.16g" writes it, except that an exponent always has a sign and
// at least three digits (1e-005, 1e+016), whatever the platform's C library would print.
void appendDouble(std::string& out, double value);

// The double that extracting from a classic-locale string stream holding `text` gives: leading
// blanks skipped, the longest number-shaped beginning converted, the rest ignored; out-of-range
// values give the largest finite double of their sign. Text that holds no number gives 0.
double readDouble(std::string_view text);

}  // namespace zek
