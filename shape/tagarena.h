// The storage of the XML parser: bump allocation in chunks, runs that grow in place while
// nothing was allocated after them, and a stack discipline (mark, then release everything
// allocated since) so that a parse that reads elements as they close can give each one back.
// A run too large for the chunks has a block of its own, grown with realloc: the system can then
// move its pages instead of copying them, and the old block and the new are never held at once.
//
// Nothing here throws: an allocation beyond the limit, or one the system refuses, gives null or
// false, and the caller decides what that means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class tagarena {
 public:
  // Chunk size: large enough that the slack left at the end of a chunk is negligible, small
  // enough not to matter for a tiny reply.
  static constexpr size_t kChunkBytes = 64 * 1024;
  // Requests above this get a block of their own, so that a large run moving on does not strand a
  // large part of a chunk.
  static constexpr size_t kLargeBytes = kChunkBytes / 4;
  // First capacity of a run, in bytes.
  static constexpr size_t kFirstRunBytes = 32;
  // Lengths and capacities are 32-bit, and the parser's text positions signed: no run may hold
  // more elements than this.
  static constexpr size_t kMaxRun = 0x7fffffff;

  // Where the arena stood: release(mark) frees everything allocated after it.
  struct Mark {
    size_t chunk;
    char* top;
    size_t large;
  };

  tagarena() = default;
  ~tagarena();
  tagarena(const tagarena&) = delete;
  tagarena& operator=(const tagarena&) = delete;

  // `size` bytes aligned to `align` (a power of two no larger than a pointer's or a double's); null
  // when it would take the arena past its limit or the system has no memory.
  void* allocate(size_t size, size_t align);
  // Hands the rest of the current chunk (at least kFirstRunBytes) to a new run, which trim later
  // shortens. Nothing else may be allocated until then.
  bool claimRest(void*& ptr, uint32_t& cap, size_t elementSize = 1, size_t align = 1) {
    // Every tag's name and attributes come here: kept inline so that the sizes are constants.
    char* p = top_ == nullptr ? nullptr : alignUp(top_, align);
    if (p == nullptr || p > end_ || static_cast<size_t>(end_ - p) < kFirstRunBytes) {
      if (!nextChunk()) return false;
      p = top_;
    }
    size_t count = static_cast<size_t>(end_ - p) / elementSize;
    if (count > kMaxRun) count = kMaxRun;
    ptr = p;
    cap = static_cast<uint32_t>(count);
    top_ = p + count * elementSize;
    return true;
  }
  // Makes room for at least `extra` more elements after the run's `len` elements, moving the run
  // when it cannot grow where it stands. False (the run untouched) when the run would pass kMaxRun
  // or the memory cannot be had.
  bool grow(void*& ptr, uint32_t& cap, uint32_t len, size_t extra, size_t elementSize,
            size_t align);
  // Gives the run's unused tail back when nothing was allocated after it.
  void trim(void* ptr, uint32_t& cap, uint32_t len, size_t elementSize);

  Mark mark() const { return Mark{current_, top_, large_.size()}; }
  // Frees everything allocated after `mark`: chunks go back to a spare list (one is kept), large
  // blocks to the system. No run allocated after the mark may be used again.
  void release(const Mark& mark);

  // Everything the arena holds from the system, spare chunk included.
  size_t bytes() const { return chunks_.size() * kChunkBytes + largeBytes_; }
  // What bytes() may reach; allocations beyond it fail.
  void setLimit(size_t limit) { limit_ = limit; }
  size_t limit() const { return limit_; }

 private:
  // From malloc, so that it can be grown with realloc.
  struct Large {
    char* block;
    size_t bytes;
  };

  static char* alignUp(char* p, size_t align) {
    const auto bits = reinterpret_cast<uintptr_t>(p);
    return p + ((align - bits % align) % align);
  }
  bool nextChunk();
  void* allocateLarge(size_t size);
  // The block of its own that `ptr` starts, or null.
  Large* largeBlock(void* ptr);

  // Chunks 0 .. current_ are in use (current_ is the one top_ points into); any after it are spare.
  std::vector<std::unique_ptr<char[]>> chunks_;
  size_t current_ = 0;
  // Blocks of their own, in the order they were allocated.
  std::vector<Large> large_;
  size_t largeBytes_ = 0;
  char* top_ = nullptr;
  char* end_ = nullptr;
  size_t limit_ = SIZE_MAX;
};
