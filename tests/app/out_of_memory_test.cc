// The out-of-memory line: its text for given times, and that it reaches the
// console and the log when not a byte can be allocated; the reserve that
// lets a failure be thrown. This program replaces operator new so that a
// test can make every allocation fail.
#include "app/out_of_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <new>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "core/heap_buffer.h"
#include "core/log.h"
#include "core/platform_console.h"
#include "core/platform_process.h"
#include "tests/app/failing_allocator.h"
#include "tests/temp_dir.h"

namespace {

std::atomic<bool> g_fail_allocations{false};

bool AllocationFails() { return g_fail_allocations.load(); }

// Every allocation fails for the object's life.
class NoMemory {
 public:
  NoMemory() { g_fail_allocations.store(true); }
  NoMemory(const NoMemory&) = delete;
  NoMemory& operator=(const NoMemory&) = delete;
  ~NoMemory() { g_fail_allocations.store(false); }
};

// A stream over a fixed buffer: writing to it never allocates.
class FixedStream : public std::ostream {
 public:
  FixedStream() : std::ostream(&m_Buffer) {}
  std::string Text() const {
    return std::string(m_Buffer.Begin(), m_Buffer.End());
  }

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer() { setp(m_Bytes, m_Bytes + sizeof(m_Bytes)); }
    const char* Begin() const { return pbase(); }
    const char* End() const { return pptr(); }

   private:
    char m_Bytes[4096];
  };
  Buffer m_Buffer;
};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(FormatOutOfMemoryLineTest, TheTimeStampOfLogMessage) {
  const SystemTime kTimes[] = {
      {2026, 12, 15, 21, 5, 9},
      {2011, 1, 1, 0, 0, 0},
      {65535, 65535, 65535, 65535, 65535, 65535},  // the longest line
  };
  for (const SystemTime& time : kTimes) {
    char line[kOutOfMemoryLineSize];
    const std::size_t length = FormatOutOfMemoryLine(time, line);
    EXPECT_EQ(std::string(line, length),
              FormatTimeString(time) + "> Error: Out of memory.\n");
  }
  char line[kOutOfMemoryLineSize];
  EXPECT_EQ(
      std::string(line, FormatOutOfMemoryLine({2026, 12, 15, 21, 5, 9}, line)),
      "12/15/2026 21:5:9> Error: Out of memory.\n");
}

// The line as the console and the log got it, with its time stamp checked
// and replaced by "T".
std::string WithoutStamp(const std::string& text) {
  const std::size_t end = text.find("> ");
  if (end == std::string::npos) return text;
  for (std::size_t i = 0; i < end; ++i) {
    if (std::string("0123456789/: ").find(text[i]) == std::string::npos) {
      return text;
    }
  }
  // Appended rather than "T" + ...: GCC 12 warns falsely (-Wrestrict) on
  // that operator+ in Release builds.
  std::string stamped = "T";
  stamped.append(text, end, std::string::npos);
  return stamped;
}

TEST(LogOutOfMemoryTest, ReachesConsoleAndLogWithMemoryOrWithout) {
  for (const bool memory_left : {true, false}) {
    SCOPED_TRACE(memory_left ? "memory left" : "no memory left");
    TempDir dir;
    const std::string log_path = dir.File("tarvex_log.txt");
    FixedStream console;
    std::ostream* previous = SetConsoleStream(&console);
    {
      std::ofstream log(log_path);
      log << "earlier line\n";
      if (memory_left) {
        LogOutOfMemory(&log);
      } else {
        const NoMemory no_memory;
        // What the fallback stands in for fails here.
        EXPECT_THROW(LogMessage("Error: Out of memory.\n", &log, true),
                     std::bad_alloc);
        LogOutOfMemory(&log);
      }
    }
    SetConsoleStream(previous);
    EXPECT_EQ(WithoutStamp(console.Text()), "T> Error: Out of memory.\n");
    const std::string logged = ReadFile(log_path);
    ASSERT_EQ(logged.substr(0, 13), "earlier line\n");
    EXPECT_EQ(WithoutStamp(logged.substr(13)), "T> Error: Out of memory.\n");
    EXPECT_EQ(logged.substr(13), console.Text());
  }
}

TEST(LogOutOfMemoryTest, NoLogStream) {
  FixedStream console;
  std::ostream* previous = SetConsoleStream(&console);
  {
    const NoMemory no_memory;
    LogOutOfMemory(nullptr);
  }
  SetConsoleStream(previous);
  EXPECT_EQ(WithoutStamp(console.Text()), "T> Error: Out of memory.\n");
}

TEST(OutOfMemoryReserveTest, EveryFailureThrowsWithTheReserveAndWithout) {
  ASSERT_TRUE(SetAsideOutOfMemoryReserve());
  ASSERT_NE(std::get_new_handler(), nullptr);
  // The first failure gives the reserve back, the later ones find none;
  // each ends in std::bad_alloc, none in a loop.
  for (int i = 0; i < 3; ++i) {
    EXPECT_THROW(HeapBuffer<std::uint64_t> buffer(SIZE_MAX / 16),
                 std::bad_alloc)
        << i;
  }
  // Set aside again for a run that goes on.
  ASSERT_TRUE(SetAsideOutOfMemoryReserve());
  EXPECT_THROW(HeapBuffer<std::uint64_t> buffer(SIZE_MAX / 16), std::bad_alloc);
  std::set_new_handler(nullptr);
}

}  // namespace
