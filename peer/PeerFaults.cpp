// What a hostile peer sends.
#include "PeerFaults.h"

namespace dravpeer {
namespace {

const char kFloodStart[] = "<drav>";
const char kFloodShape[] =
    "<shape><line><start x=\"1\" y=\"2\" z=\"0\"/><end x=\"3\" y=\"4\" z=\"0\"/></line></shape>";

// Deep enough that recursion over the tree would show, shallow enough for a thousand runs.
constexpr long kMixNest = 1000;
// Random bytes after a "<", so that they begin markup.
constexpr size_t kMixGarbage = 511;

}  // namespace

const char* const kOddValuesReply =
    "<drav>"
    "<shape><line><start x=\"nan\" y=\"inf\" z=\"-inf\"/><end x=\"1e999\" y=\"-1e999\" z=\"0\"/>"
    "</line></shape>"
    "<shape><circle><center x=\"10\" y=\"10\" z=\"0\"/><radius>0</radius>"
    "<a start=\"0\" end=\"6.283185307179586\"/></circle></shape>"
    "<shape><ellipse><major_radius>1e308</major_radius><minor_radius>1e308</minor_radius>"
    "<a start=\"0\" end=\"1e300\"/></ellipse></shape>"
    "<shape><circular_arc><radius>1e300</radius><a start=\"-1e-300\" end=\"3\"/>"
    "<posture m00=\"1e300\" m11=\"nan\"/></circular_arc></shape>"
    "<shape><line><start x=\"0\" y=\"0\" z=\"0\"/><end x=\"0\" y=\"0\" z=\"0\"/></line></shape>"
    "</drav>";

std::string garbage(size_t size, uint64_t seed) {
  std::string bytes;
  bytes.reserve(size);
  uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;  // xorshift64 needs a state other than 0
  while (bytes.size() < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const char c = static_cast<char>(x >> 56);
    if (c != '\n') bytes += c;
  }
  return bytes;
}

std::string nested(const std::string& reply, long depth) {
  std::string out;
  out.reserve(reply.size() + static_cast<size_t>(depth) * 7);
  for (long i = 0; i < depth; ++i) out += "<g>";
  out += reply;
  for (long i = 0; i < depth; ++i) out += "</g>";
  return out;
}

void floodBytes(uint64_t offset, char* out, size_t size) {
  constexpr uint64_t kStart = sizeof kFloodStart - 1;
  constexpr uint64_t kShape = sizeof kFloodShape - 1;
  for (size_t i = 0; i < size; ++i, ++offset)
    out[i] = offset < kStart ? kFloodStart[offset] : kFloodShape[(offset - kStart) % kShape];
}

Fault mixFault(long index, std::string& reply) {
  Fault f;
  switch (index % kMixCycle) {
    case 0:  // the reply as it is
      break;
    case 1:  // cut short and closed
      f.kind = Fault::kCut;
      f.bytes = static_cast<long long>(reply.size() / 2);
      break;
    case 2:  // bytes of any value
      reply = "<" + garbage(kMixGarbage, static_cast<uint64_t>(index));
      break;
    case 3:  // a mismatched end tag
      reply = "<drav></shape>";
      break;
    case 4:  // an empty line
      reply.clear();
      break;
    case 5:
      reply = kOddValuesReply;
      break;
    case 6:  // closed without a byte
      f.kind = Fault::kCloseEarly;
      reply.clear();
      break;
    case 7:
      reply = nested(reply, kMixNest);
      break;
    case 8:  // complete, but closed instead of the line feed
      f.kind = Fault::kCloseEarly;
      break;
    default:  // elements opened and never closed
      reply = nested(reply, kMixNest).substr(0, static_cast<size_t>(kMixNest) * 3);
      break;
  }
  return f;
}

}  // namespace dravpeer
