/*
 * These tests cover how work is split and run in parallel. PartBegin gives the boundaries of
 * near-equal parts, and PartCount chooses how many parts to use from the work size, a least part
 * size, HardwareThreads and kMostParts. SetPartCountForTesting overrides PartCount's choice, and
 * ScopedPartCount holds that override for one scope. RunParallel is checked by recording, for each
 * task, how often it ran and on which thread. ReadFileParallel is checked against a generated file
 * whose contents are known byte by byte.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/parallel_read.h"
#include "core/parallel_tasks.h"
#include "core/platform_process.h"
#include "test_support.h"

namespace {

using tarvex_test::TempDir;

TEST(PartBeginTest, SplitsIntoNearEqualContiguousParts) {
  struct Case {
    std::uint64_t total;
    unsigned parts;
    std::vector<std::uint64_t> begins;  // part 0 .. parts
  };
  // part t runs from PartBegin(t) up to PartBegin(t + 1), and t == parts gives total. Earlier
  // parts take the remainder: 10 in 3 parts is 4, 3 and 3, with begins 0, 4, 7, 10. With fewer
  // units than parts, the trailing parts are empty: 2 in 4 parts gives 0, 1, 2, 2, 2.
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
  // With total at 2^64 - 1, a product of t and total would overflow. The begins must still rise
  // strictly and end exactly at total.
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
  // Work below the least part size, zero work included, gives one part.
  EXPECT_EQ(PartCount(0, 100), 1u);
  EXPECT_EQ(PartCount(99, 100), 1u);
  // A least part size of 0 is accepted. Then only the work, 5 units here, and the machine limit
  // the count.
  EXPECT_EQ(PartCount(5, 0),
            std::min(5u, std::min(HardwareThreads(), kMostParts)));
  const unsigned most = std::min(HardwareThreads(), kMostParts);
  EXPECT_EQ(PartCount(std::uint64_t{1} << 40, 1), most);
  // 250 units in parts of at least 100 allow two parts, since 250 / 100 = 2, or fewer on a smaller
  // machine.
  EXPECT_EQ(PartCount(250, 100), std::min(2u, most));
}

// Sets the part count for testing for the object's life.
class ScopedPartCount {
 public:
  explicit ScopedPartCount(unsigned parts) { SetPartCountForTesting(parts); }
  ScopedPartCount(const ScopedPartCount&) = delete;
  ScopedPartCount& operator=(const ScopedPartCount&) = delete;
  // Passing 0 switches the override off. The last check of the next test relies on this, and
  // copying is deleted so the reset happens once.
  ~ScopedPartCount() { SetPartCountForTesting(0); }
};

TEST(PartCountTest, TheCountSetForTestingHoldsWhateverTheMachine) {
  struct Case {
    unsigned parts;
    std::uint64_t work;
    std::uint64_t min_part;
    unsigned expected;
  };
  // A set count beats both the machine and the least part size, giving 8 parts even for a least
  // part of 2^50. It still never gives more parts than units of work: 3 units give 3 parts, and 0
  // units give 1.
  const Case cases[] = {
      {8, std::uint64_t{1} << 40, std::uint64_t{1} << 50, 8},
      {8, 100, 1, 8},
      {8, 3, 100, 3},
      {8, 0, 100, 1},
      {2, 5, 1000, 2},
      {1, 1000, 1, 1},
      {40, 1000, 1, 40},
  };
  for (const Case& c : cases) {
    const ScopedPartCount parts(c.parts);
    EXPECT_EQ(PartCount(c.work, c.min_part), c.expected)
        << c.parts << " parts set, " << c.work << " units, parts of at least "
        << c.min_part;
  }
  // Off again: the machine decides.
  EXPECT_EQ(PartCount(std::uint64_t{1} << 40, 1),
            std::min(HardwareThreads(), kMostParts));
}

TEST(RunParallelTest, RunsEveryTaskOnce) {
  // 0 lets the machine decide. The task counts include 0 and more tasks than parts.
  for (unsigned parts : {0u, 1u, 2u, 8u}) {
    const ScopedPartCount scoped(parts);
    for (unsigned count : {0u, 1u, 3u, 40u}) {
      // The counters are atomic because tasks may run on several threads at once.
      std::vector<std::atomic<int>> runs(count);
      RunParallel(count, [&](unsigned t) { runs[t].fetch_add(1); });
      for (unsigned t = 0; t < count; ++t) {
        EXPECT_EQ(runs[t].load(), 1)
            << "task " << t << " of " << count << ", parts set " << parts;
      }
    }
  }
}

// The threads that ran tasks 0 .. count - 1, and how often each task ran.
struct TaskThreads {
  std::vector<std::thread::id> thread_of;
  std::vector<int> runs;
};

TaskThreads RunRecordingThreads(unsigned count) {
  // Each task writes only its own index of thread_of, so no two threads share an element. The run
  // counts are read only after RunParallel has returned.
  TaskThreads seen{std::vector<std::thread::id>(count),
                   std::vector<int>(count, 0)};
  std::vector<std::atomic<int>> runs(count);
  RunParallel(count, [&](unsigned t) {
    seen.thread_of[t] = std::this_thread::get_id();
    runs[t].fetch_add(1);
  });
  for (unsigned t = 0; t < count; ++t) seen.runs[t] = runs[t].load();
  return seen;
}

void ExpectAllOnThisThread(const TaskThreads& seen) {
  for (std::size_t t = 0; t < seen.runs.size(); ++t) {
    EXPECT_EQ(seen.runs[t], 1) << "task " << t;
    EXPECT_EQ(seen.thread_of[t], std::this_thread::get_id()) << "task " << t;
  }
}

TEST(RunParallelTest, StartsNoThreadWhenLimitedToOne) {
  {
    SCOPED_TRACE("one part set for testing");
    const ScopedPartCount parts(1);
    ExpectAllOnThisThread(RunRecordingThreads(7));
  }
  {
    // As under taskset -c with one processor: the affinity of this thread
    // is what HardwareThreads reads.
    SCOPED_TRACE("one processor allowed");
    cpu_set_t previous;
    // The current mask is saved so it can be restored. The lowest allowed processor is chosen, so
    // the one-processor mask is one this thread may run on.
    ASSERT_EQ(sched_getaffinity(0, sizeof(previous), &previous), 0);
    int first = 0;
    while (!CPU_ISSET(first, &previous)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    // HardwareThreads must see exactly one processor; otherwise the check below would prove
    // nothing.
    ASSERT_EQ(HardwareThreads(), 1u);
    const TaskThreads seen = RunRecordingThreads(7);
    // The old mask is restored before the expectations run, so this thread is not left pinned.
    ASSERT_EQ(sched_setaffinity(0, sizeof(previous), &previous), 0);
    ExpectAllOnThisThread(seen);
  }
}

// Waits until `arrived` reaches `count`; false after 30 seconds, so that a
// missing thread fails the test instead of hanging it.
bool WaitForAll(const std::atomic<unsigned>& arrived, unsigned count) {
  // steady_clock is used so that a change to the wall clock cannot move the deadline.
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (arrived.load() < count) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(RunParallelTest, PartsSetForTestingRunAtOnceEvenBeyondTheProcessors) {
  const ScopedPartCount parts(8);
  std::atomic<unsigned> arrived{0};
  std::atomic<int> all_there{0};
  std::vector<std::thread::id> thread_of(8);
  // Every task waits for all eight: they finish only when eight threads
  // hold one each at once.
  RunParallel(8, [&](unsigned t) {
    thread_of[t] = std::this_thread::get_id();
    arrived.fetch_add(1);
    // With fewer than 8 threads running at once, some task would wait out the 30 seconds, and
    // all_there would end below 8.
    if (WaitForAll(arrived, 8)) all_there.fetch_add(1);
  });
  EXPECT_EQ(all_there.load(), 8);
  EXPECT_EQ(
      std::set<std::thread::id>(thread_of.begin(), thread_of.end()).size(), 8u);
  // The calling thread runs task 0 itself.
  EXPECT_EQ(thread_of[0], std::this_thread::get_id());
}

TEST(RunParallelTest, TaskTRunsOnThreadTModTheThreads) {
  // With 3 threads and 8 tasks, task t runs on thread t % 3, so tasks 1, 4 and 7 share a thread.
  // Exactly three distinct threads appear, and thread 0 is the caller.
  const ScopedPartCount parts(3);
  const TaskThreads seen = RunRecordingThreads(8);
  EXPECT_EQ(seen.runs, std::vector<int>(8, 1));
  for (unsigned t = 0; t < 8; ++t) {
    EXPECT_EQ(seen.thread_of[t], seen.thread_of[t % 3]) << "task " << t;
  }
  EXPECT_EQ(seen.thread_of[0], std::this_thread::get_id());
  EXPECT_EQ(
      std::set<std::thread::id>(seen.thread_of.begin(), seen.thread_of.end())
          .size(),
      3u);
}

TEST(RunParallelTest, HandsATaskExceptionToTheCaller) {
  {
    SCOPED_TRACE("on the calling thread");
    const ScopedPartCount parts(1);
    std::vector<int> runs(5, 0);
    try {
      // With one part, the tasks run in order on the caller. The throw from task 1 ends the run
      // before tasks 2 to 4 begin, and the same exception type arrives in the catch.
      RunParallel(5, [&](unsigned t) {
        ++runs[t];
        if (t == 1) throw std::bad_alloc();
      });
      ADD_FAILURE() << "nothing was thrown";
    } catch (const std::bad_alloc&) {
    }
    // What had not begun is skipped.
    EXPECT_EQ(runs, (std::vector<int>{1, 1, 0, 0, 0}));
  }
  {
    SCOPED_TRACE("from other threads, after every begun task has finished");
    const ScopedPartCount parts(8);
    std::atomic<unsigned> arrived{0};
    std::atomic<unsigned> finished{0};
    try {
      RunParallel(8, [&](unsigned t) {
        arrived.fetch_add(1);
        // Every task waits here until all eight have begun. The throws therefore cannot stop a
        // task from starting, and each one is counted in finished.
        WaitForAll(arrived, 8);
        if (t == 3 || t == 6) {
          finished.fetch_add(1);
          throw std::runtime_error("task " + std::to_string(t));
        }
        // A slow task: the caller must still wait for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished.fetch_add(1);
      });
      ADD_FAILURE() << "nothing was thrown";
    } catch (const std::runtime_error& e) {
      // The lowest-numbered task that threw.
      EXPECT_STREQ(e.what(), "task 3");
    }
    // All eight tasks finished, the 50 ms sleepers included, before the exception reached the
    // caller.
    EXPECT_EQ(finished.load(), 8u);
  }
}

class ReadFileParallelTest : public ::testing::Test {
 protected:
  // A file of `size` bytes with a position-dependent pattern.
  std::string MakeFile(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      // i * 131 alone repeats every 256 bytes. The i / 4099 term shifts the pattern every 4099
      // bytes, so a slice read from an offset that is wrong by a multiple of 256 still mismatches.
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
  // The size is 1 MiB plus 7, so the file does not split evenly into power-of-two slices.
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
    // One extra byte set to 0xEE sits past the range. It must survive, which shows nothing was
    // written past c.bytes.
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
  // The buffer is twice the file's size. The return value counts only the 100000 bytes the file
  // holds, and a read that starts past the end returns 0.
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
  // The folder opens for reading but yields no bytes, so ReadFileParallel must report 0.
  std::unique_ptr<std::FILE, FileCloser> file(
      std::fopen(dir_.path().c_str(), "rb"));
  ASSERT_NE(file, nullptr);
  std::vector<std::uint8_t> dest(8192);
  EXPECT_EQ(ReadFileParallel(file.get(), 0, dest.size(), dest.data(), 1024),
            0u);
}

}  // namespace
