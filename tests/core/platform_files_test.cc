// Tests of the platform layer's look at paths.
#include "core/platform_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/core/test_support.h"

namespace {

using tarvex_test::TempDir;
using tarvex_test::WriteFileBytes;

TEST(GetPathStatusTest, KindsOfPath) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir.File("file.bin");
  const std::string fifo = dir.File("fifo");
  const std::string link = dir.File("link");
  WriteFileBytes(file, "abc");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("file.bin", link.c_str()), 0);

  const PathStatus missing = GetPathStatus(dir.File("missing"));
  EXPECT_FALSE(missing.exists);
  EXPECT_FALSE(missing.regular);

  const PathStatus regular = GetPathStatus(file);
  EXPECT_TRUE(regular.exists);
  EXPECT_TRUE(regular.regular);
  EXPECT_EQ(regular.permissions, 0640u);
  EXPECT_EQ(regular.size_bytes, 3u);

  // A symbolic link is the file it names.
  const PathStatus through_link = GetPathStatus(link);
  EXPECT_TRUE(through_link.regular);
  EXPECT_EQ(through_link.device, regular.device);
  EXPECT_EQ(through_link.inode, regular.inode);

  // Neither a FIFO (which would block an open) nor a folder nor a device
  // is a regular file, and looking at them does not block.
  for (const std::string& other :
       {fifo, dir.path(), std::string("/dev/null")}) {
    const PathStatus status = GetPathStatus(other);
    EXPECT_TRUE(status.exists) << other;
    EXPECT_FALSE(status.regular) << other;
  }
  EXPECT_NE(GetPathStatus(fifo).inode, regular.inode);
}

// Paths whose links land among this process's descriptors stop there and
// name the descriptor; any other path is followed to its end.
TEST(FollowSymlinksToDescriptorTest, StopsAtOwnDescriptors) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  WriteFileBytes(dir.File("file"), "abc");
  ASSERT_EQ(symlink("/dev/stdout", dir.File("to_stdout").c_str()), 0);
  ASSERT_EQ(symlink("file", dir.File("to_file").c_str()), 0);
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink("../file", dir.File("folder/1").c_str()), 0);
  const int open_fd = open(dir.File("file").c_str(), O_RDONLY);
  ASSERT_GE(open_fd, 0);
  const std::string pid = std::to_string(getpid());
  const std::string main_task =
      "/proc/" + pid + "/task/" + std::to_string(syscall(SYS_gettid)) + "/fd/";
  struct Case {
    std::string path;
    int descriptor;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"/dev/stdout", 1, "/proc/self/fd/1"},
      {"/dev/stderr", 2, "/proc/self/fd/2"},
      {"/dev/fd/1", 1, "/dev/fd/1"},
      {"/proc/self/fd/2", 2, "/proc/self/fd/2"},
      {"/proc/" + pid + "/fd/1", 1, "/proc/" + pid + "/fd/1"},
      {"/proc/thread-self/fd/1", 1, "/proc/thread-self/fd/1"},
      {main_task + "2", 2, main_task + "2"},
      {"/dev/fd/" + std::to_string(open_fd), open_fd,
       "/dev/fd/" + std::to_string(open_fd)},
      {dir.File("to_stdout"), 1, "/proc/self/fd/1"},
      {dir.File("to_file"), -1, dir.File("file")},
      {dir.File("folder/1"), -1, dir.File("folder/../file")},
      {dir.File("file"), -1, dir.File("file")},
      // No such descriptor: no link either, so the path is its own end.
      {"/proc/self/fd/999999", -1, "/proc/self/fd/999999"},
  };
  // From another thread too: its own /proc/thread-self differs, and the
  // main thread's task folder is another thread's.
  for (const bool other_thread : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path + (other_thread ? " on another thread" : ""));
      std::string target;
      int descriptor = -2;
      bool followed = false;
      const auto look = [&] {
        followed = FollowSymlinksToDescriptor(c.path, &target, &descriptor);
      };
      if (other_thread) {
        std::thread(look).join();
      } else {
        look();
      }
      EXPECT_TRUE(followed);
      EXPECT_EQ(descriptor, c.descriptor);
      EXPECT_EQ(target, c.target);
    }
  }
  // FollowSymlinks goes on to the file behind the descriptor.
  std::string behind;
  ASSERT_TRUE(FollowSymlinks("/dev/fd/" + std::to_string(open_fd), &behind));
  EXPECT_EQ(behind, dir.File("file"));
  close(open_fd);
}

}  // namespace
