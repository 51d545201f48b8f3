#include "core/helpers.h"

#include <cstdio>
#include <memory>

#include "core/path_parts.h"
#include "core/platform_files.h"

std::string GetFileExtension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return "";
  std::string extension = path.substr(dot);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::string GetFileName(const std::string& path) {
  return std::string(SplitPath(path, "/\\").name);
}

std::string GetFileNameWithoutExtension(const std::string& path) {
  std::string name = GetFileName(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name;
  return name.substr(0, dot);
}

void TextFromBytes(const std::string& raw, std::string& text) {
  text.clear();
  text.reserve(raw.size() + 1);
  std::size_t line_start = 0;
  while (line_start < raw.size()) {
    std::size_t line_end = raw.find('\n', line_start);
    const bool terminated = line_end != std::string::npos;
    if (!terminated) line_end = raw.size();
    std::size_t content_end = line_end;
    // CR LF is one line end; a lone CR stays in the line.
    if (terminated && content_end > line_start && raw[content_end - 1] == '\r') {
      --content_end;
    }
    text.append(raw, line_start, content_end - line_start);
    text += '\n';
    line_start = line_end + 1;
  }
}

bool LoadTextFile(const std::string& path, std::string& text) {
  text.clear();
  // Only a regular file is read: the open never waits on a FIFO or device.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      OpenRegularFileForReading(path), &std::fclose);
  if (file == nullptr) return false;

  std::string raw;
  char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file.get())) > 0) {
    raw.append(chunk, got);
  }
  // A read error ends the text early, as the end of the file would.

  TextFromBytes(raw, text);
  return true;
}
