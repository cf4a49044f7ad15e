// The precision control is a field of the x87 control word, the same on every x86 system, so it
// is read and written with the instructions themselves rather than each C runtime's wrapper.
#include "HostFpu.h"

namespace hostfpu {

#if defined(__i386__) || defined(__x86_64__)

namespace {

constexpr unsigned short kPrecisionMask = 0x0300;
constexpr unsigned short kDoubleField = 0x0200;    // 53-bit significands
constexpr unsigned short kExtendedField = 0x0300;  // 64-bit significands

unsigned short field(Precision precision) {
  return precision == Precision::Extended ? kExtendedField : kDoubleField;
}

unsigned short controlWord() {
  unsigned short word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

}  // namespace

bool setPrecision(Precision precision) {
  unsigned short word = (controlWord() & ~kPrecisionMask) | field(precision);
  __asm__ volatile("fldcw %0" : : "m"(word));
  return precisionIs(precision);
}

bool precisionIs(Precision precision) {
  return (controlWord() & kPrecisionMask) == field(precision);
}

#else

bool setPrecision(Precision) {
  return false;
}

bool precisionIs(Precision) {
  return false;
}

#endif

}  // namespace hostfpu
