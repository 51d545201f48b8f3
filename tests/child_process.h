// Child processes for tests: how one ended, and a body run in one as an
// unprivileged user, for what root may do and others may not.
#ifndef TARVEX_TESTS_CHILD_PROCESS_H_
#define TARVEX_TESTS_CHILD_PROCESS_H_

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// The user and group that RunUnprivileged runs as ("nobody").
inline constexpr uid_t kUnprivilegedUser = 65534;

// Waits for `pid` and returns how it ended: its exit code, or -signal
// number; -1000 when it cannot be waited for.
inline int ChildStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1000;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1000;
}

// Runs `body` in a child process as kUnprivilegedUser (the test's own user
// when that is not root already) and returns how the child ended: body's
// result as exit code 1 (true) or 0 (false), 99 when the user could not be
// taken.
inline int RunUnprivileged(const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedUser) != 0 ||
         setuid(kUnprivilegedUser) != 0)) {
      _exit(99);
    }
    _exit(body() ? 1 : 0);
  }
  return ChildStatus(pid);
}

#endif  // TARVEX_TESTS_CHILD_PROCESS_H_
