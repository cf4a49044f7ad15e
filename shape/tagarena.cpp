// The parser's arena: chunks of storage handed out in order and given back to a mark.
#include "tagarena.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

tagarena::~tagarena() {
  for (const Large& large : large_) std::free(large.block);
}

bool tagarena::nextChunk() {
  const size_t next = top_ == nullptr ? 0 : current_ + 1;
  if (next == chunks_.size()) {
    if (kChunkBytes > limit_ || bytes() > limit_ - kChunkBytes) return false;
    std::unique_ptr<char[]> chunk(new (std::nothrow) char[kChunkBytes]);
    if (chunk == nullptr) return false;
    try {
      chunks_.push_back(std::move(chunk));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  current_ = next;
  top_ = chunks_[next].get();  // new[] aligns for every type the parser holds
  end_ = top_ + kChunkBytes;
  return true;
}

void* tagarena::allocate(size_t size, size_t align) {
  assert(align > 0 && (align & (align - 1)) == 0 && align <= alignof(std::max_align_t));
  if (size > kLargeBytes) return allocateLarge(size);
  char* p = top_ == nullptr ? nullptr : alignUp(top_, align);
  if (p == nullptr || size > static_cast<size_t>(end_ - p)) {
    if (!nextChunk()) return nullptr;
    p = top_;
  }
  top_ = p + size;
  return p;
}

void* tagarena::allocateLarge(size_t size) {
  if (size > limit_ || bytes() > limit_ - size) return nullptr;
  // The slot first, so that a refusal of it leaves no block behind.
  try {
    large_.reserve(large_.size() + 1);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  char* block = static_cast<char*>(std::malloc(size));
  if (block == nullptr) return nullptr;
  large_.push_back(Large{block, size});
  largeBytes_ += size;
  return block;
}

// A run larger than kLargeBytes has a block of its own unless it claimed the rest of a chunk. The
// run that grows is nearly always the newest, so the search starts there.
tagarena::Large* tagarena::largeBlock(void* ptr) {
  for (size_t i = large_.size(); i-- > 0;)
    if (large_[i].block == ptr) return &large_[i];
  return nullptr;
}

bool tagarena::grow(void*& ptr, uint32_t& cap, uint32_t len, size_t extra, size_t elementSize,
                    size_t align) {
  assert(len <= cap && cap <= kMaxRun);
  if (extra > kMaxRun - len) return false;
  if (len + extra <= cap) return true;
  char* old = static_cast<char*>(ptr);
  const size_t oldBytes = size_t(cap) * elementSize;
  const size_t needed = size_t(len) + extra;
  const size_t doubled = std::max<size_t>(cap, kFirstRunBytes / elementSize);

  // Nothing was allocated after the run: extend it where it stands.
  if (old != nullptr && old + oldBytes == top_) {
    const size_t room = static_cast<size_t>(end_ - top_) / elementSize;
    if (room >= needed - cap) {
      const size_t added = std::min({room, std::max(doubled, needed - cap), kMaxRun - cap});
      top_ += added * elementSize;
      cap += static_cast<uint32_t>(added);
      return true;
    }
  }

  const size_t newCap = std::min(std::max(needed, size_t(cap) + doubled), kMaxRun);
  if (newCap > SIZE_MAX / elementSize) return false;  // a 32-bit size_t
  const size_t newBytes = newCap * elementSize;

  // A block of its own grows where the system can put it; the slot keeps its place among the
  // marks.
  const bool inChunk = top_ != nullptr && old >= chunks_[current_].get() && old < end_;
  if (Large* large =
          old != nullptr && oldBytes > kLargeBytes && !inChunk ? largeBlock(old) : nullptr) {
    if (newBytes > limit_ || bytes() - large->bytes > limit_ - newBytes) return false;
    void* grown = std::realloc(large->block, newBytes);
    if (grown == nullptr) return false;
    largeBytes_ += newBytes - large->bytes;
    large->block = static_cast<char*>(grown);
    large->bytes = newBytes;
    ptr = grown;
    cap = static_cast<uint32_t>(newCap);
    return true;
  }

  void* moved = allocate(newBytes, align);
  if (moved == nullptr) return false;
  if (len > 0) std::memcpy(moved, old, size_t(len) * elementSize);
  ptr = moved;
  cap = static_cast<uint32_t>(newCap);
  return true;
}

void tagarena::trim(void* ptr, uint32_t& cap, uint32_t len, size_t elementSize) {
  assert(len <= cap);
  char* p = static_cast<char*>(ptr);
  if (p != nullptr && p + size_t(cap) * elementSize == top_) {
    top_ = p + size_t(len) * elementSize;
    cap = len;
  }
}

void tagarena::release(const Mark& mark) {
  // A mark is released at most once, after every mark taken later.
  assert(mark.large <= large_.size());
  assert(mark.top == nullptr || mark.chunk < current_ ||
         (mark.chunk == current_ && mark.top <= top_));
  for (size_t i = mark.large; i < large_.size(); ++i) {
    largeBytes_ -= large_[i].bytes;
    std::free(large_[i].block);
  }
  large_.resize(mark.large);

  current_ = mark.chunk;
  top_ = mark.top;
  end_ = top_ == nullptr ? nullptr : chunks_[current_].get() + kChunkBytes;
  assert(top_ == nullptr || (chunks_[current_].get() <= top_ && top_ <= end_));
  // One spare chunk is kept, so that an element that keeps crossing a chunk's end does not take
  // a chunk from the system and give it back each time.
  const size_t inUse = top_ == nullptr ? 0 : current_ + 1;
  if (chunks_.size() > inUse + 1) chunks_.resize(inUse + 1);
}
