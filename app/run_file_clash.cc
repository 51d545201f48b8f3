#include "app/run_file_clash.h"

#include "core/log.h"
#include "core/platform_files.h"

namespace {

// `path` without "." parts and empty parts: "./a//b/./c" gives "a/b/c", and
// "/./x" gives "/x".
std::string WithoutDotsAndSlashes(const std::string& path) {
  std::string result = !path.empty() && path[0] == '/' ? "/" : "";
  std::size_t begin = 0;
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
  return result.empty() ? "." : result;
}

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
  const PathStatus status_a = GetPathStatus(a);
  const PathStatus status_b = GetPathStatus(b);
  if (status_a.exists && status_b.exists) {
    return status_a.device == status_b.device &&
           status_a.inode == status_b.inode;
  }
  return WithoutDotsAndSlashes(a) == WithoutDotsAndSlashes(b);
}

std::string FindRunFile(const std::string& output,
                        const std::vector<std::string>& inputs,
                        const std::vector<std::string>& dump_files) {
  std::vector<std::string> used = inputs;
  for (const std::string& dump : dump_files) {
    used.push_back(dump);
    used.push_back(dump + ".log");
  }
  used.push_back(kProgramLogName);
  for (const std::string& file : used) {
    if (IsSameFile(output, file)) return file;
  }
  return "";
}

bool CheckOutputsAreNotRunFiles(const std::vector<std::string>& outputs,
                                const std::vector<std::string>& inputs,
                                const std::vector<std::string>& dump_files,
                                std::ostream* program_log) {
  bool clear = true;
  for (const std::string& output : outputs) {
    if (FindRunFile(output, inputs, dump_files).empty()) continue;
    LogMessage("Error: Output file " + output +
                   " is an input or log file of this run.\n",
               program_log, true);
    clear = false;
  }
  return clear;
}
