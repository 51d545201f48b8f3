// The private link: a folder of its own that only this user may enter, a
// link in it to the target, both gone after Remove, after a failure and
// when a signal ends the process.
#include "core/platform_private_link.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class PrivateLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_Dir.path().empty()); }
  TempDir m_Dir{"tarvex_private_link"};
};

TEST_F(PrivateLinkTest, LinkInAFolderOfItsOwnUntilRemoved) {
  PrivateLink link;
  EXPECT_EQ(link.path(), "");
  ASSERT_TRUE(link.Create(m_Dir.path(), "s.bz2", "/proc/self/fd/0"));
  const std::filesystem::path path = link.path();
  const std::string folder = path.parent_path().string();
  EXPECT_EQ(path.filename(), "s.bz2");
  EXPECT_EQ(path.parent_path().parent_path(), m_Dir.path());
  const std::string folder_name = path.parent_path().filename().string();
  ASSERT_EQ(folder_name.size(), 13u) << folder_name;
  EXPECT_EQ(folder_name.substr(0, 7), "tarvex-");
  EXPECT_EQ(folder_name.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                "0123456789",
                7),
            std::string::npos)
      << folder_name;

  struct stat info;
  ASSERT_EQ(lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(Names(folder), (std::set<std::string>{"s.bz2"}));
  EXPECT_EQ(std::filesystem::read_symlink(path), "/proc/self/fd/0");

  link.Remove();
  EXPECT_EQ(link.path(), "");
  EXPECT_EQ(Names(m_Dir.path()), (std::set<std::string>{}));
  link.Remove();  // nothing held: nothing happens

  // The object going removes what it holds.
  {
    PrivateLink scoped;
    ASSERT_TRUE(scoped.Create(m_Dir.path(), "s.Z", "/nowhere"));
    EXPECT_EQ(Names(m_Dir.path()).size(), 1u);
  }
  EXPECT_EQ(Names(m_Dir.path()), (std::set<std::string>{}));
}

// A folder that cannot be made, or a link that cannot, leaves nothing.
TEST_F(PrivateLinkTest, FailureLeavesNothing) {
  PrivateLink link;
  EXPECT_FALSE(link.Create(m_Dir.File("missing"), "s.Z", "/proc/self/fd/0"));
  EXPECT_EQ(link.path(), "");
  // A name longer than a folder entry may be.
  EXPECT_FALSE(link.Create(m_Dir.path(), std::string(300, 'n'), "/x"));
  EXPECT_EQ(link.path(), "");
  EXPECT_EQ(Names(m_Dir.path()), (std::set<std::string>{}));
}

// A signal that ends the process removes the link and then its folder.
TEST_F(PrivateLinkTest, SignalRemovesLinkAndFolder) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      PrivateLink link;
      if (!link.Create(m_Dir.path(), "s.bz2", "/proc/self/fd/0")) _exit(98);
      raise(signal_number);
      _exit(99);
    }
    EXPECT_EQ(ChildStatus(pid), -signal_number);
    EXPECT_EQ(Names(m_Dir.path()), (std::set<std::string>{}));
  }
}

}  // namespace
