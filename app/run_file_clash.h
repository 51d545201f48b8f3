// Refusing an output path that names a file the run itself reads or logs
// to, and an input that is a store log of the run, before the run reads
// anything.
#ifndef TARVEX_APP_RUN_FILE_CLASH_H_
#define TARVEX_APP_RUN_FILE_CLASH_H_

#include <ostream>
#include <string>
#include <vector>

#include "core/platform_input_file.h"

// The paths given, as a list. Built one by one, not from an initializer
// list: GCC 12 destroys a string of such a list twice when copying the
// next one runs out of memory.
template <typename... Paths>
std::vector<std::string> PathList(const Paths&... paths) {
  std::vector<std::string> list;
  list.reserve(sizeof...(paths));
  (list.emplace_back(paths), ...);
  return list;
}

// The program log, in the working folder.
inline constexpr char kProgramLogName[] = "tarvex_log.txt";

// True when `a` and `b` name the same file: the same device and inode when
// both exist (so a symbolic link is the file it names); false when only one
// exists. When neither exists, each is taken where a file made under it
// would be, at the end of its symbolic links (a dangling link names its
// target): the same folder, by device and inode, and the same last name
// ("sub/../x.log" is "x.log"). Where a folder does not exist either, the
// same path once "./" parts and repeated slashes are dropped
// ("./out//a.txt" is "out/a.txt"). Looks at the paths without opening them.
bool IsSameFile(const std::string& a, const std::string& b);

// An input of the run as the user named it, and the files that reading it
// uses: files it reaches by a name (compared as IsSameFile says), and files
// the run already holds open to read it (compared by device and inode, so
// that what is compared is the very file read, however it was named).
struct RunInput {
  std::string name;
  std::vector<std::string> files;
  std::vector<FileIdentity> opened;
};

// The files a run uses: the program log, every file of `inputs`, and every
// dump file in `dump_files` together with its store log (its name +
// ".log"). Returns the first of them that is the same file as `output` (a
// file of `inputs` held open: when `output` names an existing file of that
// device and inode; its input's name is returned), or "" when none is.
std::string FindRunFile(const std::string& output,
                        const std::vector<RunInput>& inputs,
                        const std::vector<std::string>& dump_files);

// Logs "Error: Output file NAME is an input or log file of this run.\n"
// (with a time stamp, into `program_log`, which may be null) for each of
// `outputs`, in order, that is the same file as one the run uses (as
// FindRunFile says). Returns true when none is.
bool CheckOutputsAreNotRunFiles(const std::vector<std::string>& outputs,
                                const std::vector<RunInput>& inputs,
                                const std::vector<std::string>& dump_files,
                                std::ostream* program_log);

// Inputs that are each read by their name alone.
std::vector<RunInput> InputsByName(const std::vector<std::string>& names);

// The first dump file in `dump_files` whose store log (its name + ".log")
// is the same file as one of `input`'s files (by name as IsSameFile says,
// or, for a file held open, by the device and inode of an existing log), or
// "" when there is none.
std::string FindStoreLogOwner(const RunInput& input,
                              const std::vector<std::string>& dump_files);

// True when a file `input` holds open is the program log (kProgramLogName
// in the working folder), which the run has emptied and writes to.
bool HoldsProgramLog(const RunInput& input);

// Logs "Error: Input file NAME is a log file of this run.\n" (with a time
// stamp, into `program_log`, which may be null) for each of `inputs`, in
// order, that is the store log of one of `dump_files` (opening the stores
// would empty it), or holds the program log open. NAME is the input's name.
// Returns true when none is.
bool CheckInputsAreNotStoreLogs(const std::vector<RunInput>& inputs,
                                const std::vector<std::string>& dump_files,
                                std::ostream* program_log);

#endif  // TARVEX_APP_RUN_FILE_CLASH_H_
