// Output files when memory runs out at any allocation of a write. This
// program replaces operator new, and hooks the heap layer, so that the n-th
// allocation fails, for n = 1, 2, ... until a write needs fewer. After
// each, no new file is left beside the targets, and each target holds its
// old text or, where the write went through, its new one: the two files of
// the vector field both old or both new.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <ostream>
#include <set>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "app/exit_status.h"
#include "app/options.h"
#include "app/output_file.h"
#include "app/vector_field.h"
#include "core/heap_buffer.h"
#include "core/parallel_tasks.h"
#include "core/platform_console.h"
#include "tests/app/e2e_support.h"
#include "tests/app/failing_allocator.h"

namespace {

// The allocation to fail, counted from 1 since it was set; 0 for none.
std::atomic<long> g_fail_at{0};
std::atomic<long> g_allocations{0};

bool AllocationFails() {
  const long fail_at = g_fail_at.load();
  return fail_at != 0 && g_allocations.fetch_add(1) + 1 == fail_at;
}

// While it lives, the n-th allocation of operator new or the heap layer
// fails; the others succeed.
class FailingAllocation {
 public:
  explicit FailingAllocation(long n) : m_N(n) {
    SetHeapFailureForTesting(AllocationFails);
    g_allocations.store(0);
    g_fail_at.store(n);
  }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  ~FailingAllocation() {
    g_fail_at.store(0);
    SetHeapFailureForTesting(nullptr);
  }
  // True once the n-th allocation has come (and failed).
  bool Reached() const { return g_allocations.load() >= m_N; }

 private:
  long m_N;
};

// Console text thrown away, without allocating.
class NullStream : public std::ostream {
 public:
  NullStream() : std::ostream(&m_Buffer) {}

 private:
  class Buffer : public std::streambuf {
   protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override {
      return n;
    }
  };
  Buffer m_Buffer;
};

const char kOld[] = "earlier\n";

// Runs `write` with the n-th allocation failing, for n = 1, 2, ... until
// it needs fewer than n. Before each, `reset` restores the fixture. After
// each, `check(threw)` judges the files. Returns the first n that was not
// reached, so a caller can tell that allocations were failed at all.
long FailEachAllocation(const std::function<void()>& reset,
                        const std::function<void()>& write,
                        const std::function<void(bool threw)>& check) {
  for (long n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    reset();
    bool threw = false;
    bool reached = false;
    {
      const FailingAllocation failing(n);
      try {
        write();
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      reached = failing.Reached();
    }
    // Some failures are caught on the way (a thread that cannot be
    // started leaves its work to the calling thread), but nothing throws
    // that did not fail.
    if (threw) {
      EXPECT_TRUE(reached);
    }
    check(threw);
    if (!reached) return n;
  }
}

TEST(OutputFileMemoryTest, WriteTextFileLeavesTheOldFileOrTheWholeNewOne) {
  struct Case {
    const char* name;
    // Sets up the target "out.txt" in the folder; returns the file that the
    // write replaces (its old text kOld, or none).
    std::function<std::string(const tarvex_test::CaseDir&)> prepare;
  };
  const Case kCases[] = {
      {"missing target",
       [](const tarvex_test::CaseDir&) { return std::string("out.txt"); }},
      {"existing target",
       [](const tarvex_test::CaseDir& dir) {
         dir.Write("out.txt", kOld);
         return std::string("out.txt");
       }},
      {"link to an existing file",
       [](const tarvex_test::CaseDir& dir) {
         dir.Write("real.txt", kOld);
         std::filesystem::create_symlink("real.txt", dir.Path("out.txt"));
         return std::string("real.txt");
       }},
  };
  const std::string text(5000, 'x');
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tarvex_test::CaseDir dir;
    const std::string replaced = c.prepare(dir);
    const std::string old_text = dir.Read(replaced);
    const std::set<std::string> names = dir.Files();
    std::set<std::string> names_after = names;
    names_after.insert(replaced);
    bool written = false;
    const long needed = FailEachAllocation(
        [&] {
          if (old_text == "<missing>") {
            std::filesystem::remove(dir.Path(replaced));
          } else {
            dir.Write(replaced, old_text);
          }
        },
        [&] { written = WriteTextFile(dir.Path("out.txt"), text); },
        [&](bool threw) {
          if (threw) {
            EXPECT_EQ(dir.Read(replaced), old_text);
            EXPECT_EQ(dir.Files(), names);
          } else {
            EXPECT_TRUE(written);
            EXPECT_EQ(dir.Read(replaced), text);
            EXPECT_EQ(dir.Files(), names_after);
          }
        });
    EXPECT_GT(needed, 2);
  }
}

// The vector field from the maps to its two files, with every allocation
// of the run failing in turn, in one part and in two: a run that runs out
// of memory leaves both files as they were, one that does not writes both.
TEST(OutputFileMemoryTest, VectorFieldFilesAreBothOldOrBothNew) {
  tarvex_test::CaseDir dir;
  tarvex_test::WriteDump(dir.Path("m1.bin"), tarvex_test::Cells({0, 1, 2, 3}));
  tarvex_test::WriteDump(dir.Path("m2.bin"), tarvex_test::Cells({3, 2, 1, 0}));
  const std::string old_distances = "old distances\n";
  const std::string vectors = "1,1\n-1,1\n1,-1\n-1,-1\n";
  const std::string distances = "1.41421\n1.41421\n1.41421\n1.41421\n";
  Options options;
  options.m1 = "m1.bin";
  options.m2 = "m2.bin";
  options.outfile = "vf.txt";

  const std::string previous_folder = std::filesystem::current_path();
  std::filesystem::current_path(dir.work());
  NullStream console;
  std::ostream* previous_console = SetConsoleStream(&console);
  for (const unsigned parts : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(parts) + " parts");
    SetPartCountForTesting(parts);
    int status = -1;
    const long needed = FailEachAllocation(
        [&] {
          dir.Write("vf_vectorfield.txt", kOld);
          dir.Write("vf_distancefield.txt", old_distances);
          status = -1;
        },
        [&] { status = RunVectorField(options, nullptr); },
        [&](bool threw) {
          // A store whose block cannot be had holds no records, and the run
          // fails without an exception.
          if (threw || status != kExitSuccess) {
            EXPECT_EQ(dir.Read("vf_vectorfield.txt"), kOld);
            EXPECT_EQ(dir.Read("vf_distancefield.txt"), old_distances);
          } else {
            EXPECT_EQ(dir.Read("vf_vectorfield.txt"), vectors);
            EXPECT_EQ(dir.Read("vf_distancefield.txt"), distances);
          }
          // Only the store logs come besides, when the run got that far.
          std::set<std::string> names = dir.Files();
          names.erase("m1.bin.log");
          names.erase("m2.bin.log");
          EXPECT_EQ(names, (std::set<std::string>{"m1.bin", "m2.bin",
                                                  "vf_distancefield.txt",
                                                  "vf_vectorfield.txt"}));
        });
    EXPECT_GT(needed, 20);
    SetPartCountForTesting(0);
  }
  SetConsoleStream(previous_console);
  std::filesystem::current_path(previous_folder);
}

}  // namespace
