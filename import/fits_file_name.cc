#include "import/fits_file_name.h"

#include <fitsio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/platform_files.h"

namespace {

// The names CFITSIO 4.2 tries, in this order, when the root names no file
// (file_is_compressed in its disk driver), and the root's longest length
// for which it tries them.
const char* const kCompressedSuffixes[] = {".gz",  ".bz2", ".Z", ".z",
                                           ".zip", "-z",   "-gz"};
constexpr std::size_t kMaxRootForSuffixes = FLEN_FILENAME - 5;

// An image section ("[1:3900,*]", "[-*,1:4:2]") holds only these. A row
// filter, which names columns and functions, has letters; its expressions
// may read further files ("@file", region files).
bool IsImageSection(const std::string& filter) {
  return filter.find_first_not_of("[]0123456789:*,-+ ") == std::string::npos;
}

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(' ') == std::string::npos;
}

// The path that CFITSIO's disk driver opens for `root`: "~/" stands for
// $HOME when it is set. False for "~user", which it would look up in the
// user database.
bool DiskPath(const std::string& root, std::string* path) {
  if (root.empty() || root[0] != '~') {
    *path = root;
    return true;
  }
  if (root.size() < 2 || root[1] != '/') return false;
  const char* home = std::getenv("HOME");
  *path = home == nullptr ? root : home + root.substr(1);
  return true;
}

// The parts of a name as fits_open_file splits it.
struct NameParts {
  std::string url_type;
  std::string root;
  std::string outfile;
  std::string extension;
  std::string row_filter;
  std::string binning;
  std::string columns;
  std::string pixel_filter;
  std::string compression;
};

bool SplitName(const std::string& name, NameParts* parts) {
  std::vector<char> url(name.begin(), name.end());
  url.push_back('\0');
  // fits_open_file passes buffers of these sizes; the parser checks them.
  std::vector<char> buffers[9];
  for (std::vector<char>& buffer : buffers) buffer.assign(FLEN_FILENAME, '\0');
  int status = 0;
  ffifile2(url.data(), buffers[0].data(), buffers[1].data(), buffers[2].data(),
           buffers[3].data(), buffers[4].data(), buffers[5].data(),
           buffers[6].data(), buffers[7].data(), buffers[8].data(), &status);
  if (status != 0) {
    fits_clear_errmsg();
    return false;
  }
  std::string* fields[9] = {
      &parts->url_type,  &parts->root,         &parts->outfile,
      &parts->extension, &parts->row_filter,   &parts->binning,
      &parts->columns,   &parts->pixel_filter, &parts->compression};
  for (int i = 0; i < 9; ++i) *fields[i] = buffers[i].data();
  return true;
}

// True when the extension part only chooses an HDU, by number or by name,
// and does not pick an image from a table cell by a row expression.
bool ChoosesHduOnly(const std::string& extension) {
  if (extension.empty()) return true;
  std::vector<char> hdu_text(extension.begin(), extension.end());
  hdu_text.push_back('\0');
  int number = 0;
  int version = 0;
  int hdu_type = 0;
  char hdu_name[FLEN_VALUE] = {};
  char column[FLEN_VALUE] = {};
  char row_expression[FLEN_FILENAME] = {};
  int status = 0;
  ffexts(hdu_text.data(), &number, hdu_name, &version, &hdu_type, column,
         row_expression, &status);
  if (status != 0) {
    fits_clear_errmsg();
    return false;
  }
  return column[0] == '\0' && row_expression[0] == '\0';
}

}  // namespace

FitsFileName ResolveFitsFileName(const std::string& name) {
  FitsFileName result;
  // fits_open_file skips leading blanks.
  const std::size_t start = name.find_first_not_of(' ');
  if (start == std::string::npos) return result;
  NameParts parts;
  if (!SplitName(name.substr(start), &parts)) return result;

  if (!parts.outfile.empty() || !parts.binning.empty() ||
      !parts.columns.empty() || !parts.pixel_filter.empty() ||
      !parts.compression.empty() || !IsImageSection(parts.row_filter) ||
      !ChoosesHduOnly(parts.extension)) {
    return result;
  }
  if (parts.url_type == "stdin://") {
    result.standard_input = IsBlank(parts.root);
    result.accepted = result.standard_input;
    return result;
  }
  // "compress://" and "compressmem://" read the named file itself;
  // "file://" falls back to the compressed names.
  const bool disk = parts.url_type == "file://";
  if (!disk && parts.url_type != "compress://" &&
      parts.url_type != "compressmem://") {
    return result;
  }
  std::string path;
  if (!DiskPath(parts.root, &path)) return result;
  result.file = path;
  PathStatus status = GetPathStatus(path);
  if (disk && !status.exists && parts.root.size() <= kMaxRootForSuffixes) {
    for (const char* suffix : kCompressedSuffixes) {
      const PathStatus compressed = GetPathStatus(path + suffix);
      if (compressed.exists) {
        result.file = path + suffix;
        status = compressed;
        break;
      }
    }
  }
  // A missing file is left to CFITSIO, which fails to open it.
  result.accepted = !status.exists || status.regular;
  return result;
}

// A minimal stand-in for the grammar: a plain path, "file://",
// "compress://" or "compressmem://" in front, an optional tail from the
// first '[' or a "+N" ending, and "-" or "stdin" for standard input.
FitsFileName ParseFitsFileName(const std::string& name) {
  FitsFileName result;
  std::string rest = name;
  const std::size_t start = rest.find_first_not_of(' ');
  if (start == std::string::npos) return result;
  rest = rest.substr(start);
  std::string tail;
  const std::size_t bracket = rest.find('[');
  if (bracket != std::string::npos) {
    tail = rest.substr(bracket);
    rest = rest.substr(0, bracket);
  } else {
    const std::size_t plus = rest.rfind('+');
    if (plus != std::string::npos && plus + 1 < rest.size() &&
        rest.find_first_not_of("0123456789", plus + 1) == std::string::npos) {
      tail = rest.substr(plus);
      rest = rest.substr(0, plus);
    }
  }
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  if (rest.size() + tail.size() >= FLEN_FILENAME - kMaxSubstituteRootBytes) {
    return result;
  }
  if (rest == "-" || rest == "stdin" || rest == "STDIN" || rest == "Stdin") {
    result.accepted = true;
    result.standard_input = true;
    result.tail = tail;
    return result;
  }
  std::string url_type = "file://";
  for (const char* prefix : {"file://", "compress://", "compressmem://"}) {
    const std::string p = prefix;
    if (rest.compare(0, p.size(), p) == 0) {
      url_type = p;
      rest = rest.substr(p.size());
      break;
    }
  }
  if (rest.empty() || rest.find("://") != std::string::npos ||
      rest.find('(') != std::string::npos) {
    return result;
  }
  std::string path;
  if (!DiskPath(rest, &path)) return result;
  result.accepted = true;
  result.url_type = url_type;
  result.root = path;
  result.tail = tail;
  return result;
}
