#include "core/platform_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Paths to remove when a signal ends the process. A slot is claimed by
// moving its state from kSlotFree to kSlotFilling, filled, then armed; the
// handler reads only armed slots. Lock-free atomics are safe in a handler.
constexpr int kSlotFree = 0;
constexpr int kSlotFilling = 1;
constexpr int kSlotArmed = 2;
constexpr int kSignalSlots = 8;
constexpr std::size_t kSlotPathBytes = 4096;
static_assert(std::atomic<int>::is_always_lock_free);

struct SignalSlot {
  std::atomic<int> state{kSlotFree};
  char path[kSlotPathBytes] = {};
};
SignalSlot g_signal_slots[kSignalSlots];

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::once_flag g_handlers_once;

// Only async-signal-safe calls: unlink, sigaction, raise.
extern "C" void RemoveRegisteredFiles(int signal_number) {
  for (SignalSlot& slot : g_signal_slots) {
    if (slot.state.load() == kSlotArmed) unlink(slot.path);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  // Delivered once the handler returns and the signal is unblocked; its
  // default action then ends the process with the signal's status.
  raise(signal_number);
}

void InstallCleanupHandlers() {
  for (const int signal_number : kCleanupSignals) {
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) != 0) continue;
    const bool is_default =
        (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL;
    if (!is_default) continue;
    struct sigaction action {};
    action.sa_handler = RemoveRegisteredFiles;
    sigemptyset(&action.sa_mask);
    for (const int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

int RemoveOnSignal(const std::string& path) {
  if (path.size() >= kSlotPathBytes) return -1;
  std::call_once(g_handlers_once, InstallCleanupHandlers);
  for (int i = 0; i < kSignalSlots; ++i) {
    SignalSlot& slot = g_signal_slots[i];
    int expected = kSlotFree;
    if (!slot.state.compare_exchange_strong(expected, kSlotFilling)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(kSlotArmed);
    return i;
  }
  return -1;
}

void ForgetOnSignal(int slot) {
  if (slot < 0 || slot >= kSignalSlots) return;
  g_signal_slots[slot].state.store(kSlotFree);
}
