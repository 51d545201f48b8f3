#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/parallel_read.h"
#include "core/parallel_tasks.h"
#include "core/platform.h"
#include "test_support.h"

namespace {

using tarvex_test::TempDir;

TEST(PartBeginTest, SplitsIntoNearEqualContiguousParts) {
  struct Case {
    std::uint64_t total;
    unsigned parts;
    std::vector<std::uint64_t> begins;  // part 0 .. parts
  };
  const Case cases[] = {
      {10, 3, {0, 4, 7, 10}},  {12, 4, {0, 3, 6, 9, 12}},
      {2, 4, {0, 1, 2, 2, 2}}, {0, 2, {0, 0, 0}},
      {7, 1, {0, 7}},
  };
  for (const Case& c : cases) {
    for (unsigned t = 0; t <= c.parts; ++t) {
      EXPECT_EQ(PartBegin(c.total, c.parts, t), c.begins[t])
          << c.total << " in " << c.parts << ", part " << t;
    }
  }
}

TEST(PartBeginTest, NoOverflowNearTheTopOfTheRange) {
  const std::uint64_t total = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t previous = 0;
  for (unsigned t = 1; t <= kMostParts; ++t) {
    const std::uint64_t begin = PartBegin(total, kMostParts, t);
    EXPECT_GT(begin, previous);
    previous = begin;
  }
  EXPECT_EQ(previous, total);
}

TEST(PartCountTest, OnePartForSmallWorkAndNeverMoreThanTheMachineHas) {
  EXPECT_EQ(PartCount(0, 100), 1u);
  EXPECT_EQ(PartCount(99, 100), 1u);
  EXPECT_EQ(PartCount(5, 0),
            std::min(5u, std::min(HardwareThreads(), kMostParts)));
  const unsigned most = std::min(HardwareThreads(), kMostParts);
  EXPECT_EQ(PartCount(std::uint64_t{1} << 40, 1), most);
  EXPECT_EQ(PartCount(250, 100), std::min(2u, most));
}

TEST(RunParallelTest, RunsEveryTaskOnce) {
  for (unsigned count : {0u, 1u, 3u, 40u}) {
    std::vector<std::atomic<int>> runs(count);
    RunParallel(count, [&](unsigned t) { runs[t].fetch_add(1); });
    for (unsigned t = 0; t < count; ++t) {
      EXPECT_EQ(runs[t].load(), 1) << "task " << t << " of " << count;
    }
  }
}

class ReadFileParallelTest : public ::testing::Test {
 protected:
  // A file of `size` bytes with a position-dependent pattern.
  std::string MakeFile(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    }
    const std::string path = dir_.File("data.bin");
    std::ofstream(path, std::ios::binary) << bytes;
    content_ = bytes;
    return path;
  }

  TempDir dir_;
  std::string content_;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

TEST_F(ReadFileParallelTest, SlicesGiveTheSameBytesAsOneRead) {
  const std::string path = MakeFile((1 << 20) + 7);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  ASSERT_NE(file, nullptr);
  struct Case {
    std::uint64_t offset;
    std::uint64_t bytes;
    std::uint64_t min_slice;
  };
  const Case cases[] = {
      {0, content_.size(), 4096},           // many slices
      {0, content_.size(), 1},              // as many slices as allowed
      {13, content_.size() - 13, 65536},    // from inside the file
      {0, content_.size(), kMinReadSlice},  // one slice
      {content_.size(), 0, 1},              // nothing to read
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> dest(c.bytes + 1, 0xEE);
    EXPECT_EQ(ReadFileParallel(file.get(), c.offset, c.bytes, dest.data(),
                               c.min_slice),
              c.bytes);
    EXPECT_TRUE(std::equal(dest.begin(), dest.begin() + c.bytes,
                           content_.begin() + c.offset,
                           [](std::uint8_t a, char b) {
                             return a == static_cast<std::uint8_t>(b);
                           }))
        << "offset " << c.offset << ", slice " << c.min_slice;
    EXPECT_EQ(dest[c.bytes], 0xEE) << "wrote past the range";
  }
  // The stream's own position is untouched.
  EXPECT_EQ(std::ftell(file.get()), 0);
}

TEST_F(ReadFileParallelTest, ShortFileCountsOnlyWhatArrived) {
  const std::string path = MakeFile(100000);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  ASSERT_NE(file, nullptr);
  std::vector<std::uint8_t> dest(200000);
  // One slice and several: the bytes past the end count as missing.
  EXPECT_EQ(
      ReadFileParallel(file.get(), 0, dest.size(), dest.data(), kMinReadSlice),
      100000u);
  EXPECT_EQ(ReadFileParallel(file.get(), 0, dest.size(), dest.data(), 1000),
            100000u);
  EXPECT_EQ(ReadFileParallel(file.get(), 150000, 1000, dest.data(), 1), 0u);
}

TEST_F(ReadFileParallelTest, FolderGivesNothing) {
  std::unique_ptr<std::FILE, FileCloser> file(
      std::fopen(dir_.path().c_str(), "rb"));
  ASSERT_NE(file, nullptr);
  std::vector<std::uint8_t> dest(8192);
  EXPECT_EQ(ReadFileParallel(file.get(), 0, dest.size(), dest.data(), 1024),
            0u);
}

}  // namespace

namespace {

TEST(BuildTextInPartsTest, JoinsThePartsInOrder) {
  auto append = [](std::uint64_t begin, std::uint64_t end, std::string* text) {
    for (std::uint64_t i = begin; i < end; ++i) {
      *text += std::to_string(i);
      *text += '\n';
    }
  };
  for (std::uint64_t count : {0u, 1u, 17u, 5000u}) {
    std::string expected;
    append(0, count, &expected);
    for (std::uint64_t min_part : {1u, 64u, 100000u}) {
      EXPECT_EQ(BuildTextInParts(count, min_part, append), expected)
          << count << " items, parts of at least " << min_part;
    }
  }
}

}  // namespace
