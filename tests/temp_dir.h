// A temporary directory for one test's fixture files, shared by every test
// program.
#ifndef TARVEX_TESTS_TEMP_DIR_H_
#define TARVEX_TESTS_TEMP_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

// A fresh directory under the system's temporary directory, named from
// `prefix`, removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tarvex_test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX"))
            .string();
    if (mkdtemp(pattern.data()) != nullptr) m_Path = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!m_Path.empty()) std::filesystem::remove_all(m_Path, ignored);
  }

  // "" when the directory could not be made.
  const std::string& path() const { return m_Path; }
  std::string File(const std::string& name) const {
    return m_Path + "/" + name;
  }

 private:
  std::string m_Path;
};

#endif  // TARVEX_TESTS_TEMP_DIR_H_
