// WriteTextFile and OutputFile: a target replaced whole, written in place
// or through standard output, what survives a failed write, the bits and
// owner the new file takes, and the removal of an unfinished file when a
// signal ends the process.
#include "app/output_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/platform_signals.h"
#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

const char kOld[] = "the earlier output\n";
const char kNew[] = "0.5,0.25,1\n-1.0,-1.0,-1.0\n";

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

unsigned Bits(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

class WriteTextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_Dir.path().empty());
    // Open to every user: some tests write as an unprivileged one.
    ASSERT_EQ(chmod(m_Dir.path().c_str(), 0777), 0);
    m_Umask = umask(022);
  }
  void TearDown() override { umask(m_Umask); }

  std::string File(const std::string& name) const { return m_Dir.File(name); }
  std::set<std::string> Names() const { return ::Names(m_Dir.path()); }

  TempDir m_Dir{"tarvex_output"};
  mode_t m_Umask = 0;
};

TEST_F(WriteTextFileTest, NewFileGetsWhatAPlainCreateGives) {
  struct Case {
    mode_t umask_bits;
    unsigned expected;
  };
  const Case kCases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {0, 0666}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.umask_bits);
    const std::string path = File("new.txt");
    std::filesystem::remove(path);
    umask(c.umask_bits);
    EXPECT_TRUE(WriteTextFile(path, std::string(kNew)));
    EXPECT_EQ(Read(path), kNew);
    EXPECT_EQ(Bits(path), c.expected);
    EXPECT_EQ(Names(), (std::set<std::string>{"new.txt"}));
  }
}

TEST_F(WriteTextFileTest, ExistingFileIsReplacedAndKeepsItsBits) {
  for (const unsigned bits : {0644u, 0600u, 0640u, 0604u, 0666u}) {
    SCOPED_TRACE(bits);
    const std::string path = File("out.txt");
    Write(path, std::string(kOld) + kOld + kOld);
    ASSERT_EQ(chmod(path.c_str(), bits), 0);
    EXPECT_TRUE(WriteTextFile(path, std::string(kNew)));
    EXPECT_EQ(Read(path), kNew);  // shorter than before: nothing of it stays
    EXPECT_EQ(Bits(path), bits);
    EXPECT_EQ(Names(), (std::set<std::string>{"out.txt"}));
  }
}

TEST_F(WriteTextFileTest, PiecesAreJoinedInOrder) {
  const std::string path = File("pieces.txt");
  Write(path, kOld);
  const std::string big(100000, 'x');
  const std::vector<std::string_view> pieces = {"", "a,b\n", "", big, "c\n"};
  EXPECT_TRUE(WriteTextFile(path, pieces));
  EXPECT_EQ(Read(path), "a,b\n" + big + "c\n");
  EXPECT_TRUE(WriteTextFile(path, std::vector<std::string_view>{}));
  EXPECT_EQ(Read(path), "");
  EXPECT_EQ(Names(), (std::set<std::string>{"pieces.txt"}));
}

// A link stays a link, the file it finally names gets the text, and the new
// file was made beside that file, not beside the link.
TEST_F(WriteTextFileTest, SymbolicLinksKeepPointingWhereTheyDid) {
  ASSERT_TRUE(std::filesystem::create_directory(File("real")));
  Write(File("real/out.txt"), kOld);
  ASSERT_EQ(chmod(File("real/out.txt").c_str(), 0640), 0);
  // link -> hop -> real/out.txt, both relative to their own folders.
  ASSERT_EQ(symlink("real/hop", File("link").c_str()), 0);
  ASSERT_EQ(symlink("out.txt", File("real/hop").c_str()), 0);
  // A link to a file that is not there yet.
  ASSERT_EQ(symlink("real/later.txt", File("dangling").c_str()), 0);

  EXPECT_TRUE(WriteTextFile(File("link"), std::string(kNew)));
  EXPECT_TRUE(std::filesystem::is_symlink(File("link")));
  EXPECT_TRUE(std::filesystem::is_symlink(File("real/hop")));
  EXPECT_EQ(std::filesystem::read_symlink(File("link")), "real/hop");
  EXPECT_EQ(Read(File("real/out.txt")), kNew);
  EXPECT_EQ(Bits(File("real/out.txt")), 0640u);

  EXPECT_TRUE(WriteTextFile(File("dangling"), std::string(kNew)));
  EXPECT_TRUE(std::filesystem::is_symlink(File("dangling")));
  EXPECT_EQ(Read(File("real/later.txt")), kNew);

  EXPECT_EQ(Names(), (std::set<std::string>{"dangling", "link", "real"}));
  EXPECT_EQ(::Names(File("real")),
            (std::set<std::string>{"hop", "later.txt", "out.txt"}));

  // Links that never end refuse the write.
  ASSERT_EQ(symlink("loop2", File("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", File("loop2").c_str()), 0);
  EXPECT_FALSE(WriteTextFile(File("loop1"), std::string(kNew)));
}

TEST_F(WriteTextFileTest, TargetsThatAreNoRegularFileAreWrittenInPlace) {
  EXPECT_TRUE(WriteTextFile("/dev/null", std::string(kNew)));
  EXPECT_FALSE(WriteTextFile("/dev/full", std::string(kNew)));
  ASSERT_EQ(symlink("/dev/full", File("full").c_str()), 0);
  EXPECT_FALSE(WriteTextFile(File("full"), std::string(kNew)));
  EXPECT_TRUE(std::filesystem::is_symlink(File("full")));
  // A folder cannot be written.
  ASSERT_TRUE(std::filesystem::create_directory(File("folder")));
  EXPECT_FALSE(WriteTextFile(File("folder"), std::string(kNew)));

  // A FIFO hands the text to its reader and stays a FIFO.
  const std::string fifo = File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = Read(fifo); });
  const bool written = WriteTextFile(fifo, std::string(kNew));
  if (!written) {
    // Lets the reader's open return, so that the test ends.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  reader.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(received, kNew);
  EXPECT_EQ(std::filesystem::status(fifo).type(),
            std::filesystem::file_type::fifo);
  EXPECT_EQ(Names(), (std::set<std::string>{"fifo", "folder", "full"}));
}

// Standard output or standard error named as the target, or the file open
// on it named by its own path: the text goes through that descriptor, at
// its position and with its flags (appending stays appending), and the
// descriptor stays open, so what follows lands after the text. A
// descriptor that is not open for writing is no way out: its file is
// replaced as any other.
TEST_F(WriteTextFileTest, StandardStreamsAreWrittenThroughTheirDescriptor) {
  struct Case {
    const char* name;
    std::vector<int> fds;  // the descriptors that get the file
    int flags;             // how the file is opened on them
    bool header;           // "header\n" written through them first
    const char* target;    // "" for the file's own path; "link" for a link
                           // to /dev/stderr
    std::string expected;
  };
  const std::string kFooter = "footer\n";
  const Case kCases[] = {
      {"/dev/stdout appending", {1}, O_WRONLY | O_APPEND, false,
       "/dev/stdout", kOld + std::string(kNew) + kFooter},
      {"the file of standard output by its own path, after a header", {1},
       O_WRONLY | O_TRUNC, true, "", "header\n" + std::string(kNew) + kFooter},
      {"the file of standard output by its own path, appending", {1},
       O_WRONLY | O_APPEND, false, "", kOld + std::string(kNew) + kFooter},
      {"/dev/fd/2 appending", {2}, O_WRONLY | O_APPEND, false, "/dev/fd/2",
       kOld + std::string(kNew) + kFooter},
      {"a link to /dev/stderr", {2}, O_RDWR | O_TRUNC, true, "link",
       "header\n" + std::string(kNew) + kFooter},
      {"standard output and error on one file: written once", {1, 2},
       O_WRONLY | O_APPEND, false, "/dev/stderr",
       kOld + std::string(kNew) + kFooter},
      {"standard output open for reading only", {1}, O_RDONLY, false, "",
       kNew},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = File("stream.txt");
    Write(path, kOld);
    std::filesystem::remove(File("link"));
    ASSERT_EQ(symlink("/dev/stderr", File("link").c_str()), 0);
    const std::string target = std::string(c.target) == ""       ? path
                               : std::string(c.target) == "link" ? File("link")
                                                                 : c.target;
    const bool writable = (c.flags & O_ACCMODE) != O_RDONLY;
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(path.c_str(), c.flags);
      if (fd < 0) _exit(90);
      for (const int standard : c.fds) {
        if (dup2(fd, standard) < 0) _exit(91);
      }
      close(fd);
      const int first = c.fds.front();
      if (c.header && write(first, "header\n", 7) != 7) _exit(92);
      if (!WriteTextFile(target, std::string(kNew))) _exit(93);
      if (writable && write(first, kFooter.data(), kFooter.size()) !=
                          static_cast<ssize_t>(kFooter.size())) {
        _exit(94);
      }
      _exit(0);
    }
    EXPECT_EQ(ChildStatus(pid), 0);
    EXPECT_EQ(Read(path), c.expected);
    EXPECT_EQ(Names(), (std::set<std::string>{"link", "stream.txt"}));
  }
}

// Reads `fd` to its end.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) > 0 ||
         (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// A pipe as standard output, named /dev/stdout: the text reaches the
// reader, and nothing goes out before Commit. A pipe whose reader has gone
// ends the process with SIGPIPE, as any write there does, unless SIGPIPE is
// ignored: then the write fails.
TEST_F(WriteTextFileTest, PipeAsStandardOutput) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    if (dup2(ends[1], 1) < 0) _exit(90);
    close(ends[1]);
    OutputFile file;
    if (!file.Prepare("/dev/stdout", {"0.5,", "0.25,1\n"})) _exit(91);
    if (write(1, "before commit\n", 14) != 14) _exit(92);
    _exit(file.Commit() ? 0 : 93);
  }
  close(ends[1]);
  EXPECT_EQ(ReadAll(ends[0]), "before commit\n0.5,0.25,1\n");
  close(ends[0]);
  EXPECT_EQ(ChildStatus(pid), 0);

  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE as it comes");
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);  // no reader
    pid = fork();
    if (pid == 0) {
      if (ignored) signal(SIGPIPE, SIG_IGN);
      if (dup2(ends[1], 1) < 0) _exit(90);
      _exit(WriteTextFile("/dev/stdout", std::string(kNew)) ? 1 : 0);
    }
    close(ends[1]);
    EXPECT_EQ(ChildStatus(pid), ignored ? 0 : -SIGPIPE);
  }
  EXPECT_EQ(Names(), (std::set<std::string>{}));
}

// Prepare writes the new file of a replaced target and leaves the target
// as it is; Commit puts it in place. Two files prepared before either is
// committed are both new files beside their targets until then. A Prepare
// that no Commit follows leaves nothing behind.
TEST_F(WriteTextFileTest, OutputFileInTwoSteps) {
  const std::string a = File("a.txt");
  const std::string b = File("b.txt");
  Write(a, kOld);
  const std::vector<std::string_view> pieces = {"0.5,0.25,1\n",
                                                "-1.0,-1.0,-1.0\n"};
  {
    OutputFile file_a;
    OutputFile file_b;
    ASSERT_TRUE(file_a.Prepare(a, pieces));
    ASSERT_TRUE(file_b.Prepare(b, pieces));
    EXPECT_EQ(Read(a), kOld);
    EXPECT_EQ(Read(b), "<missing>");
    std::set<std::string> prefixes;
    for (const std::string& name : Names()) {
      prefixes.insert(name.substr(0, std::min<std::size_t>(name.size(), 13)));
    }
    EXPECT_EQ(Names().size(), 3u);
    EXPECT_EQ(prefixes, (std::set<std::string>{"a.txt", "a.txt.tarvex-",
                                               "b.txt.tarvex-"}));
    EXPECT_TRUE(file_a.Commit());
    EXPECT_TRUE(file_b.Commit());
  }
  EXPECT_EQ(Read(a), kNew);
  EXPECT_EQ(Read(b), kNew);
  EXPECT_EQ(Names(), (std::set<std::string>{"a.txt", "b.txt"}));

  {
    OutputFile file_a;
    OutputFile file_c;
    ASSERT_TRUE(file_a.Prepare(a, {"other\n"}));
    ASSERT_TRUE(file_c.Prepare(File("c.txt"), {"other\n"}));
  }
  EXPECT_EQ(Read(a), kNew);
  EXPECT_EQ(Names(), (std::set<std::string>{"a.txt", "b.txt"}));

  // Refused in Prepare: a missing folder. A device is opened in Prepare
  // and written in Commit, which is where /dev/full fails.
  OutputFile missing;
  EXPECT_FALSE(missing.Prepare(File("nodir/out.txt"), pieces));
  OutputFile full;
  ASSERT_TRUE(full.Prepare("/dev/full", pieces));
  EXPECT_FALSE(full.Commit());
  EXPECT_EQ(Names(), (std::set<std::string>{"a.txt", "b.txt"}));
}

TEST_F(WriteTextFileTest, FailedWritesKeepTheOldFileAndLeaveNoNewOne) {
  // A missing folder.
  EXPECT_FALSE(WriteTextFile(File("nodir/out.txt"), std::string(kNew)));

  // A file-size limit cuts the write (with SIGXFSZ ignored, the write
  // fails instead of ending the process).
  const std::string path = File("out.txt");
  Write(path, kOld);
  const std::string text(100000, 'y');
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
    _exit(WriteTextFile(path, text) ? 1 : 0);
  }
  EXPECT_EQ(ChildStatus(pid), 0);
  EXPECT_EQ(Read(path), kOld);
  EXPECT_EQ(Names(), (std::set<std::string>{"out.txt"}));
}

// What the folder and the file allow an unprivileged user.
TEST_F(WriteTextFileTest, PermissionsOfFileAndFolder) {
  // A read-only file is refused, as an open for writing refuses it.
  const std::string read_only = File("read_only.txt");
  Write(read_only, kOld);
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  EXPECT_EQ(RunUnprivileged(
                [&] { return WriteTextFile(read_only, std::string(kNew)); }),
            0);
  EXPECT_EQ(Read(read_only), kOld);

  // A folder that allows no new file: a writable file in it is written in
  // place; a missing one cannot be created.
  ASSERT_TRUE(std::filesystem::create_directory(File("closed")));
  const std::string in_closed = File("closed/out.txt");
  Write(in_closed, kOld);
  ASSERT_EQ(chmod(in_closed.c_str(), 0666), 0);
  ASSERT_EQ(chmod(File("closed").c_str(), 0555), 0);
  EXPECT_EQ(RunUnprivileged(
                [&] { return WriteTextFile(in_closed, std::string(kNew)); }),
            1);
  EXPECT_EQ(Read(in_closed), kNew);
  EXPECT_EQ(RunUnprivileged([&] {
              return WriteTextFile(File("closed/new.txt"), std::string(kNew));
            }),
            0);
  EXPECT_EQ(::Names(File("closed")), (std::set<std::string>{"out.txt"}));

  // A sticky folder lets a user make files but not rename over another
  // owner's file: that file, writable by all, is written in place.
  if (geteuid() == 0) {
    ASSERT_TRUE(std::filesystem::create_directory(File("sticky")));
    ASSERT_EQ(chmod(File("sticky").c_str(), 01777), 0);
    const std::string shared = File("sticky/shared.txt");
    Write(shared, kOld);
    ASSERT_EQ(chmod(shared.c_str(), 0666), 0);
    EXPECT_EQ(RunUnprivileged(
                  [&] { return WriteTextFile(shared, std::string(kNew)); }),
              1);
    EXPECT_EQ(Read(shared), kNew);
    EXPECT_EQ(::Names(File("sticky")), (std::set<std::string>{"shared.txt"}));
  }
  std::set<std::string> names = {"closed", "read_only.txt"};
  if (geteuid() == 0) names.insert("sticky");
  EXPECT_EQ(Names(), names);
  // Open again, so that the folder can be removed.
  chmod(File("closed").c_str(), 0755);
}

// Written by root, the new file keeps the old one's owner and group.
TEST_F(WriteTextFileTest, NewFileKeepsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  const std::string path = File("owned.txt");
  Write(path, kOld);
  ASSERT_EQ(chown(path.c_str(), kUnprivilegedUser, kUnprivilegedUser), 0);
  ASSERT_EQ(chmod(path.c_str(), 0620), 0);
  EXPECT_TRUE(WriteTextFile(path, std::string(kNew)));
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kUnprivilegedUser);
  EXPECT_EQ(info.st_gid, kUnprivilegedUser);
  EXPECT_EQ(info.st_mode & 07777, 0620u);
  EXPECT_EQ(Read(path), kNew);
}

// The signals whose default action ends the process, each of which removes
// the registered files first.
std::vector<int> CleanupSignals() {
  std::vector<int> signals = {
      SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
      SIGUSR1, SIGUSR2, SIGXCPU,   SIGVTALRM, SIGPROF, SIGIO,
      SIGPWR,  SIGSTKFLT, SIGILL,  SIGABRT, SIGTRAP, SIGSYS,
#ifndef TARVEX_SANITIZED_BUILD
      // The sanitizers handle these faults themselves, and a handler that
      // is there already stays.
      SIGSEGV, SIGBUS,  SIGFPE,
#endif
  };
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX;
       ++signal_number) {
    signals.push_back(signal_number);
  }
  return signals;
}

// A registered path is removed when a signal ends the process, which still
// dies of that signal (without a core file: the limit is 0).
TEST_F(WriteTextFileTest, SignalRemovesRegisteredFile) {
  for (const int signal_number : CleanupSignals()) {
    SCOPED_TRACE(signal_number);
    const std::string path = File("unfinished");
    const std::string kept = File("kept");
    Write(path, kOld);
    Write(kept, kOld);
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (RemoveOnSignal(path) < 0) _exit(98);
      // A registration that ended no longer removes its file.
      ForgetOnSignal(RemoveOnSignal(kept));
      raise(signal_number);
      _exit(99);
    }
    EXPECT_EQ(ChildStatus(pid), -signal_number);
    EXPECT_EQ(Read(path), "<missing>");
    EXPECT_EQ(Read(kept), kOld);
    std::filesystem::remove(kept);
  }
  EXPECT_EQ(Names(), (std::set<std::string>{}));
}

// A write beyond the file-size limit fails and is reported, rather than
// ending the process: SetUpSignals ignores SIGXFSZ. The old file stays and
// the new one goes.
TEST_F(WriteTextFileTest, FileSizeLimitFailsTheWrite) {
  const std::string path = File("out.txt");
  Write(path, kOld);
  const pid_t pid = fork();
  if (pid == 0) {
    // As a run starts; the test program started with the default action.
    SetUpSignals();
    const rlimit limit = {2048, 2048};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
    _exit(WriteTextFile(path, std::string(6000, 'y')) ? 1 : 0);
  }
  EXPECT_EQ(ChildStatus(pid), 0);
  EXPECT_EQ(Read(path), kOld);
  EXPECT_EQ(Names(), (std::set<std::string>{"out.txt"}));
}

// A signal the run was told to ignore (nohup, trap '' PIPE) still does not
// end it, and the file stays.
TEST_F(WriteTextFileTest, IgnoredSignalStaysIgnored) {
  for (const int signal_number : {SIGHUP, SIGPIPE, SIGUSR1}) {
    SCOPED_TRACE(signal_number);
    const std::string path = File("unfinished");
    Write(path, kOld);
    const pid_t pid = fork();
    if (pid == 0) {
      signal(signal_number, SIG_IGN);
      if (RemoveOnSignal(path) < 0) _exit(98);
      raise(signal_number);
      _exit(7);
    }
    EXPECT_EQ(ChildStatus(pid), 7);
    EXPECT_EQ(Read(path), kOld);
  }
}

// The bytes of the new file beside `target` in `folder`, or -1 while there
// is none.
long NewFileBytes(const std::string& folder, const std::string& target) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename() == target) continue;
    std::error_code error;
    const auto size = std::filesystem::file_size(entry.path(), error);
    if (!error) return static_cast<long>(size);
  }
  return -1;
}

// SIGTERM sent while the new file is written (as soon as it shows up, once
// half of it is there) or once the writer has ended: the target then holds
// the old text or the whole new one, never a part, and no new file is
// left. A signal may also land between the rename and the end, so either
// text is right whatever the status; the test holds on every run, and the
// last round always sees the whole new file.
TEST_F(WriteTextFileTest, TerminatedWriteLeavesOldOrNewFile) {
  const std::string path = File("big.txt");
  const std::string chunk(1 << 20, 'z');
  const std::vector<std::string_view> pieces(64, chunk);
  const std::string whole = std::string(64 << 20, 'z');
  // When the signal goes: once the new file holds this many bytes; -1 for
  // once the writer has ended.
  const long kSendAt[] = {0, 32 << 20, -1};
  int old_kept = 0;
  int new_whole = 0;
  for (const long send_at : kSendAt) {
    SCOPED_TRACE(send_at);
    Write(path, kOld);
    const pid_t pid = fork();
    if (pid == 0) _exit(WriteTextFile(path, pieces) ? 0 : 1);
    // The writer is only looked at, not reaped, so that its status stays.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info,
                 WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        break;
      }
      if (send_at >= 0 && NewFileBytes(m_Dir.path(), "big.txt") >= send_at) {
        break;
      }
    }
    kill(pid, SIGTERM);
    const int status = ChildStatus(pid);
    EXPECT_TRUE(status == -SIGTERM || status == 0) << status;
    const std::string text = Read(path);
    EXPECT_TRUE(text == kOld || text == whole) << text.size() << " bytes";
    old_kept += text == kOld ? 1 : 0;
    new_whole += text == whole ? 1 : 0;
    if (send_at < 0) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(text, whole);
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"big.txt"}));
  }
  RecordProperty("old_file_kept", old_kept);
  RecordProperty("whole_new_file", new_whole);
}

// The target is opened before the route is chosen, and what the open
// descriptor is decides it. A FIFO with a reader is written through the
// descriptor the open gave; one without a reader is waited for, as
// "> fifo" waits, and a regular file put in its place while the writer
// waits is not touched: the text goes to the FIFO the open found.
TEST_F(WriteTextFileTest, FifoIsWrittenThroughTheDescriptorItsOpenGave) {
  const std::string fifo = File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    SCOPED_TRACE("reader there first");
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(WriteTextFile(fifo, std::string(kNew)));
    EXPECT_EQ(ReadAll(reader), kNew);
    close(reader);
  }
  {
    SCOPED_TRACE("no reader yet; a regular file swapped in while it waits");
    // A second name for the FIFO, for the reader once the first is gone.
    ASSERT_EQ(link(fifo.c_str(), File("fifo2").c_str()), 0);
    const pid_t pid = fork();
    if (pid == 0) _exit(WriteTextFile(fifo, std::string(kNew)) ? 0 : 1);
    // The writer waits in the open of the FIFO for its reader.
    bool waiting = false;
    for (int i = 0; i < 1000 && !waiting; ++i) {
      const std::string wchan = Read("/proc/" + std::to_string(pid) + "/wchan");
      waiting = wchan == "wait_for_partner" || wchan == "fifo_open";
      if (!waiting) usleep(10000);
    }
    if (waiting) {
      Write(File("swapped"), kOld);
      ASSERT_EQ(rename(File("swapped").c_str(), fifo.c_str()), 0);
    }
    const int reader = open(File("fifo2").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(ReadAll(reader), kNew);
    close(reader);
    EXPECT_EQ(ChildStatus(pid), 0);
    if (!waiting) GTEST_SKIP() << "no wait channel to see the open wait in";
    EXPECT_EQ(Read(fifo), kOld);
    EXPECT_EQ(Names(), (std::set<std::string>{"fifo", "fifo2"}));
  }
}

// Nothing that cannot take the text is waited on or changed: a socket (its
// open fails at once), a folder, a dangling link into a missing folder.
TEST_F(WriteTextFileTest, TargetsThatCannotBeOpenedForWritingAreRefused) {
  const std::string socket_path = File("socket");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address),
                 sizeof(address)),
            0);
  ASSERT_EQ(listen(listener, 1), 0);
  EXPECT_FALSE(WriteTextFile(socket_path, std::string(kNew)));
  EXPECT_EQ(std::filesystem::status(socket_path).type(),
            std::filesystem::file_type::socket);
  close(listener);

  ASSERT_TRUE(std::filesystem::create_directory(File("folder")));
  EXPECT_FALSE(WriteTextFile(File("folder"), std::string(kNew)));
  EXPECT_TRUE(std::filesystem::is_empty(File("folder")));
  ASSERT_EQ(symlink("nodir/x.txt", File("dangling").c_str()), 0);
  EXPECT_FALSE(WriteTextFile(File("dangling"), std::string(kNew)));
  EXPECT_EQ(Names(), (std::set<std::string>{"dangling", "folder", "socket"}));
}

// Two prepared files that would put their text into one file, however
// they are named, and two that would not.
TEST_F(WriteTextFileTest, SameTargetSeesOneFileUnderTwoNames) {
  Write(File("a.txt"), kOld);
  Write(File("b.txt"), kOld);
  ASSERT_EQ(link(File("a.txt").c_str(), File("hard.txt").c_str()), 0);
  ASSERT_EQ(symlink("a.txt", File("soft.txt").c_str()), 0);
  ASSERT_EQ(symlink("later.txt", File("dangling.txt").c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directory(File("sub")));
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    bool same;
  };
  const Case kCases[] = {
      {"a hard link", File("a.txt"), File("hard.txt"), true},
      {"a symbolic link", File("soft.txt"), File("a.txt"), true},
      {"a dangling link and the file it will make", File("dangling.txt"),
       File("later.txt"), true},
      {"one missing file by two spellings", File("later.txt"),
       File("sub/../later.txt"), true},
      {"one device twice", "/dev/null", "/dev/null", true},
      {"two files", File("a.txt"), File("b.txt"), false},
      {"two missing files", File("later.txt"), File("other.txt"), false},
      {"a file and a device", File("a.txt"), "/dev/null", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OutputFile first;
    OutputFile second;
    ASSERT_TRUE(first.Prepare(c.first, {kNew}));
    ASSERT_TRUE(second.Prepare(c.second, {kNew}));
    EXPECT_EQ(first.SameTarget(second), c.same);
    EXPECT_EQ(second.SameTarget(first), c.same);
  }
  EXPECT_EQ(Read(File("a.txt")), kOld);
  EXPECT_EQ(Names(), (std::set<std::string>{"a.txt", "b.txt", "dangling.txt",
                                            "hard.txt", "soft.txt", "sub"}));
}

// A path that reaches descriptor 1 or 2 through /proc's descriptor links
// names the descriptor, however it is spelt: one not open for writing
// refuses the write, and the file it reads is never replaced. Any other
// descriptor named that way is refused too.
TEST_F(WriteTextFileTest, DescriptorNamedThroughProcIsNeverReplacedByName) {
  struct Case {
    const char* name;
    int fd;              // the descriptor set up on k.txt
    int flags;           // how it is opened
    std::string target;  // "<pid>" and "<link>" filled in the child
    bool written;
  };
  const Case kCases[] = {
      {"/dev/stdout read-only", 1, O_RDONLY, "/dev/stdout", false},
      {"/dev/fd/1 read-only", 1, O_RDONLY, "/dev/fd/1", false},
      {"/proc/self/fd/1 read-only", 1, O_RDONLY, "/proc/self/fd/1", false},
      {"/proc/<pid>/fd/1 read-only", 1, O_RDONLY, "/proc/<pid>/fd/1", false},
      {"/proc/<pid>/task/<pid>/fd/1 read-only", 1, O_RDONLY,
       "/proc/<pid>/task/<pid>/fd/1", false},
      {"/proc/thread-self/fd/1 read-only", 1, O_RDONLY,
       "/proc/thread-self/fd/1", false},
      {"/dev/./stdout read-only", 1, O_RDONLY, "/dev/./stdout", false},
      {"/proc/self/fd/../fd/1 read-only", 1, O_RDONLY,
       "/proc/self/fd/../fd/1", false},
      {"a link to /dev/stdout, read-only", 1, O_RDONLY, "<link>", false},
      {"/dev/stderr read-only", 2, O_RDONLY, "/dev/stderr", false},
      {"/dev/stdin", 0, O_RDWR, "/dev/stdin", false},
      {"/dev/fd/5 open for writing", 5, O_WRONLY | O_APPEND, "/dev/fd/5",
       false},
      {"/proc/<pid>/fd/1 open for writing", 1, O_WRONLY | O_APPEND,
       "/proc/<pid>/fd/1", true},
      {"/proc/<pid>/task/<pid>/fd/2 open for writing", 2, O_WRONLY | O_APPEND,
       "/proc/<pid>/task/<pid>/fd/2", true},
      {"a link to /dev/stdout, open for writing", 1, O_WRONLY | O_APPEND,
       "<link>", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = File("k.txt");
    Write(path, kOld);
    std::filesystem::remove(File("link"));
    ASSERT_EQ(symlink("/dev/stdout", File("link").c_str()), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(path.c_str(), c.flags);
      if (fd < 0 || dup2(fd, c.fd) < 0) _exit(90);
      if (fd != c.fd) close(fd);
      std::string target = c.target;
      const std::string own = std::to_string(getpid());
      for (std::size_t at; (at = target.find("<pid>")) != std::string::npos;) {
        target.replace(at, 5, own);
      }
      if (target == "<link>") target = File("link");
      _exit(WriteTextFile(target, std::string(kNew)) ? 1 : 0);
    }
    EXPECT_EQ(ChildStatus(pid), c.written ? 1 : 0);
    EXPECT_EQ(Read(path), c.written ? kOld + std::string(kNew) : kOld);
    EXPECT_EQ(Names(), (std::set<std::string>{"k.txt", "link"}));
  }
}

// The registry of files to remove on a signal: eight slots, a path too long
// refused, a forgotten slot handed out again and its file kept, and every
// file registered when the signal comes removed.
TEST_F(WriteTextFileTest, SignalRegistryHoldsEightPaths) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::set<int> slots;
    for (int i = 0; i < 8; ++i) {
      const std::string name = File("f" + std::to_string(i));
      Write(name, kOld);
      slots.insert(RemoveOnSignal(name));
    }
    if (slots != std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}) _exit(90);
    if (RemoveOnSignal(File("ninth")) != -1) _exit(91);
    if (RemoveOnSignal(std::string(4096, 'x')) != -1) _exit(92);
    ForgetOnSignal(-1);
    ForgetOnSignal(3);
    Write(File("again"), kOld);
    if (RemoveOnSignal(File("again")) != 3) _exit(93);
    raise(SIGTERM);
    _exit(94);
  }
  EXPECT_EQ(ChildStatus(pid), -SIGTERM);
  // f3 was forgotten: it stays; the slot's new path went.
  EXPECT_EQ(Names(), (std::set<std::string>{"f3"}));
}

// While SignalsBlocked lives, a signal waits; it comes once it goes.
TEST_F(WriteTextFileTest, SignalsWaitWhileBlocked) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    SetUpSignals();
    {
      const SignalsBlocked blocked;
      raise(SIGTERM);
      Write(File("reached"), kOld);
    }
    _exit(95);
  }
  EXPECT_EQ(ChildStatus(pid), -SIGTERM);
  EXPECT_EQ(Read(File("reached")), kOld);
}

}  // namespace
