// HeapAllocate's mapped blocks as the kernel sees them (/proc/self/smaps):
// a block takes whole huge pages and no more, and is advised for huge pages
// where the kernel has them; blocks made and given back on several threads
// at once.
#include "core/platform_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/heap_buffer.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kHugePage = 2 * kMiB;

// What /proc/self/smaps says about the mapping that holds an address.
struct MappingFacts {
  bool found = false;
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::uint64_t rss_kb = 0;
  std::uint64_t anon_huge_kb = 0;
  std::string flags;  // the VmFlags line's words, e.g. " rd wr mr mw me ac hg"
};

MappingFacts FactsOf(const void* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  MappingFacts facts;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    const std::size_t dash = first.find('-');
    if (dash != std::string::npos && first.back() != ':') {
      // A mapping's first line: "start-end perms offset dev inode [path]".
      if (facts.found) break;
      const std::uintptr_t start =
          std::stoull(first.substr(0, dash), nullptr, 16);
      const std::uintptr_t end =
          std::stoull(first.substr(dash + 1), nullptr, 16);
      inside = start <= address && address < end;
      if (inside) {
        facts.found = true;
        facts.start = start;
        facts.end = end;
      }
    } else if (inside) {
      std::uint64_t kb = 0;
      if (first == "Rss:") {
        words >> kb;
        facts.rss_kb = kb;
      } else if (first == "AnonHugePages:") {
        words >> kb;
        facts.anon_huge_kb = kb;
      } else if (first == "VmFlags:") {
        std::getline(words, facts.flags);
        facts.flags += ' ';
      }
    }
  }
  return facts;
}

// False when the system has transparent huge pages switched off (or none):
// the advice then need not show in the mapping's flags, nor split the
// mapping.
bool HugePagesOffered() {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(enabled, text);
  return !text.empty() && text.find("[never]") == std::string::npos;
}

// Checks that the filled block at `block` of `size` bytes lies at the start
// of a run of `huge_pages` huge pages, and that it holds no more memory than
// those pages; returns the run's AnonHugePages in kB. Where the kernel took
// the advice to back the run with huge pages, the run is a mapping of its
// own (the advice splits it from the rest of the block's mapping) and is
// checked to be exactly that. A kernel without transparent huge pages
// refuses the advice and keeps one mapping, which then only has to hold
// the run: its start and end are the allocator's, or a neighbour's that the
// kernel merged it with.
std::uint64_t ExpectWholeHugePages(void* block, std::size_t size,
                                   std::size_t huge_pages) {
  const MappingFacts facts = FactsOf(block);
  EXPECT_TRUE(facts.found);
  if (!facts.found) return 0;
  const std::uint64_t run_kb = huge_pages * kHugePage / 1024;
  const auto run_start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t run_end = run_start + huge_pages * kHugePage;
  const bool advised = facts.flags.find(" hg ") != std::string::npos;
  if (HugePagesOffered()) {
    EXPECT_TRUE(advised) << facts.flags;
  }
  if (advised) {
    EXPECT_EQ(facts.start, run_start);
    EXPECT_EQ(facts.end, run_end);
  } else {
    EXPECT_LE(facts.start, run_start);
    EXPECT_GE(facts.end, run_end);
  }
  // Every byte of the block was written, so all of it is resident; nothing
  // beyond its huge pages is (the rest of the mapping is never touched).
  EXPECT_GE(facts.rss_kb, (size + 4095) / 4096 * 4);
  EXPECT_LE(facts.rss_kb, run_kb);
  EXPECT_LE(facts.anon_huge_kb, facts.rss_kb);
  return facts.anon_huge_kb;
}

TEST(PlatformHeapTest, MappedBlockTakesWholeHugePagesAndNoMore) {
  struct Case {
    std::size_t size;
    std::size_t huge_pages;
  };
  const Case kCases[] = {
      {kMiB, 1},  // the least mapped block
      {kHugePage - 32, 1},
      {kHugePage, 1},      // a text block
      {kHugePage + 1, 2},  // one byte into a second huge page
      {2 * kHugePage, 2},
      {3 * kHugePage, 3},
      {5 * kHugePage - 4096, 5},  // the last huge page partly used
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    void* block = HeapAllocate(c.size, /*zero_fill=*/false);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0u);
    std::memset(block, 0x5A, c.size);
    const std::uint64_t huge_kb =
        ExpectWholeHugePages(block, c.size, c.huge_pages);
    RecordProperty("AnonHugePages_kB_of_" + std::to_string(c.size) + "_bytes",
                   std::to_string(huge_kb));
    HeapRelease(block);
    // The whole mapping went back.
    EXPECT_FALSE(FactsOf(block).found);
  }
}

TEST(PlatformHeapTest, TwentyTextBlocksTakeTwentyHugePages) {
  std::vector<HeapBuffer<char>> blocks;
  for (int i = 0; i < 20; ++i) {
    blocks.emplace_back(kHugePage);
    std::memset(blocks.back().data(), 'a' + i, kHugePage);
  }
  std::uint64_t huge_kb = 0;
  for (HeapBuffer<char>& block : blocks) {
    huge_kb += ExpectWholeHugePages(block.data(), kHugePage, 1);
  }
  // 40960 kB where every block got its huge page.
  RecordProperty("AnonHugePages_kB_of_twenty_2MiB_blocks",
                 std::to_string(huge_kb));
  EXPECT_LE(huge_kb, 20 * kHugePage / 1024);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(blocks[i][0], 'a' + i);
    EXPECT_EQ(blocks[i][kHugePage - 1], 'a' + i);
  }
}

TEST(PlatformHeapTest, BlocksMadeAndGivenBackOnSeveralThreads) {
  // Mapped and malloc blocks side by side: each thread keeps a few of its
  // own, checks their bytes and gives them back in another order.
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  const std::size_t kBlockSizes[] = {kMiB, 100, kHugePage, 5000,
                                     kHugePage + 16};
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<std::pair<char*, std::size_t>> out;
        for (const std::size_t size : kBlockSizes) {
          auto* block = static_cast<char*>(HeapAllocate(size, true));
          if (block == nullptr) {
            ++bad[t];
            continue;
          }
          block[0] = static_cast<char>(t);
          block[size - 1] = static_cast<char>(round);
          out.emplace_back(block, size);
        }
        for (const auto& [block, size] : out) {
          if (block[0] != static_cast<char>(t) ||
              block[size - 1] != static_cast<char>(round)) {
            ++bad[t];
          }
        }
        for (std::size_t i = out.size(); i-- > 0;) {
          HeapRelease(out[(i + round) % out.size()].first);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

}  // namespace
