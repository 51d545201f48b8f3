// Tests of the platform layer's look at paths.
#include "core/platform_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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
  for (const std::string& other : {fifo, dir.path(), std::string("/dev/null")}) {
    const PathStatus status = GetPathStatus(other);
    EXPECT_TRUE(status.exists) << other;
    EXPECT_FALSE(status.regular) << other;
  }
  EXPECT_NE(GetPathStatus(fifo).inode, regular.inode);
}

}  // namespace
