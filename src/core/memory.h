// The pooled allocator: one free list per exact block size below 500 bytes;
// larger blocks go straight to the system heap.  Blocks carry no header, so
// the caller gives the size again when it returns a block.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int MEMORY_TABLE_SIZE = 500;  // sizes 0..499 are pooled
inline constexpr int MINIMUM_BLOCK_SIZE = 4;

using OutOfMemoryFunction = int (*)(size_t);
using YieldFunction = void (*)();

struct slabChunk;

struct MemoryData {
  void **freeBlockTable = nullptr;  // MEMORY_TABLE_SIZE list heads
  // The slabs: per block size, the free blocks and the chunks they are cut
  // from (MEMORY_TABLE_SIZE heads each).
  void **slabFreeTable = nullptr;
  slabChunk **slabChunkTable = nullptr;
  int32_t bytesAllocated = 0;
  int32_t allocationCount = 0;
  int conserveMode = 0;
  OutOfMemoryFunction outOfMemoryHandler = nullptr;  // null: default handler
  YieldFunction yieldHook = nullptr;
};

void InitializeMemoryPools();
// Returns every pooled block and the table itself to the system heap.
void TeardownMemoryPools();

void *SysAllocate(size_t size);
int SysRelease(void *block, size_t size);
void *SysAllocateLong(size_t size);
int SysReleaseLong(void *block, size_t size);

void *PoolGet(size_t size);
void *PoolGetZeroed(size_t size);
void *PoolGetLong(size_t size);
int PoolReturn(void *block, size_t size);
int PoolReturnLong(void *block, size_t size);
void *ResizeBlock(void *oldBlock, size_t oldSize, size_t newSize);
long ReleasePooledMemory(long maximum, int printFlag);

int32_t BytesAllocated();
int32_t AllocationCount();
int32_t AdjustBytesAllocated(int32_t delta);
int32_t AdjustAllocationCount(int32_t delta);
long PooledBytes();
long PooledBytesActual();
int SetConserveMode(int flag);
int GetConserveMode();
OutOfMemoryFunction SetOutOfMemoryHandler(OutOfMemoryFunction handler);
void SetYieldHook(YieldFunction hook);
YieldFunction GetYieldHook();
void CopyBytes(void *destination, const void *source, size_t count);

// Fixed-size records: pop or push on the list of the record's exact size.
void *PoolGetRecordBytes(size_t size);
void PoolReturnRecordBytes(void *block, size_t size);

// Slabs: blocks of one size cut from chunks of SLAB_CHUNK_SIZE bytes, for
// the records an engine makes by the million (number atoms).
// A slab block costs its size and no more: no heap header, no heap call.
// mem-used counts whole chunks; release-mem gives back the chunks whose
// blocks are all free.  Sizes from MEMORY_TABLE_SIZE up go to the pools.
inline constexpr size_t SLAB_CHUNK_SIZE = 16384;
void *SlabGet(size_t size);
void SlabReturn(void *block, size_t size);
// Bytes of the chunks that serve blocks of that size.
long SlabChunkBytes(size_t size);

template <typename T> inline T *PoolGetRecord() {
  static_assert(sizeof(T) < MEMORY_TABLE_SIZE, "record too large for the pools");
  return static_cast<T *>(PoolGetRecordBytes(sizeof(T)));
}
template <typename T> inline void PoolReturnRecord(T *record) {
  PoolReturnRecordBytes(record, sizeof(T));
}
