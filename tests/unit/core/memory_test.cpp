// Unit tests of the pooled allocator: size classes, recycling, resizing,
// bounded release, counters and the fatal paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/engine.h"
#include "core/memory.h"

namespace {

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef ORVEX_POOL_PASSTHROUGH
    // Sanitizer builds hand every block to the system heap; there are no
    // free lists to observe.
    GTEST_SKIP() << "pools are bypassed in sanitizer builds";
#endif
    engine_ = CreateEngine();
    // Start from empty lists so that PooledBytes only reflects this test.
    ReleasePooledMemory(-1, 0);
  }
  void TearDown() override {
    if (engine_ != nullptr) DestroyEngine(engine_);
  }

  Engine *engine_ = nullptr;
};

TEST_F(MemoryTest, TinyRequestsAreServedAsFourByteBlocks) {
  for (size_t requested : {1u, 2u, 3u}) {
    SCOPED_TRACE(requested);
    int32_t before = BytesAllocated();
    void *block = PoolGet(requested);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(BytesAllocated() - before, 4);
    std::memset(block, 0x5A, 4);  // all four bytes are usable
    // Returned with the size that was asked for; it lands in the 4-byte list.
    EXPECT_EQ(PoolReturn(block, requested), 1);
    EXPECT_EQ(PooledBytes(), 4);
    EXPECT_EQ(PoolGet(4), block);
    EXPECT_EQ(PooledBytes(), 0);
    PoolReturn(block, 4);
    ReleasePooledMemory(-1, 0);
  }
}

TEST_F(MemoryTest, FourHundredNinetyNineIsPooledFiveHundredIsNot) {
  int32_t bytes = BytesAllocated();
  int32_t blocks = AllocationCount();

  void *pooled = PoolGet(499);
  EXPECT_EQ(BytesAllocated(), bytes + 499);
  EXPECT_EQ(AllocationCount(), blocks + 1);
  EXPECT_EQ(PoolReturn(pooled, 499), 1);
  EXPECT_EQ(BytesAllocated(), bytes + 499) << "a pooled block stays counted";
  EXPECT_EQ(PooledBytes(), 499);
  EXPECT_EQ(PooledBytesActual(), 499);
  EXPECT_EQ(PoolGet(499), pooled) << "the pooled block is reused";
  PoolReturn(pooled, 499);

  void *large = PoolGet(500);
  EXPECT_EQ(BytesAllocated(), bytes + 499 + 500);
  EXPECT_EQ(PoolReturn(large, 500), 0) << "large blocks go back to the system";
  EXPECT_EQ(BytesAllocated(), bytes + 499);
  EXPECT_EQ(AllocationCount(), blocks + 1);
  EXPECT_EQ(PooledBytes(), 499);

  void *longBlock = PoolGetLong(4000);
  EXPECT_EQ(BytesAllocated(), bytes + 499 + 4000);
  PoolReturnLong(longBlock, 4000);
  EXPECT_EQ(BytesAllocated(), bytes + 499);
}

TEST_F(MemoryTest, ZeroedBlockIsZeroAlsoWhenRecycled) {
  for (size_t size : {4u, 64u, 499u, 600u}) {
    SCOPED_TRACE(size);
    unsigned char *block = static_cast<unsigned char *>(PoolGet(size));
    std::memset(block, 0xAB, size);
    PoolReturn(block, size);
    unsigned char *zeroed = static_cast<unsigned char *>(PoolGetZeroed(size));
    if (size < 500) {
      EXPECT_EQ(zeroed, block) << "recycled from the free list";
    }
    for (size_t i = 0; i < size; i++) ASSERT_EQ(zeroed[i], 0) << "byte " << i;
    PoolReturn(zeroed, size);
  }
}

TEST_F(MemoryTest, ResizeBlockKeepsPrefixAndZeroesGrowth) {
  struct Case {
    size_t oldSize, newSize;
  };
  for (Case c : {Case{10, 4}, Case{4, 10}, Case{8, 8}, Case{100, 700}, Case{700, 20}}) {
    SCOPED_TRACE(testing::Message() << c.oldSize << " -> " << c.newSize);
    unsigned char *old = static_cast<unsigned char *>(PoolGet(c.oldSize));
    for (size_t i = 0; i < c.oldSize; i++) old[i] = static_cast<unsigned char>(i + 1);
    unsigned char *grown = static_cast<unsigned char *>(ResizeBlock(old, c.oldSize, c.newSize));
    ASSERT_NE(grown, nullptr);
    size_t kept = c.oldSize < c.newSize ? c.oldSize : c.newSize;
    for (size_t i = 0; i < kept; i++) ASSERT_EQ(grown[i], i + 1) << "byte " << i;
    for (size_t i = kept; i < c.newSize; i++) ASSERT_EQ(grown[i], 0) << "byte " << i;
    PoolReturn(grown, c.newSize);
  }
}

TEST_F(MemoryTest, ResizeBlockEdges) {
  void *old = PoolGet(24);
  EXPECT_EQ(ResizeBlock(old, 24, 0), nullptr);
  EXPECT_EQ(PooledBytes(), 24) << "the old block was returned";

  void *fresh = ResizeBlock(nullptr, 0, 16);
  ASSERT_NE(fresh, nullptr);
  PoolReturn(fresh, 16);
  EXPECT_EQ(ResizeBlock(nullptr, 0, 0), nullptr);
}

TEST_F(MemoryTest, BoundedReleaseStopsAfterTheClassThatPassesTheMaximum) {
  // Largest sizes go first: 60 (total 60), then 50 (total 110 > 100): stop.
  for (size_t size : {30u, 40u, 50u, 60u}) PoolReturn(PoolGet(size), size);
  int32_t before = BytesAllocated();
  EXPECT_EQ(ReleasePooledMemory(100, 0), 110);
  EXPECT_EQ(PooledBytes(), 70);
  EXPECT_EQ(BytesAllocated(), before - 110);

  EXPECT_EQ(ReleasePooledMemory(-1, 0), 70);
  EXPECT_EQ(PooledBytes(), 0);
  EXPECT_EQ(ReleasePooledMemory(-1, 0), 0);
}

TEST_F(MemoryTest, BoundedReleaseCountsWholeClasses) {
  // Three 48-byte blocks: the class is emptied completely before the check.
  std::vector<void *> blocks;
  for (int i = 0; i < 3; i++) blocks.push_back(PoolGet(48));
  for (void *b : blocks) PoolReturn(b, 48);
  PoolReturn(PoolGet(8), 8);
  EXPECT_EQ(ReleasePooledMemory(10, 0), 144);
  EXPECT_EQ(PooledBytes(), 8);
}

TEST_F(MemoryTest, ReleaseStopsWhenHaltIsSet) {
  // The halt check follows every size class, so only the largest goes.
  PoolReturn(PoolGet(499), 499);
  PoolReturn(PoolGet(100), 100);
  CurrentEngine().evaluation.haltExecution = 1;
  EXPECT_EQ(ReleasePooledMemory(-1, 0), 499);
  CurrentEngine().evaluation.haltExecution = 0;
  EXPECT_EQ(PooledBytes(), 100);
}

TEST_F(MemoryTest, ReleaseWithPrintFlagAnnouncesItself) {
  testing::internal::CaptureStdout();
  ReleasePooledMemory(-1, 1);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n*** DEALLOCATING MEMORY ***\n*** MEMORY  DEALLOCATED ***\n");
}

int yieldCalls = 0;
void CountYield() { yieldCalls++; }

TEST_F(MemoryTest, ReleaseCallsTheYieldHook) {
  yieldCalls = 0;
  SetYieldHook(CountYield);
  EXPECT_EQ(GetYieldHook(), CountYield);
  std::vector<void *> blocks;
  for (int i = 0; i < 250; i++) blocks.push_back(PoolGet(16));
  for (void *b : blocks) PoolReturn(b, 16);
  ReleasePooledMemory(-1, 0);
  // One call per size class 499..4, plus one per 100 blocks freed.
  EXPECT_EQ(yieldCalls, 496 + 2);
  SetYieldHook(nullptr);
}

TEST_F(MemoryTest, CountersAndFlags) {
  int32_t bytes = BytesAllocated();
  int32_t blocks = AllocationCount();
  void *raw = SysAllocate(1000);
  EXPECT_EQ(BytesAllocated(), bytes + 1000);
  EXPECT_EQ(AllocationCount(), blocks + 1);
  EXPECT_EQ(SysRelease(raw, 1000), 0);
  EXPECT_EQ(BytesAllocated(), bytes);
  EXPECT_EQ(AllocationCount(), blocks);

  EXPECT_EQ(AdjustBytesAllocated(-10), bytes - 10);
  EXPECT_EQ(AdjustBytesAllocated(10), bytes);
  EXPECT_EQ(AdjustAllocationCount(3), blocks + 3);
  EXPECT_EQ(AdjustAllocationCount(-3), blocks);

  EXPECT_EQ(GetConserveMode(), 0);
  EXPECT_EQ(SetConserveMode(1), 0);
  EXPECT_EQ(GetConserveMode(), 1);
  EXPECT_EQ(SetConserveMode(0), 1);

  unsigned char source[6] = {1, 2, 3, 4, 5, 6};
  unsigned char target[6] = {};
  CopyBytes(target, source, 6);
  EXPECT_EQ(std::memcmp(target, source, 6), 0);
}

TEST_F(MemoryTest, RecordsRecycleThroughTheirSizeList) {
  struct Pair {
    void *a;
    void *b;
  };
  Pair *first = PoolGetRecord<Pair>();
  PoolReturnRecord(first);
  EXPECT_EQ(PooledBytes(), static_cast<long>(sizeof(Pair)));
  EXPECT_EQ(PoolGetRecord<Pair>(), first);
  EXPECT_EQ(PooledBytes(), 0);
  PoolReturn(first, sizeof(Pair));  // the same list serves sized returns
  EXPECT_EQ(PoolGet(sizeof(Pair)), first);
  PoolReturnRecord(first);
}

TEST_F(MemoryTest, SlabChunksAreCountedWholeAndGivenBackOnceEmpty) {
  // Sizes no start-up record uses, so every chunk seen here is this test's.
  for (size_t size : {40u, 168u, 496u}) {
    SCOPED_TRACE(size);
    const int32_t before = BytesAllocated();
    ASSERT_EQ(SlabChunkBytes(size), 0);

    // Fill the first chunk and start a second one.
    std::vector<char *> blocks;
    while (SlabChunkBytes(size) < static_cast<long>(2 * SLAB_CHUNK_SIZE)) {
      blocks.push_back(static_cast<char *>(SlabGet(size)));
      ASSERT_NE(blocks.back(), nullptr);
      EXPECT_EQ(BytesAllocated() - before, static_cast<int32_t>(SlabChunkBytes(size)));
    }
    const size_t perChunk = blocks.size() - 1;
    // A chunk is spent on blocks but for its small header and a remainder.
    EXPECT_LE(perChunk * size, SLAB_CHUNK_SIZE);
    EXPECT_GE(perChunk * size, SLAB_CHUNK_SIZE - size - 64);
    std::vector<char *> sorted = blocks;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); i++) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(sorted[i]) % 8, 0u);
      if (i > 0) {
        EXPECT_GE(static_cast<size_t>(sorted[i] - sorted[i - 1]), size) << "blocks overlap";
      }
      std::memset(sorted[i], 0x6B, size);
    }
    EXPECT_EQ(PooledBytes(), 0) << "slab blocks are not pooled blocks";

    // One live block keeps the first chunk; the second one goes back.
    char *kept = blocks.front();
    for (size_t i = 1; i < blocks.size(); i++) SlabReturn(blocks[i], size);
    EXPECT_EQ(PooledBytes(), 0);
    EXPECT_EQ(ReleasePooledMemory(-1, 0), static_cast<long>(SLAB_CHUNK_SIZE));
    EXPECT_EQ(SlabChunkBytes(size), static_cast<long>(SLAB_CHUNK_SIZE));
    EXPECT_EQ(BytesAllocated() - before, static_cast<int32_t>(SLAB_CHUNK_SIZE));

    // The free blocks left are those of the kept chunk, reused first.
    char *again = static_cast<char *>(SlabGet(size));
    EXPECT_NE(std::find(blocks.begin(), blocks.begin() + static_cast<long>(perChunk), again),
              blocks.begin() + static_cast<long>(perChunk));
    EXPECT_EQ(BytesAllocated() - before, static_cast<int32_t>(SLAB_CHUNK_SIZE));
    SlabReturn(again, size);
    EXPECT_EQ(SlabGet(size), again) << "a returned block is the next one served";
    SlabReturn(again, size);
    SlabReturn(kept, size);
    EXPECT_EQ(ReleasePooledMemory(-1, 0), static_cast<long>(SLAB_CHUNK_SIZE));
    EXPECT_EQ(SlabChunkBytes(size), 0);
    EXPECT_EQ(BytesAllocated(), before);
  }
}

TEST_F(MemoryTest, ReleaseKeepsExactlyTheSlabChunksWithLiveBlocks) {
  const size_t size = 232;  // a size no start-up record uses
  const int32_t before = BytesAllocated();
  ASSERT_EQ(SlabChunkBytes(size), 0);
  // Nine chunks; the blocks of each are noted as the chunk count grows.
  std::vector<std::vector<void *>> byChunk;
  while (true) {
    long chunks = SlabChunkBytes(size) / static_cast<long>(SLAB_CHUNK_SIZE);
    void *block = SlabGet(size);
    ASSERT_NE(block, nullptr);
    if (SlabChunkBytes(size) / static_cast<long>(SLAB_CHUNK_SIZE) != chunks) {
      if (byChunk.size() == 9) {
        SlabReturn(block, size);
        break;
      }
      byChunk.emplace_back();
    }
    byChunk.back().push_back(block);
  }
  // Every other chunk keeps one block, the one in the middle of its run.
  std::vector<void *> kept;
  for (size_t c = 0; c < byChunk.size(); c++) {
    for (size_t i = 0; i < byChunk[c].size(); i++) {
      if (c % 2 == 1 && i == byChunk[c].size() / 2)
        kept.push_back(byChunk[c][i]);
      else
        SlabReturn(byChunk[c][i], size);
    }
  }
  ReleasePooledMemory(-1, 0);
  EXPECT_EQ(SlabChunkBytes(size), static_cast<long>(4 * SLAB_CHUNK_SIZE));
  EXPECT_EQ(BytesAllocated() - before, static_cast<int32_t>(4 * SLAB_CHUNK_SIZE));
  // The blocks still free are all in the kept chunks: serving them needs
  // no new chunk, and none of them is a block of a released chunk.
  const size_t freeLeft = 4 * (byChunk[1].size() - 1);
  std::vector<void *> served;
  for (size_t i = 0; i < freeLeft; i++) served.push_back(SlabGet(size));
  EXPECT_EQ(SlabChunkBytes(size), static_cast<long>(4 * SLAB_CHUNK_SIZE));
  for (void *block : served) {
    bool inKeptChunk = false;
    for (size_t c = 1; c < byChunk.size(); c += 2) {
      inKeptChunk = inKeptChunk || std::find(byChunk[c].begin(), byChunk[c].end(), block) != byChunk[c].end();
    }
    EXPECT_TRUE(inKeptChunk);
  }
  for (void *block : served) SlabReturn(block, size);
  for (void *block : kept) SlabReturn(block, size);
  ReleasePooledMemory(-1, 0);
  EXPECT_EQ(SlabChunkBytes(size), 0);
  EXPECT_EQ(BytesAllocated(), before);
}

TEST_F(MemoryTest, SlabSizesFromFiveHundredGoToTheSystem) {
  const int32_t before = BytesAllocated();
  void *block = SlabGet(600);
  EXPECT_EQ(BytesAllocated(), before + 600);
  EXPECT_EQ(SlabChunkBytes(600), 0);
  SlabReturn(block, 600);
  EXPECT_EQ(BytesAllocated(), before);
}

// Death tests read stderr; this router sends the error channel there.
int AnswersErrorChannel(const char *logicalName) { return std::strcmp(logicalName, "werror") == 0; }
int PrintToStderr(const char *, const char *text) {
  std::fputs(text, stderr);
  return 1;
}
void CreateEngineWithErrorsOnStderr() {
  CreateEngine();
  RegisterRouter("stderr-capture", 100, AnswersErrorChannel, PrintToStderr, nullptr, nullptr, nullptr);
}

#if !defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator aborts on impossible sizes instead of failing.
int refusals = 0;
int RefuseAllocation(size_t) {
  refusals++;
  return 1;
}

TEST_F(MemoryTest, ExhaustionWithARefusingHandlerYieldsNull) {
  refusals = 0;
  OutOfMemoryFunction previous = SetOutOfMemoryHandler(RefuseAllocation);
  ASSERT_NE(previous, nullptr) << "a default handler is installed at start-up";
  PoolReturn(PoolGet(32), 32);
  int32_t bytes = BytesAllocated();
  testing::internal::CaptureStdout();
  EXPECT_EQ(SysAllocate(SIZE_MAX / 2), nullptr);
  std::string dialog = testing::internal::GetCapturedStdout();
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(PooledBytes(), 0) << "pooled memory was given back first";
  EXPECT_EQ(BytesAllocated(), bytes - 32);
  EXPECT_NE(dialog.find("*** DEALLOCATING MEMORY ***"), std::string::npos);
  EXPECT_EQ(SetOutOfMemoryHandler(previous), RefuseAllocation);
}

TEST(MemoryDeathTest, DefaultExhaustionHandlerEndsTheProcess) {
  EXPECT_EXIT(
      {
        CreateEngineWithErrorsOnStderr();
        SysAllocate(SIZE_MAX / 2);
      },
      testing::ExitedWithCode(1), "\\[MEMORY1\\] Out of memory\\.");
}
#endif

TEST(MemoryDeathTest, ReturningABlockOfSizeZeroIsASystemError) {
  EXPECT_EXIT(
      {
        CreateEngineWithErrorsOnStderr();
        PoolReturn(PoolGet(8), 0);
      },
      testing::ExitedWithCode(1), "SYSTEM ERROR \\*\\*\\*\nID = MEMORY1\n");
}

}  // namespace
