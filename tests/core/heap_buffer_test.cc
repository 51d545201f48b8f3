// HeapBuffer: sizes on both sides of the mapped-block threshold, zero
// filling, ownership through moves, and failures to allocate and the
// new-handler.
#include "core/heap_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <utility>

namespace {

// Sizes in bytes below, at and above the 1 MiB from which blocks are mapped.
constexpr std::size_t kSizes[] = {1, 4096, (1u << 20) - 8, 1u << 20,
                                  (3u << 20) + 12};

TEST(HeapBufferTest, HoldsItsSizeWritableAndAligned) {
  for (const std::size_t bytes : kSizes) {
    SCOPED_TRACE(bytes);
    HeapBuffer<std::uint32_t> buffer(bytes / 4 + 1);
    ASSERT_EQ(buffer.size(), bytes / 4 + 1);
    ASSERT_FALSE(buffer.empty());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 16, 0u);
    EXPECT_EQ(buffer.end() - buffer.begin(),
              static_cast<std::ptrdiff_t>(buffer.size()));
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      buffer[i] = static_cast<std::uint32_t>(i * 2654435761u);
    }
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], static_cast<std::uint32_t>(i * 2654435761u)) << i;
    }
  }
}

TEST(HeapBufferTest, ZeroFillGivesZeros) {
  for (const std::size_t bytes : kSizes) {
    SCOPED_TRACE(bytes);
    const HeapBuffer<double> buffer(bytes / 8 + 1, /*zero_fill=*/true);
    std::size_t nonzero = 0;
    for (const double v : buffer) nonzero += v != 0.0 ? 1 : 0;
    EXPECT_EQ(nonzero, 0u);
  }
}

TEST(HeapBufferTest, EmptyHasNoBlock) {
  const HeapBuffer<float> none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.data(), nullptr);
  const HeapBuffer<float> zero_count(0);
  EXPECT_EQ(zero_count.data(), nullptr);
  EXPECT_EQ(zero_count.begin(), zero_count.end());
}

TEST(HeapBufferTest, MovesHandTheBlockOver) {
  for (const std::size_t bytes : {std::size_t{64}, std::size_t{2} << 20}) {
    SCOPED_TRACE(bytes);
    HeapBuffer<char> a(bytes);
    a[0] = 'a';
    a[bytes - 1] = 'z';
    char* const block = a.data();

    HeapBuffer<char> b(std::move(a));
    EXPECT_EQ(b.data(), block);
    EXPECT_EQ(b.size(), bytes);
    EXPECT_EQ(a.data(), nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(a.size(), 0u);

    // Assigning over a buffer that holds a block gives that block back
    // (the sanitizer build would report a leak otherwise).
    HeapBuffer<char> c(100);
    c = std::move(b);
    EXPECT_EQ(c.data(), block);
    EXPECT_EQ(c[0], 'a');
    EXPECT_EQ(c[bytes - 1], 'z');
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)

    HeapBuffer<char>& self = c;
    c = std::move(self);
    EXPECT_EQ(c.data(), block);

    c.Reset();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.data(), nullptr);
    c = HeapBuffer<char>(8);  // usable again after a reset
    EXPECT_EQ(c.size(), 8u);
  }
}

TEST(HeapBufferTest, FailureToAllocateThrowsBadAlloc) {
  struct Case {
    const char* name;
    std::size_t count;
  };
  const Case kCases[] = {
      {"more than the address space", SIZE_MAX / 16},
      {"a size that overflows", SIZE_MAX / 4},
      {"the largest count", SIZE_MAX},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(HeapBuffer<std::uint64_t> buffer(c.count), std::bad_alloc);
    EXPECT_THROW(HeapBuffer<std::uint64_t> buffer(c.count, true),
                 std::bad_alloc);
  }
}

// A new-handler that lets the first failure try again and throws on the
// second, counting its calls.
int g_handler_calls = 0;
void RetryOnceThenThrow() {
  if (++g_handler_calls == 2) throw std::bad_alloc();
}

TEST(HeapBufferTest, FailureCallsTheNewHandlerAsOperatorNewDoes) {
  g_handler_calls = 0;
  const std::new_handler previous = std::set_new_handler(RetryOnceThenThrow);
  EXPECT_THROW(HeapBuffer<std::uint64_t> buffer(SIZE_MAX / 16), std::bad_alloc);
  EXPECT_EQ(g_handler_calls, 2);
  // An overflowing size is no failure of the heap: no handler is asked.
  g_handler_calls = 0;
  EXPECT_THROW(HeapBuffer<std::uint64_t> buffer(SIZE_MAX / 4), std::bad_alloc);
  EXPECT_EQ(g_handler_calls, 0);
  std::set_new_handler(previous);
}

}  // namespace
