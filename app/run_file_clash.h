// Refusing an output path that names a file the run itself reads or logs
// to, before the run reads anything.
#ifndef TARVEX_APP_RUN_FILE_CLASH_H_
#define TARVEX_APP_RUN_FILE_CLASH_H_

#include <ostream>
#include <string>
#include <vector>

// The program log, in the working folder.
inline constexpr char kProgramLogName[] = "tarvex_log.txt";

// True when `a` and `b` name the same file: the same device and inode when
// both exist (so a symbolic link is the file it names), otherwise the same
// path once "./" parts and repeated slashes are dropped ("./out//a.txt" is
// "out/a.txt"). Looks at the paths without opening them.
bool IsSameFile(const std::string& a, const std::string& b);

// The files a run uses: the program log, every file in `inputs`, and every
// dump file in `dump_files` together with its store log (its name +
// ".log"). Returns the first of them that is the same file as `output`, or
// "" when none is.
std::string FindRunFile(const std::string& output,
                        const std::vector<std::string>& inputs,
                        const std::vector<std::string>& dump_files);

// Logs "Error: Output file NAME is an input or log file of this run.\n"
// (with a time stamp, into `program_log`, which may be null) for each of
// `outputs`, in order, that is the same file as one the run uses (as
// FindRunFile says). Returns true when none is.
bool CheckOutputsAreNotRunFiles(const std::vector<std::string>& outputs,
                                const std::vector<std::string>& inputs,
                                const std::vector<std::string>& dump_files,
                                std::ostream* program_log);

#endif  // TARVEX_APP_RUN_FILE_CLASH_H_
