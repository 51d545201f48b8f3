// Tests of the spectra store: loading dump files of every size, the store
// log, write-back, the store's messages and its failures during a load.
#include "core/spectra_vfs.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/aligned_alloc.h"
#include "tests/core/test_support.h"
#include "tests/fifo_watchdog.h"

namespace {

using tarvex_test::ConsoleCapture;
using tarvex_test::FileExists;
using tarvex_test::IsStamp;
using tarvex_test::MaskStamps;
using tarvex_test::ReadFileBytes;
using tarvex_test::TempDir;
using tarvex_test::TriggerBuf;
using tarvex_test::WriteFileBytes;

// The store's message when it cannot open the file for reading, as the tests expect it after "@>
// ", which is what MaskStamps leaves where the time stamp was: ConsoleAndLogShareOneTimeStamp
// finds the raw stamp in front of "> ".
const char kReadOpenError[] =
    "SpectraVFSMemOnly::Read() Error: file not found (invalid file? disk read "
    "error? device lost?).\n";
// The matching message from Write(); WriteBackToUnopenableFileIsReported expects it, and
// WriteBackToFullDiskIsReported checks that the error it gets is not this one.
const char kWriteOpenError[] =
    "SpectraVFSMemOnly::Write() Error: file not found (invalid file? disk read "
    "error? device lost?).\n";

// Repeatable content: the same size and seed always give the same bytes, so a case can rebuild
// what it wrote. Each byte is the low 8 bits of one 32-bit draw.
std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

// Takes count records of kRecordSize bytes each from first, which only holds if the records lie
// side by side; LoadsOrRefusesByFileSize checks that they do, at a 2000-byte stride. For example,
// a count of 2 copies 4000 bytes.
std::string RecordBytes(const Spectrum* first, std::uint64_t count) {
  return std::string(reinterpret_cast<const char*>(first), count * kRecordSize);
}

// Every record of a loaded store as one byte string, read through BeginRead.
std::string StoreImage(SpectraVFS& store) {
  // Each BeginRead is paired with its EndRead. A store of no records gives an empty string.
  std::string image;
  for (std::uint64_t i = 0; i < store.GetNumSpectra(); ++i) {
    image += RecordBytes(store.BeginRead(i), 1);
    store.EndRead(i);
  }
  return image;
}

// Each test gets a fresh temporary folder, and m_Dir.File builds the paths inside it.
class SpectraVFSTest : public ::testing::Test {
 protected:
  TempDir m_Dir;
};

// A missing file gives 0. Otherwise the exact byte count comes back, even when it is no multiple
// of a record. One path is rewritten on each round.
TEST_F(SpectraVFSTest, GetFileSize) {
  EXPECT_EQ(GetFileSize(m_Dir.File("missing.bin")), 0u);
  for (std::size_t size : {0u, 1u, 1999u, 2000u, 4001u, 100000u}) {
    const std::string path = m_Dir.File("size.bin");
    WriteFileBytes(path, RandomBytes(size, 1));
    EXPECT_EQ(GetFileSize(path), size);
  }
}

// A folder opens for reading on Linux, and its seek end is no size (ext4
// reports 2^63 - 1): it must count as missing, not as a mis-sized file.
TEST_F(SpectraVFSTest, FolderCountsAsMissing) {
  // A folder under a dump file's name.
  const std::string folder = m_Dir.File("maps.bin");
  std::filesystem::create_directory(folder);
  EXPECT_EQ(GetFileSize(folder), 0u);
  ConsoleCapture console;
  std::ostringstream log;
  // The stream receives the store's messages. The last argument is the read-only flag, as the
  // read_only loops further down show.
  SpectraVFSMemOnly store(folder, &log, true);
  EXPECT_EQ(store.GetNumSpectra(), 0u);
  EXPECT_EQ(MaskStamps(log.str()),
            "@> SpectraVFSMemOnly file not found " + folder + "\n");
}

// Binds a Unix socket at `path`; returns its descriptor, or -1.
int BindSocket(const std::string& path) {
  // sun_path must keep room for the terminating zero, so a path of its full length or more is
  // refused with -1 before any socket is made.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
      0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whatever is not a regular file counts as missing and is never opened: an
// open of a FIFO without a writer would wait for ever.
TEST_F(SpectraVFSTest, NonRegularFilesCountAsMissingUnopened) {
  // One of each kind that is not a regular file, plus links to them, so the store is shown to
  // judge by what a link points to.
  const std::string fifo = m_Dir.File("fifo.bin");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string fifo_link = m_Dir.File("fifo_link.bin");
  ASSERT_EQ(symlink(fifo.c_str(), fifo_link.c_str()), 0);
  const std::string zero_link = m_Dir.File("zero.bin");
  ASSERT_EQ(symlink("/dev/zero", zero_link.c_str()), 0);
  const std::string socket_path = m_Dir.File("socket.bin");
  const int socket_fd = BindSocket(socket_path);
  ASSERT_GE(socket_fd, 0) << socket_path;

  struct Case {
    const char* name;
    std::string path;
  };
  std::vector<Case> cases = {
      {"FIFO", fifo},
      {"link to a FIFO", fifo_link},
      {"character device /dev/zero", "/dev/zero"},
      {"link to /dev/zero", zero_link},
      {"character device /dev/null", "/dev/null"},
      {"socket", socket_path},
  };
  // A block device is tried only where /dev/loop0 exists and is one; elsewhere the list stays at
  // six cases.
  struct stat info;
  if (stat("/dev/loop0", &info) == 0 && S_ISBLK(info.st_mode)) {
    cases.push_back({"block device /dev/loop0", "/dev/loop0"});
  }
  for (const Case& c : cases) {
    // A watchdog on the FIFO for every case; Finish() is true when an open was left waiting on it.
    FifoWatchdog watchdog(fifo);
    EXPECT_EQ(GetFileSize(c.path), 0u) << c.name;
    ConsoleCapture console;
    std::ostringstream log;
    {
      SpectraVFSMemOnly store(c.path, &log, true);
      EXPECT_EQ(store.GetNumSpectra(), 0u) << c.name;
    }
    EXPECT_FALSE(watchdog.Finish()) << c.name << ": an open waited";
    const std::string line =
        "@> SpectraVFSMemOnly file not found " + c.path + "\n";
    // Only the not-found line is printed, with no disk.read trace before it, so no read was tried.
    EXPECT_EQ(MaskStamps(console.text()), line) << c.name;  // no disk.read
    EXPECT_EQ(MaskStamps(log.str()), line) << c.name;
  }
  close(socket_fd);
}

// A file loads only when its size is an exact multiple of 2000 bytes, which gives size / 2000
// records: 4000 bytes load as 2, while 4001 are refused with the size in the message. An empty
// file is reported as not found, like a missing one.
TEST_F(SpectraVFSTest, LoadsOrRefusesByFileSize) {
  struct Case {
    const char* name;
    std::optional<std::size_t> size;  // none: no file
    std::uint64_t records;
    const char* message;  // after the time stamp; "" for none
  };
  const Case kCases[] = {
      {"missing", std::nullopt, 0, "SpectraVFSMemOnly file not found "},
      {"0 bytes", 0, 0, "SpectraVFSMemOnly file not found "},
      {"1 byte", 1, 0, "SpectraVFSMemOnly wrong file size 1\n"},
      {"1999 bytes", 1999, 0, "SpectraVFSMemOnly wrong file size 1999\n"},
      {"2000 bytes", 2000, 1, ""},
      {"2001 bytes", 2001, 0, "SpectraVFSMemOnly wrong file size 2001\n"},
      {"4000 bytes", 4000, 2, ""},
      {"4001 bytes", 4001, 0, "SpectraVFSMemOnly wrong file size 4001\n"},
      {"10 records", 20000, 10, ""},
  };
  int n = 0;
  for (const Case& c : kCases) {
    const std::string path = m_Dir.File("dump" + std::to_string(n++) + ".bin");
    std::string content;
    if (c.size) {
      // Seeding with the size gives each case its own content.
      content = RandomBytes(*c.size, static_cast<std::uint32_t>(*c.size));
      WriteFileBytes(path, content);
    }
    std::string message = c.message;
    // Only the not-found message goes on with the path and a newline; the others already end in
    // one.
    if (message == "SpectraVFSMemOnly file not found ") message += path + "\n";
    // No message means an empty log. Otherwise there is one line, behind the masked stamp.
    const std::string logged = message.empty() ? "" : "@> " + message;
    {
      ConsoleCapture console;
      SpectraVFS store(path, true);
      EXPECT_EQ(store.GetNumSpectra(), c.records) << c.name;
      // A store that loads prints only its read trace; one that refuses prints just the stamped
      // message, which the log holds as well.
      const std::string expected_console = c.records ? "disk.read\n" : logged;
      EXPECT_EQ(MaskStamps(console.text()), expected_console) << c.name;
      // The log is flushed with every message.
      EXPECT_EQ(MaskStamps(ReadFileBytes(path + ".log")), logged) << c.name;
      if (c.records && store.GetNumSpectra() == c.records) {
        // The first record sits on a 32-byte boundary.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(store.BeginRead(0)) % 32, 0u)
            << c.name;
        // Checks each pair of neighbouring records, so a single record skips the loop.
        for (std::uint64_t i = 0; i + 1 < c.records; ++i) {
          EXPECT_EQ(reinterpret_cast<char*>(store.BeginRead(i + 1)) -
                        reinterpret_cast<char*>(store.BeginRead(i)),
                    2000)
              << c.name << " record " << i;
        }
        EXPECT_TRUE(StoreImage(store) == content) << c.name;
      }
      console.Clear();
      // The pointer stays valid after EndRead.
      if (c.records && store.GetNumSpectra() == c.records) {
        // The last record is compared after EndRead, through the pointer taken before it.
        Spectrum* last = store.BeginRead(c.records - 1);
        store.EndRead(c.records - 1);
        EXPECT_EQ(
            std::memcmp(last, content.data() + (c.records - 1) * 2000, 2000), 0)
            << c.name;
      }
    }
    // The log is still there after the store is gone, even for a missing dump. A missing dump is
    // never created, and a present one keeps its bytes.
    EXPECT_TRUE(FileExists(path + ".log")) << c.name;
    EXPECT_EQ(MaskStamps(ReadFileBytes(path + ".log")), logged) << c.name;
    if (c.size) {
      EXPECT_TRUE(ReadFileBytes(path) == content) << c.name;
    } else {
      EXPECT_FALSE(FileExists(path)) << c.name;
    }
  }
}

// Cuts the same text off the end of both outputs; what is left in front must be a stamp on the
// console and the very same stamp in the log.
TEST_F(SpectraVFSTest, ConsoleAndLogShareOneTimeStamp) {
  const std::string path = m_Dir.File("none.bin");
  ConsoleCapture console;
  { SpectraVFS store(path, true); }
  const std::string rest = "> SpectraVFSMemOnly file not found " + path + "\n";
  const std::string console_text = console.text();
  const std::string log_text = ReadFileBytes(path + ".log");
  ASSERT_TRUE(console_text.ends_with(rest)) << console_text;
  ASSERT_TRUE(log_text.ends_with(rest)) << log_text;
  const std::string on_console =
      console_text.substr(0, console_text.size() - rest.size());
  EXPECT_TRUE(IsStamp(on_console)) << on_console;
  EXPECT_EQ(on_console, log_text.substr(0, log_text.size() - rest.size()));
}

// Old lines in the log are dropped when a store is built: a good load leaves the log empty, and a
// failed one leaves only the new message.
TEST_F(SpectraVFSTest, StoreLogIsEmptiedAtEachConstruction) {
  const std::string path = m_Dir.File("maps.bin");
  WriteFileBytes(path + ".log", "an old line\nand another\n");
  WriteFileBytes(path, RandomBytes(6000, 2));
  ConsoleCapture console;
  {
    SpectraVFS store(path, true);
    EXPECT_EQ(store.GetNumSpectra(), 3u);
  }
  EXPECT_EQ(ReadFileBytes(path + ".log"), "");

  std::filesystem::remove(path);
  WriteFileBytes(path + ".log", "an old line\n");
  { SpectraVFS store(path, true); }
  EXPECT_EQ(MaskStamps(ReadFileBytes(path + ".log")),
            "@> SpectraVFSMemOnly file not found " + path + "\n");
}

// Each store loads its own copy of the records, at different addresses, and prints its own read
// trace.
TEST_F(SpectraVFSTest, TwoStoresOnOneFile) {
  const std::string path = m_Dir.File("shared.bin");
  const std::string content = RandomBytes(4000, 3);
  WriteFileBytes(path, content);
  ConsoleCapture console;
  SpectraVFS first(path, true);
  SpectraVFS second(path, true);
  ASSERT_EQ(first.GetNumSpectra(), 2u);
  ASSERT_EQ(second.GetNumSpectra(), 2u);
  EXPECT_NE(first.BeginRead(0), second.BeginRead(0));
  EXPECT_TRUE(StoreImage(first) == content);
  EXPECT_TRUE(StoreImage(second) == content);
  EXPECT_EQ(console.text(), "disk.read\ndisk.read\n");
}

// Records changed in a read-only store never reach the file: there is no disk.write trace, and the
// file and the log stay as they were.
TEST_F(SpectraVFSTest, ReadOnlyStoreNeverWritesBack) {
  const std::string path = m_Dir.File("readonly.bin");
  const std::string content = RandomBytes(6000, 4);
  WriteFileBytes(path, content);
  ConsoleCapture console;
  {
    SpectraVFS store(path, true);
    ASSERT_EQ(store.GetNumSpectra(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
      Spectrum* s = store.BeginRead(i);
      s->Clear();
      s->m_Values[5] = 99.0f;
      s->NormalizeByFlux();
      store.EndRead(i);
    }
  }
  EXPECT_EQ(console.text(), "disk.read\n");
  EXPECT_TRUE(ReadFileBytes(path) == content);
  EXPECT_EQ(ReadFileBytes(path + ".log"), "");
}

// A writable store writes every record back when it is destroyed; disk.write appears only then.
// The file keeps its 8000 bytes, and loading it again gives record 2 the id 1000 + 2 = 1002.
TEST_F(SpectraVFSTest, WritableStoreWritesRecordsBack) {
  const std::string path = m_Dir.File("writable.bin");
  WriteFileBytes(path, RandomBytes(8000, 5));
  ConsoleCapture console;
  std::string image;
  {
    SpectraVFS store(path, false);
    ASSERT_EQ(store.GetNumSpectra(), 4u);
    // Only records 0 and 2 are changed; the image taken afterwards holds all four.
    for (std::uint64_t i = 0; i < 4; i += 2) {
      Spectrum* s = store.BeginRead(i);
      s->Clear();
      s->m_Id = 1000 + i;
      s->m_Values[i] = 3.5f;
      store.EndRead(i);
    }
    image = StoreImage(store);
    EXPECT_EQ(console.text(), "disk.read\n");
  }
  EXPECT_EQ(console.text(), "disk.read\ndisk.write\n");
  EXPECT_EQ(ReadFileBytes(path).size(), 8000u);
  EXPECT_TRUE(ReadFileBytes(path) == image);
  EXPECT_EQ(ReadFileBytes(path + ".log"), "");

  // The written file loads back as the same records.
  console.Clear();
  SpectraVFS again(path, true);
  ASSERT_EQ(again.GetNumSpectra(), 4u);
  EXPECT_EQ(again.BeginRead(2)->m_Id, 1002u);
  EXPECT_TRUE(StoreImage(again) == image);
}

// With no records nothing is written back: a missing file is not created, a 1999-byte file keeps
// its bytes, and an empty file is left in place at 0 bytes.
TEST_F(SpectraVFSTest, WritableStoreOfNoRecordsWritesNothing) {
  ConsoleCapture console;
  const std::string missing = m_Dir.File("absent.bin");
  { SpectraVFS store(missing, false); }
  EXPECT_FALSE(FileExists(missing));
  EXPECT_EQ(MaskStamps(console.text()),
            "@> SpectraVFSMemOnly file not found " + missing + "\n");

  console.Clear();
  const std::string odd = m_Dir.File("odd.bin");
  const std::string content = RandomBytes(1999, 6);
  WriteFileBytes(odd, content);
  { SpectraVFS store(odd, false); }
  EXPECT_EQ(MaskStamps(console.text()),
            "@> SpectraVFSMemOnly wrong file size 1999\n");
  EXPECT_TRUE(ReadFileBytes(odd) == content);

  console.Clear();
  const std::string empty = m_Dir.File("empty.bin");
  WriteFileBytes(empty, "");
  { SpectraVFS store(empty, false); }
  EXPECT_EQ(MaskStamps(console.text()),
            "@> SpectraVFSMemOnly file not found " + empty + "\n");
  EXPECT_EQ(GetFileSize(empty), 0u);
  EXPECT_TRUE(FileExists(empty));
}

// The name holds printf conversions; it must come out exactly as given, in the console and in the
// log.
TEST_F(SpectraVFSTest, PerCentSignInFileName) {
  ConsoleCapture console;
  const std::string missing = m_Dir.File("100%s%d%n.bin");
  { SpectraVFS store(missing, true); }
  EXPECT_EQ(MaskStamps(console.text()),
            "@> SpectraVFSMemOnly file not found " + missing + "\n");
  EXPECT_EQ(MaskStamps(ReadFileBytes(missing + ".log")),
            "@> SpectraVFSMemOnly file not found " + missing + "\n");

  console.Clear();
  const std::string present = m_Dir.File("50%.bin");
  WriteFileBytes(present, RandomBytes(2000, 7));
  {
    SpectraVFS store(present, true);
    EXPECT_EQ(store.GetNumSpectra(), 1u);
  }
  EXPECT_EQ(console.text(), "disk.read\n");
  EXPECT_TRUE(FileExists(present + ".log"));
}

// With a stream, a message goes both to the stream and to the console. With nullptr, it goes to
// the console alone, and no .log file is made.
TEST_F(SpectraVFSTest, MemOnlyStoreReportsIntoItsStreamOrTheConsoleAlone) {
  ConsoleCapture console;
  const std::string path = m_Dir.File("mem.bin");
  {
    std::ostringstream log;
    SpectraVFSMemOnly store(path, &log, true);
    EXPECT_EQ(store.GetNumSpectra(), 0u);
    EXPECT_EQ(MaskStamps(log.str()),
              "@> SpectraVFSMemOnly file not found " + path + "\n");
  }
  EXPECT_EQ(MaskStamps(console.text()),
            "@> SpectraVFSMemOnly file not found " + path + "\n");

  console.Clear();
  WriteFileBytes(path, RandomBytes(2001, 8));
  {
    SpectraVFSMemOnly store(path, nullptr, true);
    EXPECT_EQ(store.GetNumSpectra(), 0u);
  }
  EXPECT_EQ(MaskStamps(console.text()),
            "@> SpectraVFSMemOnly wrong file size 2001\n");
  EXPECT_FALSE(FileExists(path + ".log"));
}

// Although this store is writable, destroying it writes nothing back and logs nothing; write-back
// happens only on an explicit Flush or in SpectraVFS.
TEST_F(SpectraVFSTest, MemOnlyStoreDestroyedAloneWritesNothing) {
  const std::string path = m_Dir.File("alone.bin");
  const std::string content = RandomBytes(4000, 9);
  WriteFileBytes(path, content);
  ConsoleCapture console;
  std::ostringstream log;
  {
    SpectraVFSMemOnly store(path, &log, false);
    ASSERT_EQ(store.GetNumSpectra(), 2u);
    store.BeginRead(1)->Clear();
  }
  EXPECT_EQ(console.text(), "disk.read\n");
  EXPECT_EQ(log.str(), "");
  EXPECT_TRUE(ReadFileBytes(path) == content);
}

// Flush on a read-only store does nothing: no trace, and the file is unchanged. On a writable
// store it prints disk.write and replaces the file with all the records, including the cleared
// record 0.
TEST_F(SpectraVFSTest, FlushWritesOnlyWritableStores) {
  const std::string path = m_Dir.File("flush.bin");
  const std::string content = RandomBytes(4000, 10);
  WriteFileBytes(path, content);
  ConsoleCapture console;
  std::ostringstream log;
  {
    SpectraVFSMemOnly store(path, &log, true);
    ASSERT_EQ(store.GetNumSpectra(), 2u);
    store.BeginRead(0)->Clear();
    store.Flush();
  }
  EXPECT_EQ(console.text(), "disk.read\n");
  EXPECT_TRUE(ReadFileBytes(path) == content);

  console.Clear();
  {
    SpectraVFSMemOnly store(path, &log, false);
    ASSERT_EQ(store.GetNumSpectra(), 2u);
    store.BeginRead(0)->Clear();
    const std::string image = RecordBytes(store.BeginRead(0), 2);
    store.Flush();
    EXPECT_EQ(console.text(), "disk.read\ndisk.write\n");
    EXPECT_TRUE(ReadFileBytes(path) == image);
  }
  EXPECT_EQ(log.str(), "");
}

// Built as writable so that Write is really tried. The console is cleared so that only the traces
// from here on are checked.
TEST_F(SpectraVFSTest, ReadAndWriteRangeChecks) {
  const std::string path = m_Dir.File("range.bin");
  const std::string content = RandomBytes(6000, 11);
  WriteFileBytes(path, content);
  ConsoleCapture console;
  std::ostringstream log;
  SpectraVFSMemOnly store(path, &log, false);
  ASSERT_EQ(store.GetNumSpectra(), 3u);
  console.Clear();

  // A read of a part lands at the records' own place in the block.
  void* raw = AllocAligned(6000);
  ASSERT_NE(raw, nullptr);
  auto* block = static_cast<std::uint8_t*>(raw);
  std::memset(block, 0, 6000);
  // The records land where they sit in the file: Read(1, 2) fills bytes 2000 to 5999 of the block
  // and leaves the first 2000 at zero.
  EXPECT_TRUE(store.Read(1, 2, block));
  EXPECT_EQ(console.text(), "disk.read\n");
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(block), 6000) ==
              std::string(2000, '\0') + content.substr(2000));

  struct Case {
    const char* name;
    std::uint64_t start;
    std::uint64_t count;
  };
  // Each case is refused: 1 + 3 is past 3 records, a start of 3 is already at the end, a start of
  // 10 is refused even with a count of 0, ~0 + 2 wraps round to 1 in 64 bits, and the huge count
  // overflows when multiplied by the record size.
  const Case kCases[] = {
      {"one too many", 1, 3},   {"start at the end", 3, 1},
      {"start beyond", 10, 0},  {"wrapping sum", ~0ull, 2},
      {"huge count", 0, ~0ull},
  };
  for (const Case& c : kCases) {
    console.Clear();
    log.str("");
    EXPECT_FALSE(store.Read(c.start, c.count, block)) << c.name;
    // The trace comes before the range error, so the check is made after the trace is printed.
    EXPECT_EQ(MaskStamps(console.text()),
              "disk.read\n@> SpectraVFSMemOnly::Read() Error: index out of "
              "range.\n")
        << c.name;
    EXPECT_EQ(MaskStamps(log.str()),
              "@> SpectraVFSMemOnly::Read() Error: index out of range.\n")
        << c.name;

    console.Clear();
    log.str("");
    EXPECT_FALSE(store.Write(c.start, c.count, block)) << c.name;
    EXPECT_EQ(MaskStamps(console.text()),
              "disk.write\n@> SpectraVFSMemOnly::Write() Error: index out of "
              "range.\n")
        << c.name;
    EXPECT_EQ(MaskStamps(log.str()),
              "@> SpectraVFSMemOnly::Write() Error: index out of range.\n")
        << c.name;
    // A refused Write leaves the file untouched.
    EXPECT_TRUE(ReadFileBytes(path) == content) << c.name;
  }
  FreeAligned(raw);
}

// Runs `action` on the file system as soon as the store prints `trace`, that
// is, between the store's trace and its file access.
class TriggeredConsole {
 public:
  // Members are built in the order they are declared: the buffer first, then the stream over it,
  // then the capture that sends the console into that stream. The capture is also let go first,
  // before the buffer is destroyed.
  TriggeredConsole(const std::string& trace, std::function<void()> action)
      : m_Buf(trace, std::move(action)),
        m_Stream(&m_Buf),
        m_Capture(&m_Stream) {}
  std::string text() const { return m_Buf.text(); }
  bool fired() const { return m_Buf.fired(); }

 private:
  TriggerBuf m_Buf;
  std::ostream m_Stream;
  ConsoleCapture m_Capture;
};

// The file is removed just after the read trace, when its size is already known. In both modes the
// store stays empty, reports the open error, and the writable store does not bring the file back.
TEST_F(SpectraVFSTest, FileVanishingBeforeReadLeavesEmptyStore) {
  for (bool read_only : {true, false}) {
    const std::string path = m_Dir.File("vanish.bin");
    WriteFileBytes(path, RandomBytes(6000, 12));
    TriggeredConsole console("disk.read\n",
                             [&] { std::filesystem::remove(path); });
    {
      SpectraVFS store(path, read_only);
      EXPECT_TRUE(console.fired());
      EXPECT_EQ(store.GetNumSpectra(), 0u) << "read only " << read_only;
    }
    EXPECT_EQ(MaskStamps(console.text()),
              std::string("disk.read\n@> ") + kReadOpenError)
        << "read only " << read_only;
    EXPECT_EQ(MaskStamps(ReadFileBytes(path + ".log")),
              std::string("@> ") + kReadOpenError)
        << "read only " << read_only;
    EXPECT_FALSE(FileExists(path)) << "read only " << read_only;
  }
}

// The file is cut from 6000 to 2500 bytes after it has been sized, so the read comes up short.
TEST_F(SpectraVFSTest, ShortReadLeavesEmptyStore) {
  for (bool read_only : {true, false}) {
    const std::string path = m_Dir.File("short.bin");
    WriteFileBytes(path, RandomBytes(6000, 13));
    TriggeredConsole console("disk.read\n",
                             [&] { std::filesystem::resize_file(path, 2500); });
    {
      SpectraVFS store(path, read_only);
      EXPECT_TRUE(console.fired());
      EXPECT_EQ(store.GetNumSpectra(), 0u) << "read only " << read_only;
    }
    // Exactly one stamped line after the trace, in the short-read form.
    const std::string masked = MaskStamps(console.text());
    const std::string head = "disk.read\n@> SpectraVFSMemOnly::Read() Error: ";
    EXPECT_TRUE(masked.starts_with(head)) << masked;
    EXPECT_TRUE(masked.ends_with("\n")) << masked;
    // Exactly one newline follows the head, the one at the very end, and no second stamped line
    // follows it.
    EXPECT_EQ(masked.find('\n', head.size()), masked.size() - 1) << masked;
    EXPECT_EQ(masked.find("@> ", head.size()), std::string::npos) << masked;
    // It must be a short-read error, not the open error.
    EXPECT_NE(masked, std::string("disk.read\n@> ") + kReadOpenError);
    EXPECT_EQ(MaskStamps(ReadFileBytes(path + ".log")),
              masked.substr(std::strlen("disk.read\n")));
    // Nothing written back: the file keeps its cut length.
    EXPECT_EQ(GetFileSize(path), 2500u) << "read only " << read_only;
  }
}

// The path is swapped for a FIFO or a device between sizing and reading:
// the read refuses it at once instead of waiting for a writer or reading
// endless zeros.
TEST_F(SpectraVFSTest, PathSwappedForNonRegularFileBeforeRead) {
  // After the trace, the path is replaced by a FIFO or by a link to /dev/zero. A read of it must
  // fail at once, with the open error.
  const std::string path = m_Dir.File("swapped.bin");
  struct Case {
    const char* name;
    std::function<void()> swap;
  };
  const Case kCases[] = {
      {"FIFO", [&] { EXPECT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"link to /dev/zero",
       [&] { EXPECT_EQ(symlink("/dev/zero", path.c_str()), 0); }},
  };
  for (const Case& c : kCases) {
    std::filesystem::remove(path);
    WriteFileBytes(path, RandomBytes(6000, 14));
    // The watchdog is on the dump's own path, because that is where the FIFO appears.
    FifoWatchdog watchdog(path);
    TriggeredConsole console("disk.read\n", [&] {
      std::filesystem::remove(path);
      c.swap();
    });
    {
      SpectraVFS store(path, true);
      EXPECT_TRUE(console.fired()) << c.name;
      EXPECT_EQ(store.GetNumSpectra(), 0u) << c.name;
    }
    EXPECT_FALSE(watchdog.Finish()) << c.name << ": the read's open waited";
    EXPECT_EQ(MaskStamps(console.text()),
              std::string("disk.read\n@> ") + kReadOpenError)
        << c.name;
    EXPECT_EQ(MaskStamps(ReadFileBytes(path + ".log")),
              std::string("@> ") + kReadOpenError)
        << c.name;
  }
}

// At the write trace the path becomes a link to /dev/full, where every write fails with ENOSPC.
// The error must be in the write form, not the open form.
TEST_F(SpectraVFSTest, WriteBackToFullDiskIsReported) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string path = m_Dir.File("full.bin");
  WriteFileBytes(path, RandomBytes(4000, 15));
  TriggeredConsole console("disk.write\n", [&] {
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/dev/full", path);
  });
  {
    SpectraVFS store(path, false);
    ASSERT_EQ(store.GetNumSpectra(), 2u);
  }
  EXPECT_TRUE(console.fired());
  // One stamped line after the trace, in the write-error form.
  const std::string masked = MaskStamps(console.text());
  const std::string head =
      "disk.read\ndisk.write\n@> SpectraVFSMemOnly::Write() Error: ";
  EXPECT_TRUE(masked.starts_with(head)) << masked;
  EXPECT_TRUE(masked.ends_with("\n")) << masked;
  EXPECT_EQ(masked.find('\n', head.size()), masked.size() - 1) << masked;
  EXPECT_NE(masked,
            std::string("disk.read\ndisk.write\n@> ") + kWriteOpenError);
  EXPECT_EQ(MaskStamps(ReadFileBytes(path + ".log")),
            masked.substr(std::strlen("disk.read\ndisk.write\n")));
}

// A folder where the file was cannot be opened for writing, so the open error is the one reported.
TEST_F(SpectraVFSTest, WriteBackToUnopenableFileIsReported) {
  const std::string path = m_Dir.File("blocked.bin");
  WriteFileBytes(path, RandomBytes(4000, 14));
  TriggeredConsole console("disk.write\n", [&] {
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
  });
  {
    SpectraVFS store(path, false);
    ASSERT_EQ(store.GetNumSpectra(), 2u);
  }
  EXPECT_TRUE(console.fired());
  EXPECT_EQ(MaskStamps(console.text()),
            std::string("disk.read\ndisk.write\n@> ") + kWriteOpenError);
  EXPECT_EQ(MaskStamps(ReadFileBytes(path + ".log")),
            std::string("@> ") + kWriteOpenError);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC marks an AddressSanitizer build with this macro; the branch below asks Clang through
// __has_feature.
#define TARVEX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEX_TEST_ASAN 1
#endif
#endif

#ifdef TARVEX_TEST_ASAN
// A block that cannot be had must come back as null, not end the process.
extern "C" const char* __asan_default_options() {
  // Makes the sanitizer's allocator return null for a request it cannot meet, so the store's
  // out-of-memory branch can run.
  return "allocator_may_return_null=1";
}
#endif

TEST_F(SpectraVFSTest, NoMemoryForTheRecordsLeavesEmptyStore) {
  // A sparse file of 2^32 records, 8.6 TB: no heap can hold it. Should the
  // block come all the same, the file is cut at the read trace so that the
  // read ends at once.
  const std::string path = m_Dir.File("huge.bin");
  WriteFileBytes(path, "");
  std::error_code error;
  // 2000 << 32 is 8,589,934,592,000 bytes. The error_code form skips the test on file systems that
  // refuse it, where the other form would throw.
  std::filesystem::resize_file(path, 2000ull << 32, error);
  if (error) GTEST_SKIP() << "no sparse file of 8.6 TB here: " << error;
  TriggeredConsole console("disk.read\n",
                           [&] { std::filesystem::resize_file(path, 0); });
  {
    SpectraVFS store(path, true);
    EXPECT_EQ(store.GetNumSpectra(), 0u);
  }
  // No read trace means the store gave up before it tried to read.
  EXPECT_FALSE(console.fired()) << "the block was allocated";
  const std::string masked = MaskStamps(console.text());
  EXPECT_TRUE(masked.starts_with("@> SpectraVFSMemOnly out of memory "))
      << masked;
  EXPECT_TRUE(masked.ends_with("\n")) << masked;
  // The out-of-memory report is a single line, and the log holds the same line.
  EXPECT_EQ(masked.find('\n'), masked.size() - 1) << masked;
  EXPECT_EQ(MaskStamps(ReadFileBytes(path + ".log")), masked);
  // The table is still usable.
  void* p = AllocAligned(100);
  EXPECT_NE(p, nullptr);
  FreeAligned(p);
}

}  // namespace
