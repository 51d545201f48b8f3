#include "core/platform_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// Paths to remove when a signal ends the process. A slot is claimed by
// moving its state from kSlotFree to kSlotFilling, filled, then armed as a
// file or as a folder. The handler claims an armed slot by moving it to the
// matching removing state, which nothing ever frees: the path cannot
// change under it. ForgetOnSignal frees only an armed slot. The kind lives
// in the state, so that one compare-exchange reads both. Lock-free atomics
// are safe in a handler.
constexpr int kSlotFree = 0;
constexpr int kSlotFilling = 1;
constexpr int kSlotArmedFile = 2;
constexpr int kSlotRemovingFile = 3;
constexpr int kSlotArmedFolder = 4;
constexpr int kSlotRemovingFolder = 5;
constexpr int kSignalSlots = 8;
constexpr std::size_t kSlotPathBytes = 4096;
static_assert(std::atomic<int>::is_always_lock_free);

struct SignalSlot {
  std::atomic<int> state{kSlotFree};
  char path[kSlotPathBytes] = {};
};
SignalSlot g_signal_slots[kSignalSlots];

// The signals whose default action ends the process, besides the real-time
// ones (numbered at run time) and SIGXFSZ (ignored instead). Sent by
// another process, by the terminal, by a limit (SIGXCPU) or by a timer; the
// faults come from the program itself, and removing a file costs the
// handler nothing there either.
const int kCleanupSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
    SIGUSR2,   SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
    SIGSEGV,   SIGBUS,  SIGFPE,    SIGILL,  SIGABRT, SIGTRAP, SIGSYS,
};
std::once_flag g_signals_once;

// Claims every slot armed as `armed` (moving it to `removing`) and removes
// its path with `remove_path`. A slot that a handler on another thread
// claimed is removed here too, in case that thread has not got to it before
// the process ends.
void RemoveSlots(int armed, int removing, int (*remove_path)(const char*)) {
  for (SignalSlot& slot : g_signal_slots) {
    int expected = armed;
    if (slot.state.compare_exchange_strong(expected, removing) ||
        expected == removing) {
      remove_path(slot.path);
    }
  }
}

// Only async-signal-safe calls: unlink, rmdir, sigaction, raise. Files go
// first, so that the folders they were in are empty by then. errno goes
// back as it was, as in every handler, although the process ends.
extern "C" void RemoveRegisteredFiles(int signal_number) {
  const int saved_errno = errno;
  RemoveSlots(kSlotArmedFile, kSlotRemovingFile, unlink);
  RemoveSlots(kSlotArmedFolder, kSlotRemovingFolder, rmdir);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  // Delivered once the handler returns and the signal is unblocked; its
  // default action then ends the process with the signal's status.
  raise(signal_number);
  errno = saved_errno;
}

bool IsDefault(int signal_number) {
  struct sigaction previous {};
  if (sigaction(signal_number, nullptr, &previous) != 0) return false;
  return (previous.sa_flags & SA_SIGINFO) == 0 &&
         previous.sa_handler == SIG_DFL;
}

void InstallCleanupHandler(int signal_number) {
  if (!IsDefault(signal_number)) return;
  struct sigaction action {};
  action.sa_handler = RemoveRegisteredFiles;
  // No other signal cuts the removal short.
  sigfillset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void InstallSignals() {
  for (const int signal_number : kCleanupSignals) {
    InstallCleanupHandler(signal_number);
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX;
       ++signal_number) {
    InstallCleanupHandler(signal_number);
  }
  if (IsDefault(SIGXFSZ)) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
  }
}

}  // namespace

void SetUpSignals() { std::call_once(g_signals_once, InstallSignals); }

namespace {

int Register(const std::string& path, int armed) {
  if (path.size() >= kSlotPathBytes) return -1;
  SetUpSignals();
  for (int i = 0; i < kSignalSlots; ++i) {
    SignalSlot& slot = g_signal_slots[i];
    int expected = kSlotFree;
    if (!slot.state.compare_exchange_strong(expected, kSlotFilling)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(armed);
    return i;
  }
  return -1;
}

}  // namespace

int RemoveOnSignal(const std::string& path) {
  return Register(path, kSlotArmedFile);
}

int RemoveFolderOnSignal(const std::string& path) {
  return Register(path, kSlotArmedFolder);
}

void ForgetOnSignal(int slot) {
  if (slot < 0 || slot >= kSignalSlots) return;
  for (const int armed : {kSlotArmedFile, kSlotArmedFolder}) {
    int expected = armed;
    if (g_signal_slots[slot].state.compare_exchange_strong(expected,
                                                           kSlotFree)) {
      return;
    }
  }
}

SignalsBlocked::SignalsBlocked() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &m_Previous);
}

SignalsBlocked::~SignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &m_Previous, nullptr);
}
