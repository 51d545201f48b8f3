// Signals during a run: the new output files that are not yet in place, and
// the private folders made for a moment with what is in them, are removed
// when a signal ends the process, and a file-size limit makes a
// write fail instead of ending the process.
#ifndef TARVEX_CORE_PLATFORM_SIGNALS_H_
#define TARVEX_CORE_PLATFORM_SIGNALS_H_

#include <signal.h>

#include <string>

// Sets up the signals of the process, once; later calls do nothing.
//
// Every signal that can be caught and whose default action ends the
// process gets the cleanup handler, provided its action is still the
// default (an ignored signal stays ignored, another handler stays in
// place): the asynchronous ones (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE,
// SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
// SIGSTKFLT, the real-time signals) and the faults (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS). The handler removes every path
// registered with RemoveOnSignal, then every folder registered with
// RemoveFolderOnSignal, restores the default action and raises
// the signal again, so the process still ends with that signal's status
// (and a core file where the default makes one).
//
// SIGXFSZ, when its action is the default, is ignored from then on: a write
// beyond the file-size limit then fails (EFBIG) and is reported like any
// failed write, rather than ending the process with a file half written.
//
// Call it at the start of a run, before any thread is started.
void SetUpSignals();

// Registers `path` (up to 4095 bytes) for removal should a signal end the
// process while it is registered (see SetUpSignals, which this calls). Up
// to 8 paths at once. Returns the slot to pass to ForgetOnSignal, or -1 when
// the path is too long or every slot is taken (the file is then not removed
// on a signal). Allocates nothing.
//
// Register only a file that this process created, once it exists: the
// handler removes whatever has the name then. Hold SignalsBlocked across
// the create and the registration (and across the rename or removal and
// ForgetOnSignal), so that no signal on this thread comes between them.
//
// Safe to call from several threads, and with the handler running on
// another: a slot that the handler has begun to remove is never handed out
// again, so the handler always removes the path that was registered.
int RemoveOnSignal(const std::string& path);

// RemoveOnSignal for a folder that this process created, once it exists:
// the handler removes it (rmdir) after every registered file, so a folder
// that holds only registered files goes too; one that holds anything else
// stays. Shares the 8 slots with RemoveOnSignal, and the same rules.
int RemoveFolderOnSignal(const std::string& path);

// Ends the registration of slot `slot` from RemoveOnSignal or
// RemoveFolderOnSignal; -1 does
// nothing, and so does a slot the handler is removing already. REQUIRES: the
// caller registered `slot` and has not forgotten it yet.
void ForgetOnSignal(int slot);

// Blocks every signal that can be blocked on the calling thread while it
// lives, and restores the thread's signal mask when it goes. A signal sent
// meanwhile comes once it is gone. Allocates nothing.
class SignalsBlocked {
 public:
  SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;
  ~SignalsBlocked();

 private:
  sigset_t m_Previous;
};

#endif  // TARVEX_CORE_PLATFORM_SIGNALS_H_
