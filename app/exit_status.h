// The program's exit statuses, decided in main from the roads' results.
#ifndef TARVEX_APP_EXIT_STATUS_H_
#define TARVEX_APP_EXIT_STATUS_H_

enum ExitStatus : int {
  // The road wrote its output file(s), or the parser printed its usage or
  // version text.
  kExitSuccess = 0,
  // A command-line error, or a road that stopped without writing its
  // output file(s) whole.
  kExitFailure = 1,
};

#endif  // TARVEX_APP_EXIT_STATUS_H_
