// The parser's storage: runs that grow in place or move intact, stack-like release, the limit,
// and refusal without throwing.
#include "tagarena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

bool aligned(const void* p, size_t align) {
  return reinterpret_cast<uintptr_t>(p) % align == 0;
}

// A run of bytes grown to `size`, one piece at a time, filled with a pattern that shows any byte
// lost in a move.
struct ByteRun {
  void* ptr = nullptr;
  uint32_t len = 0;
  uint32_t cap = 0;

  bool growTo(tagarena& arena, uint32_t size, uint32_t piece) {
    while (len < size) {
      const uint32_t n = std::min(piece, size - len);
      if (n > cap - len && !arena.grow(ptr, cap, len, n, 1, 1)) return false;
      for (uint32_t i = 0; i < n; ++i) static_cast<char*>(ptr)[len + i] = pattern(len + i);
      len += n;
    }
    return true;
  }
  static char pattern(uint32_t i) { return static_cast<char>('a' + i % 23); }
  bool intact() const {
    for (uint32_t i = 0; i < len; ++i)
      if (static_cast<const char*>(ptr)[i] != pattern(i)) return false;
    return true;
  }
};

TEST(TagArena, AllocationsAreAlignedAndDistinct) {
  tagarena arena;
  char* last = nullptr;
  for (size_t align : {1, 2, 4, 8}) {
    for (size_t size : {1, 3, 8, 40, 1000}) {
      auto* p = static_cast<char*>(arena.allocate(size, align));
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(aligned(p, align)) << size << " " << align;
      std::memset(p, 0x5a, size);  // ASan reports a block that overlaps another's end
      EXPECT_NE(p, last);
      last = p;
    }
  }
}

// Runs grow in place while nothing follows them, move intact when something does, and outgrow
// the chunks into blocks of their own.
TEST(TagArena, RunsGrowInPlaceOrMoveIntact) {
  tagarena arena;
  ByteRun a;
  ASSERT_TRUE(a.growTo(arena, 100, 7));
  const void* before = a.ptr;
  ASSERT_TRUE(a.growTo(arena, 1000, 7));
  EXPECT_EQ(a.ptr, before);  // nothing was allocated after it

  ASSERT_NE(arena.allocate(8, 8), nullptr);  // now something is
  ASSERT_TRUE(a.growTo(arena, 5000, 1000));
  EXPECT_NE(a.ptr, before);
  EXPECT_TRUE(a.intact());

  ASSERT_TRUE(a.growTo(arena, 3 * tagarena::kChunkBytes, 4096));
  EXPECT_TRUE(a.intact());
  EXPECT_GE(arena.bytes(), 3 * tagarena::kChunkBytes);
}

TEST(TagArena, TrimGivesTheTailBackOnlyWhenNothingFollows) {
  tagarena arena;
  void* ptr = nullptr;
  uint32_t cap = 0;
  ASSERT_TRUE(arena.claimRest(ptr, cap));
  EXPECT_GE(cap, tagarena::kFirstRunBytes);
  arena.trim(ptr, cap, 5, 1);
  EXPECT_EQ(cap, 5u);
  EXPECT_EQ(arena.allocate(1, 1), static_cast<char*>(ptr) + 5);
  arena.trim(ptr, cap, 2, 1);  // something follows now: kept as it is
  EXPECT_EQ(cap, 5u);
}

// A run that claimed the rest of a chunk may be larger than a block of its own would be; when it
// outgrows the chunk it moves like any other, and its old place is no block to free.
TEST(TagArena, AClaimedRestThatOutgrowsItsChunkMovesIntact) {
  tagarena arena;
  ByteRun run;
  ASSERT_TRUE(arena.claimRest(run.ptr, run.cap));
  EXPECT_GT(run.cap, tagarena::kLargeBytes);
  ASSERT_TRUE(run.growTo(arena, 3 * tagarena::kChunkBytes, 5000));
  EXPECT_TRUE(run.intact());
}

// Release frees everything after the mark: the next allocation reuses the place, large blocks
// go back to the system, and at most one spare chunk stays.
TEST(TagArena, ReleaseGivesBackEverythingAfterTheMark) {
  tagarena arena;
  ASSERT_NE(arena.allocate(16, 8), nullptr);
  const tagarena::Mark mark = arena.mark();
  const size_t held = arena.bytes();
  void* first = arena.allocate(24, 8);
  for (int i = 0; i < 100; ++i) ASSERT_NE(arena.allocate(4000, 8), nullptr);  // several chunks
  ASSERT_NE(arena.allocate(tagarena::kLargeBytes + 1, 8), nullptr);
  ByteRun large;
  ASSERT_TRUE(large.growTo(arena, 2 * tagarena::kChunkBytes, 10000));
  EXPECT_GT(arena.bytes(), held + 4 * tagarena::kChunkBytes);

  arena.release(mark);
  EXPECT_LE(arena.bytes(), held + tagarena::kChunkBytes);
  EXPECT_EQ(arena.allocate(24, 8), first);

  // The same again ends where it ended: nothing is lost over repeated rounds.
  for (int round = 0; round < 3; ++round) {
    const tagarena::Mark again = arena.mark();
    for (int i = 0; i < 100; ++i) ASSERT_NE(arena.allocate(4000, 8), nullptr);
    arena.release(again);
    EXPECT_LE(arena.bytes(), held + tagarena::kChunkBytes);
  }
}

TEST(TagArena, ReleaseToTheStartEmptiesIt) {
  tagarena arena;
  const tagarena::Mark start = arena.mark();
  for (int i = 0; i < 50; ++i) ASSERT_NE(arena.allocate(5000, 8), nullptr);
  arena.release(start);
  EXPECT_LE(arena.bytes(), tagarena::kChunkBytes);
  EXPECT_NE(arena.allocate(8, 8), nullptr);
}

// Past the limit, or past the longest run, the arena says no and changes nothing.
TEST(TagArena, RefusesPastItsLimitWithoutThrowing) {
  tagarena arena;
  arena.setLimit(2 * tagarena::kChunkBytes);
  ByteRun run;
  EXPECT_FALSE(run.growTo(arena, 3 * tagarena::kChunkBytes, 1000));
  EXPECT_TRUE(run.intact());
  EXPECT_LE(arena.bytes(), arena.limit());
  EXPECT_EQ(arena.allocate(2 * tagarena::kChunkBytes, 8), nullptr);
  EXPECT_EQ(arena.allocate(SIZE_MAX, 8), nullptr);

  void* ptr = run.ptr;
  uint32_t cap = run.cap;
  EXPECT_FALSE(arena.grow(ptr, cap, run.len, tagarena::kMaxRun, 1, 1));
  EXPECT_EQ(ptr, run.ptr);
  EXPECT_EQ(cap, run.cap);

  // A raised limit lets the same run go on.
  arena.setLimit(SIZE_MAX);
  EXPECT_TRUE(run.growTo(arena, 3 * tagarena::kChunkBytes, 1000));
  EXPECT_TRUE(run.intact());
}

}  // namespace
