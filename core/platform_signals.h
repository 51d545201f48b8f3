// Files removed when a signal ends the process: the new output files that
// are not yet in place.
#ifndef TARVEX_CORE_PLATFORM_SIGNALS_H_
#define TARVEX_CORE_PLATFORM_SIGNALS_H_

#include <string>

// Registers `path` (up to 4095 bytes) for removal should SIGINT, SIGTERM or
// SIGHUP end the process while it is registered. The signal handler, set up
// on first use for each of those signals whose action is still the default
// (an ignored signal stays ignored, another handler stays in place), removes
// every registered path, restores the default action and raises the signal
// again, so the process still ends with that signal's status. Safe to call
// from several threads; up to 8 paths at once. Returns the slot to pass to
// ForgetOnSignal, or -1 when the path is too long or every slot is taken
// (the file is then not removed on a signal).
int RemoveOnSignal(const std::string& path);

// Ends the registration of slot `slot` from RemoveOnSignal; -1 does nothing.
void ForgetOnSignal(int slot);

#endif  // TARVEX_CORE_PLATFORM_SIGNALS_H_
