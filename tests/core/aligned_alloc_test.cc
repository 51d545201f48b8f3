// Tests of the aligned allocator and of its block table: alignment, the
// place of each block in the table, growth and release in any order.
#include "core/aligned_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/platform_heap.h"

namespace {

std::uintptr_t Addr(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p);
}

// The table's slots as they are now.
std::vector<std::uintptr_t> Slots(const AlignedBlockTable& t) {
  std::vector<std::uintptr_t> slots(t.capacity());
  for (std::uint64_t s = 0; s < t.capacity(); ++s) slots[s] = t.slot(s);
  return slots;
}

// The slots that hold the heap block behind p: those whose block starts
// less than 32 bytes below p.
std::vector<std::uint64_t> SlotsFor(const AlignedBlockTable& t, void* p) {
  std::vector<std::uint64_t> found;
  for (std::uint64_t s = 0; s < t.capacity(); ++s) {
    if (t.slot(s) != 0 && Addr(p) - t.slot(s) < 32) found.push_back(s);
  }
  return found;
}

// Where the probing rules put a new block, replayed on a copy of the table:
// slot (h + n) mod capacity, the capacity doubling (slots kept in place)
// whenever the probe counter exceeds it.
class TableModel {
 public:
  std::uint64_t capacity() const { return m_Slots.size(); }
  const std::vector<std::uintptr_t>& slots() const { return m_Slots; }

  std::uint64_t Place(std::uint64_t h) {
    std::uint64_t n = 0;
    for (;;) {
      const std::uint64_t s = (h + n) % m_Slots.size();
      ++n;
      if (n > m_Slots.size()) m_Slots.resize(m_Slots.size() * 2, 0);
      if (m_Slots[s] == 0) return s;
    }
  }
  void Set(std::uint64_t s, std::uintptr_t block) { m_Slots[s] = block; }
  void Clear(std::uintptr_t block) {
    std::replace(m_Slots.begin(), m_Slots.end(), block, std::uintptr_t{0});
  }

 private:
  std::vector<std::uintptr_t> m_Slots =
      std::vector<std::uintptr_t>(AlignedBlockTable::kInitialCapacity, 0);
};

// Allocates through both the table and the model and checks that the block
// lies where the model says, 0 or 16 bytes before the aligned pointer.
void* AllocChecked(AlignedBlockTable& t, TableModel& model,
                   std::uint64_t size) {
  void* p = t.Alloc(size);
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return nullptr;
  EXPECT_EQ(Addr(p) % 32, 0u);
  const std::uint64_t s = model.Place(Addr(p) / 32);
  EXPECT_EQ(t.capacity(), model.capacity());
  if (s >= t.capacity()) {
    ADD_FAILURE() << "model slot " << s << " beyond capacity";
    return p;
  }
  const std::uintptr_t block = t.slot(s);
  const std::uintptr_t offset = Addr(p) - block;
  EXPECT_TRUE(block != 0 && (offset == 0 || offset == 16))
      << "slot " << s << " holds " << block << " for pointer " << Addr(p);
  model.Set(s, block);
  return p;
}

TEST(AlignedAllocTest, PointersAreAlignedAndUsable) {
  const std::uint64_t kSizes[] = {0,    1,    15,    16,       17,      31,
                                  32,   33,   100,   1999,     2000,    4000,
                                  4096, 6000, 65536, 1u << 20, 3u << 21};
  std::vector<void*> out;
  for (std::uint64_t size : kSizes) {
    void* p = AllocAligned(size);
    ASSERT_NE(p, nullptr) << "size " << size;
    EXPECT_EQ(Addr(p) % 32, 0u) << "size " << size;
    std::memset(p, 0xA5, size);
    out.push_back(p);
  }
  // Given back in an order other than allocation.
  std::mt19937 rng(5);
  std::shuffle(out.begin(), out.end(), rng);
  for (void* p : out) FreeAligned(p);
  FreeAligned(nullptr);
}

TEST(AlignedAllocTest, SizeZeroGivesAlignedBlock) {
  void* p = AllocAligned(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Addr(p) % 32, 0u);
  FreeAligned(p);
}

TEST(AlignedBlockTableTest, FreshTableHasNoSlotsInUse) {
  AlignedBlockTable t;
  EXPECT_EQ(t.capacity(), 1024u);
  EXPECT_EQ(t.used(), 0u);
  // Null and a foreign pointer do nothing before the table exists.
  t.Free(nullptr);
  int local = 0;
  t.Free(&local);
  EXPECT_EQ(t.capacity(), 1024u);
  EXPECT_EQ(t.used(), 0u);
}

TEST(AlignedBlockTableTest, FirstBlockGoesToItsHashSlot) {
  for (std::uint64_t size : {0u, 8u, 2000u, 6000u}) {
    AlignedBlockTable t;
    void* p = t.Alloc(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(t.capacity(), 1024u);
    EXPECT_EQ(t.used(), 1u);
    const std::uint64_t s = (Addr(p) / 32) % 1024;
    const std::uintptr_t offset = Addr(p) - t.slot(s);
    EXPECT_TRUE(t.slot(s) != 0 && (offset == 0 || offset == 16))
        << "size " << size << ": slot " << s << " holds " << t.slot(s);
    EXPECT_EQ(SlotsFor(t, p).size(), 1u) << "size " << size;
    t.Free(p);
    EXPECT_EQ(t.used(), 0u);
    EXPECT_EQ(t.slot(s), 0u);
  }
}

TEST(AlignedBlockTableTest, BlocksFreedInAnyOrderAndSlotsReused) {
  AlignedBlockTable t;
  TableModel model;
  std::mt19937 rng(17);
  std::vector<void*> out;
  for (int i = 0; i < 300; ++i) {
    out.push_back(AllocChecked(t, model, rng() % 5000));
  }
  EXPECT_EQ(t.used(), 300u);
  EXPECT_EQ(Slots(t), model.slots());

  std::shuffle(out.begin(), out.end(), rng);
  for (int round = 0; round < 3; ++round) {
    // Give back half, in shuffled order, then take as many again.
    for (int i = 0; i < 150; ++i) {
      void* p = out.back();
      out.pop_back();
      const std::vector<std::uint64_t> slots = SlotsFor(t, p);
      ASSERT_EQ(slots.size(), 1u);
      model.Clear(t.slot(slots[0]));
      t.Free(p);
      EXPECT_EQ(t.slot(slots[0]), 0u);
    }
    EXPECT_EQ(t.used(), 150u);
    EXPECT_EQ(Slots(t), model.slots());
    for (int i = 0; i < 150; ++i) {
      out.push_back(AllocChecked(t, model, rng() % 5000));
    }
    EXPECT_EQ(t.used(), 300u);
    EXPECT_EQ(Slots(t), model.slots());
    std::shuffle(out.begin(), out.end(), rng);
  }
  for (void* p : out) t.Free(p);
  EXPECT_EQ(t.used(), 0u);
  EXPECT_EQ(t.capacity(), 1024u);
  EXPECT_EQ(Slots(t), std::vector<std::uintptr_t>(1024, 0));
}

TEST(AlignedBlockTableTest, BlockThatCannotBeHadTakesNoSlot) {
  AlignedBlockTable t;
  void* kept = t.Alloc(100);
  ASSERT_NE(kept, nullptr);
  const std::vector<std::uintptr_t> before = Slots(t);
  // Sizes whose block of size + 32 bytes overflows or exceeds any heap.
  for (std::uint64_t size : {~0ull, ~0ull - 31, ~0ull - 32, 1ull << 62}) {
    EXPECT_EQ(t.Alloc(size), nullptr) << "size " << size;
    EXPECT_EQ(t.used(), 1u) << "size " << size;
    EXPECT_EQ(Slots(t), before) << "size " << size;
  }
  EXPECT_EQ(AllocAligned(~0ull), nullptr);
  t.Free(kept);
  EXPECT_EQ(t.used(), 0u);
}

TEST(AlignedBlockTableTest, ForeignPointersChangeNothing) {
  AlignedBlockTable t;
  std::vector<void*> out;
  for (int i = 0; i < 20; ++i) out.push_back(t.Alloc(64));
  void* gone = t.Alloc(64);
  t.Free(gone);
  const std::vector<std::uintptr_t> before = Slots(t);

  int local = 0;
  t.Free(&local);
  // 32 bytes past the start of a live heap block, and 32 past its aligned
  // pointer: no block starts within 31 bytes below either.
  const std::vector<std::uint64_t> slots = SlotsFor(t, out[3]);
  ASSERT_EQ(slots.size(), 1u);
  t.Free(reinterpret_cast<void*>(t.slot(slots[0]) + 32));
  t.Free(static_cast<char*>(out[3]) + 32);
  // A pointer already given back.
  t.Free(gone);
  t.Free(nullptr);
  EXPECT_EQ(t.used(), 20u);
  EXPECT_EQ(Slots(t), before);

  for (void* p : out) t.Free(p);
  EXPECT_EQ(t.used(), 0u);
}

TEST(AlignedBlockTableTest, GrowsPastFullTable) {
  AlignedBlockTable t;
  TableModel model;
  std::vector<void*> out;
  for (int i = 0; i < 1024; ++i) out.push_back(AllocChecked(t, model, 8));
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(t.capacity(), 1024u);
  EXPECT_EQ(t.used(), 1024u);
  const std::vector<std::uintptr_t> full = Slots(t);

  void* p = AllocChecked(t, model, 8);
  ASSERT_NE(p, nullptr);
  out.push_back(p);
  // The probes stay in the taken first half up to the second growth only
  // when h mod 2048 is 1023 or 1024.
  const std::uint64_t h = Addr(p) / 32;
  const std::uint64_t want =
      (h % 2048 == 1023 || h % 2048 == 1024) ? 4096 : 2048;
  EXPECT_EQ(t.capacity(), want) << "h mod 2048 = " << h % 2048;
  EXPECT_EQ(t.used(), 1025u);
  EXPECT_EQ(Slots(t), model.slots());
  // Every old entry kept its slot number.
  for (std::uint64_t s = 0; s < 1024; ++s) {
    ASSERT_EQ(t.slot(s), full[s]) << "slot " << s;
  }

  const std::uint64_t grown = t.capacity();
  std::mt19937 rng(3);
  std::shuffle(out.begin(), out.end(), rng);
  for (void* q : out) t.Free(q);
  EXPECT_EQ(t.used(), 0u);
  EXPECT_EQ(t.capacity(), grown);
  EXPECT_EQ(Slots(t), std::vector<std::uintptr_t>(grown, 0));
}

TEST(AlignedBlockTableTest, GrowsTwiceInOneCall) {
  // Needs the 1025th block at an address with h mod 2048 = 1023 or 1024. A
  // heap block of that address is found among many of the same size and
  // given back just before the call, which a LIFO heap hands out again.
  constexpr std::uint64_t kSize = 32;
  AlignedBlockTable t;
  TableModel model;
  std::vector<void*> out;
  for (int i = 0; i < 1024; ++i) out.push_back(AllocChecked(t, model, kSize));
  ASSERT_FALSE(::testing::Test::HasFailure());

  std::vector<void*> pool;
  void* chosen = nullptr;
  for (int i = 0; i < 20000 && chosen == nullptr; ++i) {
    void* b = HeapAllocate(kSize + 32, false);
    if (b == nullptr) break;
    const std::uintptr_t a = Addr(b);
    const std::uint64_t h = (a + a % 32) / 32;
    if (h % 2048 == 1023 || h % 2048 == 1024) {
      chosen = b;
    } else {
      pool.push_back(b);
    }
  }
  void* p = nullptr;
  if (chosen != nullptr) {
    HeapRelease(chosen);
    p = AllocChecked(t, model, kSize);
    out.push_back(p);
  }
  for (void* b : pool) HeapRelease(b);
  const bool provoked = p != nullptr && Addr(p) - Addr(chosen) < 32;
  if (provoked) {
    EXPECT_EQ(t.capacity(), 4096u);
    EXPECT_EQ(t.used(), 1025u);
    EXPECT_EQ(Slots(t), model.slots());
  }
  for (void* q : out) t.Free(q);
  EXPECT_EQ(t.used(), 0u);
  if (!provoked) {
    GTEST_SKIP() << "the heap did not hand out the chosen block again";
  }
}

}  // namespace
