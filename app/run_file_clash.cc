/*
 * Decides whether an output path or an input of the run is one of the files the run itself reads
 * or logs to. IsSameFile is the comparison underneath: it uses device and inode when a path
 * exists, otherwise the parent folder and last name at the end of symbolic links, and otherwise
 * the normalised text of the path. FindRunFile and FindStoreLogOwner compare names with IsSameFile
 * and already-open files with HoldsFileAt. The two Check functions log one error per clash and
 * return false if any clash is found.
 */
#include "app/run_file_clash.h"

#include "core/log.h"
#include "core/path_parts.h"
#include "core/platform_files.h"

namespace {

// `path` without "." parts and empty parts: "./a//b/./c" gives "a/b/c", and
// "/./x" gives "/x".
std::string WithoutDotsAndSlashes(const std::string& path) {
  std::string result = !path.empty() && path[0] == '/' ? "/" : "";
  std::size_t begin = 0;
  // `<=` keeps the part after the last '/' as well; begin becomes size + 1 and ends the loop. For
  // example, "a/" yields the parts "a" and "", giving "a".
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(begin, end - begin);
    if (!part.empty() && part != ".") {
      if (!result.empty() && result.back() != '/') result += '/';
      result += part;
    }
    begin = end + 1;
  }
  // A path made only of "." parts and slashes, such as "./", gives ".", so it never compares as
  // empty.
  return result.empty() ? "." : result;
}

// Where a file made under `path` would be: in the folder `*folder` under
// the last name `*name`. False when the path ends in no plain name ("a/",
// "a/.", "..").
bool SplitFolderAndName(const std::string& path, std::string* folder,
                        std::string* name) {
  const PathParts parts = SplitPath(path);
  *name = std::string(parts.name);
  // SplitPath leaves the name empty for "a/", so such paths fall back to the text comparison in
  // IsSameFile.
  if (name->empty() || *name == "." || *name == "..") return false;
  // The folder without its last '/', except the root itself.
  if (parts.folder.empty()) {
    *folder = std::string(".");
  } else {
    *folder = std::string(parts.folder.substr(
        0, parts.folder.size() == 1 ? 1 : parts.folder.size() - 1));
  }
  return true;
}

// The path at the end of `path`'s symbolic links, or `path` itself when
// they do not end.
std::string LinkEnd(const std::string& path) {
  std::string end;
  // When the links cannot be followed, the path is compared unchanged.
  return FollowSymlinks(path, &end) ? end : path;
}

// True when `path` names an existing file that `input` holds open.
bool HoldsFileAt(const RunInput& input, const std::string& path) {
  // Without open files there is nothing to match, so `path` is not looked up at all.
  if (input.opened.empty()) return false;
  const PathStatus status = GetPathStatus(path);
  if (!status.exists) return false;
  for (const FileIdentity& file : input.opened) {
    if (file.device == status.device && file.inode == status.inode) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
  const PathStatus status_a = GetPathStatus(a);
  const PathStatus status_b = GetPathStatus(b);
  // If exactly one of the two exists, they are different files.
  if (status_a.exists || status_b.exists) {
    return status_a.exists && status_b.exists &&
           status_a.device == status_b.device &&
           status_a.inode == status_b.inode;
  }
  // Neither exists yet: a file made under either name lands at the end of
  // its links.
  const std::string end_a = LinkEnd(a);
  const std::string end_b = LinkEnd(b);
  std::string folder_a, name_a, folder_b, name_b;
  if (SplitFolderAndName(end_a, &folder_a, &name_a) &&
      SplitFolderAndName(end_b, &folder_b, &name_b)) {
    const PathStatus in_a = GetPathStatus(folder_a);
    const PathStatus in_b = GetPathStatus(folder_b);
    // If either folder is missing, the comparison falls through to the normalised text below.
    if (in_a.exists && in_b.exists) {
      return in_a.device == in_b.device && in_a.inode == in_b.inode &&
             name_a == name_b;
    }
  }
  // Reached also for names ending in "/", "." or "..": "a/" and "a" both normalise to "a" and
  // count as the same file.
  return WithoutDotsAndSlashes(end_a) == WithoutDotsAndSlashes(end_b);
}

std::string FindRunFile(const std::string& output,
                        const std::vector<RunInput>& inputs,
                        const std::vector<std::string>& dump_files) {
  for (const RunInput& input : inputs) {
    for (const std::string& file : input.files) {
      if (IsSameFile(output, file)) return file;
    }
    // The input's name is returned, not the path, because an open file may have no name among
    // `files`.
    if (HoldsFileAt(input, output)) return input.name;
  }
  std::vector<std::string> used;
  for (const std::string& dump : dump_files) {
    used.push_back(dump);
    // Each dump's store log is its name plus ".log".
    used.push_back(dump + ".log");
  }
  used.push_back(kProgramLogName);
  for (const std::string& file : used) {
    if (IsSameFile(output, file)) return file;
  }
  return "";
}

bool CheckOutputsAreNotRunFiles(const std::vector<std::string>& outputs,
                                const std::vector<RunInput>& inputs,
                                const std::vector<std::string>& dump_files,
                                std::ostream* program_log) {
  bool clear = true;
  for (const std::string& output : outputs) {
    // No early exit: every clashing output gets its own error line before the check returns.
    if (FindRunFile(output, inputs, dump_files).empty()) continue;
    LogMessage("Error: Output file " + output +
                   " is an input or log file of this run.\n",
               program_log, true);
    clear = false;
  }
  return clear;
}

std::vector<RunInput> InputsByName(const std::vector<std::string>& names) {
  std::vector<RunInput> inputs(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    inputs[i].name = names[i];
    // `opened` stays empty, so HoldsFileAt never matches these inputs and only their names are
    // compared.
    inputs[i].files.push_back(names[i]);
  }
  return inputs;
}

std::string FindStoreLogOwner(const RunInput& input,
                              const std::vector<std::string>& dump_files) {
  for (const std::string& dump : dump_files) {
    for (const std::string& file : input.files) {
      // Dump files form the outer loop, so the first dump in `dump_files` whose log matches is the
      // one returned.
      if (IsSameFile(file, dump + ".log")) return dump;
    }
    if (HoldsFileAt(input, dump + ".log")) return dump;
  }
  return "";
}

bool HoldsProgramLog(const RunInput& input) {
  return HoldsFileAt(input, kProgramLogName);
}

bool CheckInputsAreNotStoreLogs(const std::vector<RunInput>& inputs,
                                const std::vector<std::string>& dump_files,
                                std::ostream* program_log) {
  bool clear = true;
  for (const RunInput& input : inputs) {
    // An input is refused if it is a store log or if it holds the program log open.
    if (FindStoreLogOwner(input, dump_files).empty() &&
        !HoldsProgramLog(input)) {
      continue;
    }
    LogMessage(
        "Error: Input file " + input.name + " is a log file of this run.\n",
        program_log, true);
    clear = false;
  }
  return clear;
}
