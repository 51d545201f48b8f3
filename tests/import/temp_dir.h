// Fixture helpers of the import tests: the shared temporary directory and
// a byte writer.
#ifndef TARVEX_TESTS_IMPORT_TEMP_DIR_H_
#define TARVEX_TESTS_IMPORT_TEMP_DIR_H_

#include <fstream>
#include <string>

#include "tests/temp_dir.h"

// Writes `bytes` to `path` unchanged; returns false when that fails.
inline bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

#endif  // TARVEX_TESTS_IMPORT_TEMP_DIR_H_
