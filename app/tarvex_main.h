// The whole run of tarvex, from the command line to the exit status: what
// main does, kept apart from main so that test drivers can run it too.
#ifndef TARVEX_APP_TARVEX_MAIN_H_
#define TARVEX_APP_TARVEX_MAIN_H_

// Opens /dev/null on any closed standard descriptor, opens the program log
// "tarvex_log.txt" in the working directory (created or emptied), logs the
// banner and the description line, parses argv (argc entries, argv[0] the
// program name), logs the parameters and runs the vector-field road when
// both --m1 and --m2 are given, the comparison road otherwise.
//
// Returns the exit status: that of the parse when it ends the run (usage or
// version text, command-line error), else that of the road. When memory
// runs out anywhere in the run, on any thread, the run ends with
// "Error: Out of memory.\n" logged with a time stamp and kExitFailure; no
// output file has been written then.
int TarvexMain(int argc, char** argv);

#endif  // TARVEX_APP_TARVEX_MAIN_H_
