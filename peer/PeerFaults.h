// The ways the peer can misbehave, for tests of how the plug-in survives a hostile sketch
// application: what it sends instead of a good reply, and the mix that an endurance run cycles
// through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dravpeer {

constexpr long long kForever = -1;
constexpr long long kMaxWaitMs = 3600000;
// Beyond any bound the plug-in may set on a reply line.
constexpr long long kMaxBytes = 1LL << 40;
constexpr long kMaxNest = 100000000;

struct Fault {
  enum Kind { kNone, kCloseEarly, kCut, kStall, kGarbage, kFlood, kNeverRead };
  Kind kind = kNone;
  long long bytes = 0;     // what --cut keeps, what --garbage and --flood send
  long long waitMs = 0;    // the pause of --stall and --never-read, or kForever
  long long stallAt = -1;  // where --stall pauses; -1: half-way through the reply
  uint64_t seed = 1;       // of --garbage
  long nest = 0;           // elements around the reply
};

// `size` pseudo-random bytes, any but the line feed; the same for the same seed.
std::string garbage(size_t size, uint64_t seed);

// `reply` inside `depth` nested elements.
std::string nested(const std::string& reply, long depth);

// Bytes `offset` to `offset + size` of a reply that opens its root element, then repeats a
// one-line shape for ever.
void floodBytes(uint64_t offset, char* out, size_t size);

// How connection `index` (from 0) of a --mix run is answered: with `reply` as it is, with a
// fault, or with `reply` replaced (in place) by a broken or an odd one. Usable replies and
// failures alternate in a cycle of kMixCycle connections.
constexpr long kMixCycle = 10;
Fault mixFault(long index, std::string& reply);

// A complete reply whose shapes hold NaN, infinite, zero and huge values.
extern const char* const kOddValuesReply;

}  // namespace dravpeer
