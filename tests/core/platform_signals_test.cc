// The registry of paths to remove on a signal: folders go after the files,
// whatever the order they were registered in; a folder that still holds
// something else stays, and so does a forgotten one.
#include "core/platform_signals.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

std::set<std::string> Tree(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(folder)) {
    names.insert(
        std::filesystem::relative(entry.path(), folder).generic_string());
  }
  return names;
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(SignalRegistryTest, FoldersGoAfterTheirFiles) {
  TempDir dir("tarvex_signal_registry");
  ASSERT_FALSE(dir.path().empty());
  // "a" registered before its file; "b" holds a file nobody registered;
  // "c" was forgotten; "d" is empty.
  for (const char* name : {"a", "b", "c", "d"}) {
    std::filesystem::create_directory(dir.File(name));
  }
  Touch(dir.File("a/f"));
  Touch(dir.File("b/stray"));
  Touch(dir.File("c/f"));
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (RemoveFolderOnSignal(dir.File("a")) < 0) _exit(90);
    if (RemoveOnSignal(dir.File("a/f")) < 0) _exit(91);
    if (RemoveFolderOnSignal(dir.File("b")) < 0) _exit(92);
    const int c_slot = RemoveFolderOnSignal(dir.File("c"));
    if (RemoveOnSignal(dir.File("c/f")) < 0) _exit(93);
    ForgetOnSignal(c_slot);
    if (RemoveFolderOnSignal(dir.File("d")) < 0) _exit(94);
    if (RemoveFolderOnSignal(std::string(4096, 'x')) != -1) _exit(95);
    raise(SIGTERM);
    _exit(96);
  }
  EXPECT_EQ(ChildStatus(pid), -SIGTERM);
  EXPECT_EQ(Tree(dir.path()), (std::set<std::string>{"b", "b/stray", "c"}));
}

// Folder and file registrations share the eight slots, and a forgotten
// folder's slot is handed out again.
TEST(SignalRegistryTest, FoldersShareTheEightSlots) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::set<int> slots;
    for (int i = 0; i < 4; ++i) {
      slots.insert(RemoveFolderOnSignal("/nonexistent/folder"));
      slots.insert(RemoveOnSignal("/nonexistent/file"));
    }
    if (slots != std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}) _exit(90);
    if (RemoveFolderOnSignal("/nonexistent/ninth") != -1) _exit(91);
    ForgetOnSignal(2);
    if (RemoveFolderOnSignal("/nonexistent/again") != 2) _exit(92);
    ForgetOnSignal(2);
    if (RemoveOnSignal("/nonexistent/again") != 2) _exit(93);
    _exit(0);
  }
  EXPECT_EQ(ChildStatus(pid), 0);
}

}  // namespace
