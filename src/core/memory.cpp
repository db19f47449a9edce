// The pooled allocator: per-size free lists threaded through the blocks
// themselves, the system-heap counters and recovery from exhaustion.
#include "core/memory.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <cstring>

#include "core/constant.h"
#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"

namespace {

MemoryData &Memory() { return CurrentEngine().memory; }

// A free block holds the link to the next free block of its size in its
// first word.  Requests of 4 to 7 bytes are counted and listed by their own
// size, but the system block behind them is always large enough for that
// link, so threading a small block never writes past its end.
constexpr size_t kPhysicalMinimum = sizeof(void *);

inline void *&NextFree(void *block) { return *static_cast<void **>(block); }

int DefaultOutOfMemory(size_t) {
  PrintErrorTag(Tag::MEMORY, 1, true);
  RouterPrint(WERROR, "Out of memory.\n");
  RouterExit(1);
  return 1;
}

void *RawAllocate(size_t size) { return std::malloc(size < kPhysicalMinimum ? kPhysicalMinimum : size); }

// Sanitizer builds pass every block straight to the system heap, so that a
// use after return is seen by the address checker instead of being hidden
// by a recycled block.  The counters behave as in the pooled build.
#ifdef ORVEX_POOL_PASSTHROUGH
constexpr bool kPassThrough = true;
#else
constexpr bool kPassThrough = false;
#endif

void *FromPool(size_t size) {
  if (size < MINIMUM_BLOCK_SIZE) size = MINIMUM_BLOCK_SIZE;
  if (!kPassThrough && size < static_cast<size_t>(MEMORY_TABLE_SIZE)) {
    void **table = Memory().freeBlockTable;
    void *block = table[size];
    if (block != nullptr) {
      table[size] = NextFree(block);
      return block;
    }
  }
  return SysAllocate(size);
}

int ToPool(void *block, size_t size) {
  if (size == 0) FatalSystemError(Tag::MEMORY, 1);
  if (size < MINIMUM_BLOCK_SIZE) size = MINIMUM_BLOCK_SIZE;
  if (kPassThrough || size >= static_cast<size_t>(MEMORY_TABLE_SIZE)) return SysRelease(block, size);
  void **table = Memory().freeBlockTable;
  NextFree(block) = table[size];
  table[size] = block;
  return 1;
}

// ---------------------------------------------------------------- slabs

}  // namespace

struct slabChunk {
  slabChunk *next;
  uint32_t blockCount;
  uint32_t freeBlocks;  // counted while release-mem looks for empty chunks
};

namespace {

constexpr size_t kSlabHeader = (sizeof(slabChunk) + 15) & ~static_cast<size_t>(15);

// Slab blocks hold the free-list link and keep it aligned.
size_t SlabBlockSize(size_t size) {
  if (size < sizeof(void *)) size = sizeof(void *);
  return (size + 7) & ~static_cast<size_t>(7);
}

bool SlabServes(size_t size) { return !kPassThrough && size < static_cast<size_t>(MEMORY_TABLE_SIZE); }

char *FirstSlabBlock(slabChunk *chunk) { return reinterpret_cast<char *>(chunk) + kSlabHeader; }

bool ChunkHolds(slabChunk *chunk, const void *block) {
  const char *start = reinterpret_cast<const char *>(chunk);
  const char *address = static_cast<const char *>(block);
  return address >= start && address < start + SLAB_CHUNK_SIZE;
}

// A fresh chunk's blocks go on the free list in address order.
bool AddSlabChunk(size_t size) {
  MemoryData &memory = Memory();
  auto *chunk = static_cast<slabChunk *>(SysAllocate(SLAB_CHUNK_SIZE));
  if (chunk == nullptr) return false;
  const auto count = static_cast<uint32_t>((SLAB_CHUNK_SIZE - kSlabHeader) / size);
  chunk->blockCount = count;
  chunk->freeBlocks = 0;
  chunk->next = memory.slabChunkTable[size];
  memory.slabChunkTable[size] = chunk;
  char *block = FirstSlabBlock(chunk);
  void *rest = memory.slabFreeTable[size];
  for (uint32_t i = count; i-- > 0;) {
    void *b = block + static_cast<size_t>(i) * size;
    NextFree(b) = rest;
    rest = b;
  }
  memory.slabFreeTable[size] = rest;
  return true;
}

// The chunk of the table that holds the block, or null: `sorted` holds the
// chunks in address order.
slabChunk *OwningChunk(slabChunk *const *sorted, size_t count, const void *block) {
  const auto *address = static_cast<const char *>(block);
  size_t low = 0, high = count;  // the first chunk starting past the block
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (std::less<const char *>()(address, reinterpret_cast<const char *>(sorted[middle])))
      high = middle;
    else
      low = middle + 1;
  }
  if (low == 0) return nullptr;
  slabChunk *chunk = sorted[low - 1];
  return ChunkHolds(chunk, block) ? chunk : nullptr;
}

// Gives back the chunks of one block size whose blocks are all free.  The
// free blocks are counted per chunk through a sorted array of the chunks,
// then those of the empty chunks leave the free list, which keeps its order.
long ReleaseEmptySlabChunks(size_t size) {
  MemoryData &memory = Memory();
  void *&blocks = memory.slabFreeTable[size];
  slabChunk *&chunks = memory.slabChunkTable[size];
  if (blocks == nullptr || chunks == nullptr) return 0;
  size_t count = 0;
  for (slabChunk *c = chunks; c != nullptr; c = c->next) count++;
  // Memory may be short here (release-mem runs when an allocation fails):
  // without room for the array, the chunks simply stay.
  auto *sorted = new (std::nothrow) slabChunk *[count];
  if (sorted == nullptr) return 0;
  size_t n = 0;
  for (slabChunk *c = chunks; c != nullptr; c = c->next) {
    c->freeBlocks = 0;
    sorted[n++] = c;
  }
  std::sort(sorted, sorted + count, std::less<slabChunk *>());
  for (void *b = blocks; b != nullptr; b = NextFree(b)) {
    if (slabChunk *chunk = OwningChunk(sorted, count, b)) chunk->freeBlocks++;
  }
  for (void **link = &blocks; *link != nullptr;) {
    slabChunk *chunk = OwningChunk(sorted, count, *link);
    if (chunk != nullptr && chunk->freeBlocks == chunk->blockCount)
      *link = NextFree(*link);
    else
      link = &NextFree(*link);
  }
  delete[] sorted;
  long total = 0;
  for (slabChunk **link = &chunks; *link != nullptr;) {
    slabChunk *c = *link;
    if (c->freeBlocks == c->blockCount) {
      *link = c->next;
      SysRelease(c, SLAB_CHUNK_SIZE);
      total += static_cast<long>(SLAB_CHUNK_SIZE);
    } else {
      c->freeBlocks = 0;
      link = &c->next;
    }
  }
  return total;
}

}  // namespace

namespace {

// A block of a size whose free list is empty: from a new chunk.
[[gnu::noinline]] void *SlabGetFromNewChunk(size_t size) {
  if (!AddSlabChunk(size)) return nullptr;
  void **table = Memory().slabFreeTable;
  void *block = table[size];
  table[size] = NextFree(block);
  return block;
}

}  // namespace

void *SlabGet(size_t size) {
  if (!SlabServes(size)) return FromPool(size);
  size = SlabBlockSize(size);
  void **table = Memory().slabFreeTable;
  void *block = table[size];
  if (block == nullptr) return SlabGetFromNewChunk(size);
  table[size] = NextFree(block);
  return block;
}

void SlabReturn(void *block, size_t size) {
  if (!SlabServes(size)) {
    ToPool(block, size);
    return;
  }
  size = SlabBlockSize(size);
  void **table = Memory().slabFreeTable;
  NextFree(block) = table[size];
  table[size] = block;
}

long SlabChunkBytes(size_t size) {
  if (!SlabServes(size)) return 0;
  long total = 0;
  for (slabChunk *c = Memory().slabChunkTable[SlabBlockSize(size)]; c != nullptr; c = c->next)
    total += static_cast<long>(SLAB_CHUNK_SIZE);
  return total;
}

void InitializeMemoryPools() {
  MemoryData &memory = Memory();
  memory.freeBlockTable = static_cast<void **>(std::calloc(MEMORY_TABLE_SIZE, sizeof(void *)));
  memory.slabFreeTable = static_cast<void **>(std::calloc(MEMORY_TABLE_SIZE, sizeof(void *)));
  memory.slabChunkTable = static_cast<slabChunk **>(std::calloc(MEMORY_TABLE_SIZE, sizeof(slabChunk *)));
  // No router exists yet, so the failure cannot be reported anywhere.
  if (memory.freeBlockTable == nullptr || memory.slabFreeTable == nullptr || memory.slabChunkTable == nullptr)
    std::exit(1);
  memory.outOfMemoryHandler = DefaultOutOfMemory;
}

void TeardownMemoryPools() {
  MemoryData &memory = Memory();
  if (memory.slabChunkTable != nullptr) {
    for (int size = 0; size < MEMORY_TABLE_SIZE; size++) {
      for (slabChunk *c = memory.slabChunkTable[size]; c != nullptr;) {
        slabChunk *next = c->next;
        SysRelease(c, SLAB_CHUNK_SIZE);
        c = next;
      }
    }
  }
  std::free(memory.slabChunkTable);
  std::free(memory.slabFreeTable);
  memory.slabChunkTable = nullptr;
  memory.slabFreeTable = nullptr;
  if (memory.freeBlockTable == nullptr) return;
  for (int size = 0; size < MEMORY_TABLE_SIZE; size++) {
    void *block = memory.freeBlockTable[size];
    while (block != nullptr) {
      void *next = NextFree(block);
      SysRelease(block, static_cast<size_t>(size));
      block = next;
    }
    memory.freeBlockTable[size] = nullptr;
  }
  std::free(memory.freeBlockTable);
  memory.freeBlockTable = nullptr;
}

[[gnu::noinline]] void *SysAllocate(size_t size) {
  MemoryData &memory = Memory();
  void *block = RawAllocate(size);
  if (block == nullptr) {
    long quota = static_cast<long>(size) * 5 > 4096 ? static_cast<long>(size) * 5 : 4096;
    ReleasePooledMemory(quota, 0);
    block = RawAllocate(size);
  }
  if (block == nullptr) {
    ReleasePooledMemory(-1, 1);
    while ((block = RawAllocate(size)) == nullptr) {
      OutOfMemoryFunction handler = memory.outOfMemoryHandler ? memory.outOfMemoryHandler : DefaultOutOfMemory;
      if (handler(size) != 0) return nullptr;
    }
  }
  memory.bytesAllocated += static_cast<int32_t>(size);
  memory.allocationCount += 1;
  return block;
}

[[gnu::noinline]] int SysRelease(void *block, size_t size) {
  MemoryData &memory = Memory();
  std::free(block);
  memory.bytesAllocated -= static_cast<int32_t>(size);
  memory.allocationCount -= 1;
  return 0;
}

void *SysAllocateLong(size_t size) { return SysAllocate(size); }
int SysReleaseLong(void *block, size_t size) { return SysRelease(block, size); }

void *PoolGet(size_t size) { return FromPool(size); }

void *PoolGetZeroed(size_t size) {
  if (size < MINIMUM_BLOCK_SIZE) size = MINIMUM_BLOCK_SIZE;
  void *block = FromPool(size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void *PoolGetLong(size_t size) {
  if (size >= static_cast<size_t>(MEMORY_TABLE_SIZE)) return SysAllocateLong(size);
  return FromPool(size);
}

int PoolReturn(void *block, size_t size) { return ToPool(block, size); }

int PoolReturnLong(void *block, size_t size) {
  if (size >= static_cast<size_t>(MEMORY_TABLE_SIZE)) return SysReleaseLong(block, size);
  return ToPool(block, size);
}

void *PoolGetRecordBytes(size_t size) {
  if (kPassThrough) return SysAllocate(size);
  void **table = Memory().freeBlockTable;
  void *block = table[size];
  if (block == nullptr) return SysAllocate(size);
  table[size] = NextFree(block);
  return block;
}

void PoolReturnRecordBytes(void *block, size_t size) {
  if (kPassThrough) {
    SysRelease(block, size);
    return;
  }
  void **table = Memory().freeBlockTable;
  NextFree(block) = table[size];
  table[size] = block;
}

void *ResizeBlock(void *oldBlock, size_t oldSize, size_t newSize) {
  void *newBlock = newSize != 0 ? PoolGet(newSize) : nullptr;
  if (oldBlock == nullptr) return newBlock;
  if (newBlock != nullptr) {
    size_t kept = oldSize < newSize ? oldSize : newSize;
    std::memcpy(newBlock, oldBlock, kept);
    std::memset(static_cast<char *>(newBlock) + kept, 0, newSize - kept);
  }
  PoolReturn(oldBlock, oldSize);
  return newBlock;
}

long ReleasePooledMemory(long maximum, int printFlag) {
  MemoryData &memory = Memory();
  if (printFlag == 1) RouterPrint(WDIALOG, "\n*** DEALLOCATING MEMORY ***\n");
  long total = 0;
  long freedBlocks = 0;
  for (int size = MEMORY_TABLE_SIZE - 1; size >= MINIMUM_BLOCK_SIZE; size--) {
    if (memory.yieldHook != nullptr) memory.yieldHook();
    void *block = memory.freeBlockTable[size];
    while (block != nullptr) {
      void *next = NextFree(block);
      SysRelease(block, static_cast<size_t>(size));
      total += size;
      if (++freedBlocks % 100 == 0 && memory.yieldHook != nullptr) memory.yieldHook();
      block = next;
    }
    memory.freeBlockTable[size] = nullptr;
    if ((total > maximum && maximum > 0) || CurrentEngine().evaluation.haltExecution) {
      if (printFlag == 1) RouterPrint(WDIALOG, "*** MEMORY  DEALLOCATED ***\n");
      return total;
    }
  }
  // Then the slab chunks that hold no live block.
  for (int size = MEMORY_TABLE_SIZE - 1; size >= 0; size--) total += ReleaseEmptySlabChunks(static_cast<size_t>(size));
  if (printFlag == 1) RouterPrint(WDIALOG, "*** MEMORY  DEALLOCATED ***\n");
  return total;
}

int32_t BytesAllocated() { return Memory().bytesAllocated; }
int32_t AllocationCount() { return Memory().allocationCount; }

int32_t AdjustBytesAllocated(int32_t delta) { return Memory().bytesAllocated += delta; }
int32_t AdjustAllocationCount(int32_t delta) { return Memory().allocationCount += delta; }

long PooledBytes() {
  void **table = Memory().freeBlockTable;
  long total = 0;
  for (int size = MINIMUM_BLOCK_SIZE; size < MEMORY_TABLE_SIZE; size++) {
    for (void *block = table[size]; block != nullptr; block = NextFree(block)) total += size;
  }
  return total;
}

long PooledBytesActual() { return PooledBytes(); }

int SetConserveMode(int flag) {
  int previous = Memory().conserveMode;
  Memory().conserveMode = flag;
  return previous;
}

int GetConserveMode() { return Memory().conserveMode; }

OutOfMemoryFunction SetOutOfMemoryHandler(OutOfMemoryFunction handler) {
  OutOfMemoryFunction previous = Memory().outOfMemoryHandler;
  Memory().outOfMemoryHandler = handler;
  return previous;
}

void SetYieldHook(YieldFunction hook) { Memory().yieldHook = hook; }
YieldFunction GetYieldHook() { return Memory().yieldHook; }

void CopyBytes(void *destination, const void *source, size_t count) {
  if (count != 0) std::memmove(destination, source, count);
}
