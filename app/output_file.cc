#include "app/output_file.h"

#include <fstream>

bool WriteTextFile(const std::string& path, const std::string& text) {
  return WriteTextFile(path, std::vector<std::string_view>{text});
}

bool WriteTextFile(const std::string& path,
                   const std::vector<std::string_view>& pieces) {
  std::ofstream file(path);
  if (!file.is_open()) return false;
  for (const std::string_view piece : pieces) {
    file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
  // The close flushes the buffer, so a full disk shows up only here.
  file.close();
  return !file.fail();
}
