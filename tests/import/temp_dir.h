// A temporary directory for one test's fixture files, removed with its
// contents when the object goes out of scope.
#ifndef TARVEX_TESTS_IMPORT_TEMP_DIR_H_
#define TARVEX_TESTS_IMPORT_TEMP_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarvex_import_XXXXXX")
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

// Writes `bytes` to `path` unchanged; returns false when that fails.
inline bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

#endif  // TARVEX_TESTS_IMPORT_TEMP_DIR_H_
