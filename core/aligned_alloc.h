// Heap blocks that start on a multiple of 32 bytes, given back by their
// aligned pointer alone.
#ifndef TARVEX_CORE_ALIGNED_ALLOC_H_
#define TARVEX_CORE_ALIGNED_ALLOC_H_

#include <cstdint>

// Returns at least `size` bytes (size 0 included) starting on a multiple of
// 32 bytes, 0 or 16 bytes after the start of a heap block of size + 32
// bytes. The content is undefined. Returns null when the heap cannot supply
// the block or the table that records it; the table in use then stays.
// Not thread-safe.
void* AllocAligned(std::uint64_t size);

// Gives back a pointer from AllocAligned. Null, or a pointer that is not out,
// does nothing.
void FreeAligned(void* p);

// The process-wide table of blocks that are out, exposed so that its
// growth rules can be tested on a table of its own.
class AlignedBlockTable {
 public:
  static constexpr std::uint64_t kInitialCapacity = 1024;

  AlignedBlockTable() = default;
  AlignedBlockTable(const AlignedBlockTable&) = delete;
  AlignedBlockTable& operator=(const AlignedBlockTable&) = delete;
  // Releases the table itself; blocks still out are not released.
  ~AlignedBlockTable();

  void* Alloc(std::uint64_t size);
  void Free(void* p);

  // Slots in the table (1024 before the first Alloc).
  std::uint64_t capacity() const { return m_Capacity; }
  // Blocks out.
  std::uint64_t used() const { return m_Used; }
  // The heap block recorded in `slot`, 0 when empty. REQUIRES: slot < capacity
  // and a table exists.
  std::uintptr_t slot(std::uint64_t slot) const { return m_Slots[slot]; }

 private:
  bool Grow();

  std::uint64_t m_Capacity = kInitialCapacity;
  std::uint64_t m_Used = 0;
  std::uintptr_t* m_Slots = nullptr;
};

#endif  // TARVEX_CORE_ALIGNED_ALLOC_H_
