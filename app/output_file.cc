#include "app/output_file.h"

#include <fstream>

bool WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  if (!file.is_open()) return false;
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // The close flushes the buffer, so a full disk shows up only here.
  file.close();
  return !file.fail();
}
