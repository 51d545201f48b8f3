#include "import/fits_file_name.h"

#include <fitsio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The limits that CFITSIO 4.2's code assumes of a name it opens.
// ffopen parses the name into buffers of FLEN_FILENAME bytes, and
// ffifile2 copies an image section into one of them unchecked.
constexpr std::size_t kMaxNameBytes = 1024;
static_assert(kMaxNameBytes == FLEN_FILENAME - 1);
// The disk driver opens at most 1,023 bytes of path after "~/" is
// replaced (file_openfile), and tries the compressed names, root + up to
// 4 bytes, only for a root of at most FLEN_FILENAME - 5 bytes
// (file_is_compressed).
constexpr std::size_t kMaxRootBytes = 1019;
static_assert(kMaxRootBytes + 4 <= FLEN_FILENAME - 2);
// The longest url type accepted, and what is left for the tail behind it
// and a substitute root.
constexpr std::string_view kLongestUrlType = "compressmem://";
constexpr std::size_t kMaxTailBytes =
    kMaxNameBytes - kLongestUrlType.size() - kMaxSubstituteRootBytes;
static_assert(kMaxTailBytes == 978);
// ffexts copies an EXTNAME, with the blanks after it, into FLEN_VALUE
// bytes, and takes an HDU number of 0 to 99999.
constexpr std::size_t kMaxHduNameBytes = FLEN_VALUE - 1;
constexpr std::size_t kMaxHduNumberDigits = 5;
// ffexts reads EXTVER into an int with sscanf.
constexpr std::size_t kMaxExtverDigits = 9;
// The HDU type: CFITSIO looks at the first letter only.
constexpr std::size_t kMaxHduTypeLetters = 8;
// fits_copy_image_section copies images of 1 to 4 axes.
constexpr int kMaxSectionRanges = 4;
// fits_copy_image_section sizes its row buffer as (max - min + step) /
// step pixels, in a long, times the pixel's bytes, and CFITSIO's reader
// multiplies the step by the pixel's bytes again. A step near 2^63 wraps
// the count, and the buffer is then smaller than the row read into it
// (reversed ranges and ranges beyond the image are sized right, or
// refused by CFITSIO); numbers of up to 2^31 - 1 keep all of it far from
// overflowing. Plain digits only: CFITSIO reads "1e3" as 1.
constexpr std::int64_t kMaxSectionNumber = 2147483647;
constexpr std::size_t kMaxSectionDigits = 10;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

// Reads a run of at most `max_digits` digits at `*pos`; false when there
// is none or it is longer.
bool ReadDigits(std::string_view text, std::size_t* pos, std::size_t max_digits,
                std::int64_t* value) {
  std::size_t end = *pos;
  while (end < text.size() && IsDigit(text[end])) ++end;
  const std::size_t count = end - *pos;
  if (count == 0 || count > max_digits) return false;
  std::int64_t number = 0;
  for (std::size_t i = *pos; i < end; ++i) {
    number = number * 10 + (text[i] - '0');
  }
  *value = number;
  *pos = end;
  return true;
}

void SkipBlanks(std::string_view text, std::size_t* pos) {
  while (*pos < text.size() && text[*pos] == ' ') ++*pos;
}

// One range of an image section at `*pos`: "*", "-*" or "a:b", each with
// an optional ":step", blanks allowed before each number or star.
bool ParseSectionRange(std::string_view text, std::size_t* pos) {
  SkipBlanks(text, pos);
  std::int64_t value = 0;
  if (text.substr(*pos, 1) == "*") {
    *pos += 1;
  } else if (text.substr(*pos, 2) == "-*") {
    *pos += 2;
  } else {
    if (!ReadDigits(text, pos, kMaxSectionDigits, &value) ||
        value > kMaxSectionNumber || text.substr(*pos, 1) != ":") {
      return false;
    }
    ++*pos;
    SkipBlanks(text, pos);
    if (!ReadDigits(text, pos, kMaxSectionDigits, &value) ||
        value > kMaxSectionNumber) {
      return false;
    }
  }
  if (text.substr(*pos, 1) == ":") {
    ++*pos;
    SkipBlanks(text, pos);
    if (!ReadDigits(text, pos, kMaxSectionDigits, &value) || value < 1 ||
        value > kMaxSectionNumber) {
      return false;
    }
  }
  return true;
}

// The inside of an image section's brackets. A blank before ',' would end
// the range there, and fits_get_section_range would read an empty range
// (the whole axis) for the next axis and shift the rest, so blanks stand
// only after '[', ',' and ':' and before ']'.
bool IsSection(std::string_view inside) {
  std::size_t pos = 0;
  for (int range = 0; range < kMaxSectionRanges; ++range) {
    if (!ParseSectionRange(inside, &pos)) return false;
    if (inside.substr(pos, 1) != ",") break;
    ++pos;
  }
  SkipBlanks(inside, &pos);
  return pos == inside.size();
}

// True when ffifile2 takes the first bracket, whose inside is `inside`,
// for an image section: after blanks and digits comes ':', '*' or '-'.
bool CfitsioSeesSection(std::string_view inside) {
  std::size_t pos = 0;
  SkipBlanks(inside, &pos);
  while (pos < inside.size() && IsDigit(inside[pos])) ++pos;
  return pos < inside.size() &&
         (inside[pos] == ':' || inside[pos] == '*' || inside[pos] == '-');
}

// True when ffifile2 takes the first bracket for a raw binary array
// ("[i10,10]"): one of bijdrfu, optionally b or l, digits, then ',', ':'
// or the closing ']'. No blank is skipped first.
bool CfitsioSeesRawArray(std::string_view inside) {
  const std::string text = std::string(inside) + "]";
  std::size_t pos = 0;
  if (std::strchr("bBiIjJdDrRfFuU", text[pos]) == nullptr) return false;
  ++pos;
  if (std::strchr("bBlL", text[pos]) != nullptr) ++pos;
  if (!IsDigit(text[pos])) return false;
  while (IsDigit(text[pos])) ++pos;
  return text[pos] == ',' || text[pos] == ':' || text[pos] == ']';
}

// ffifile2's guess whether the first bracket names an HDU or holds a
// filter or directive, from its first token; true for an HDU. Only the
// clauses that characters of an accepted HDU name can reach are kept:
// "col ", "bin"/"pix" words followed by a blank, "compress", and an
// operator ('-' among the name characters) after a blank.
bool CfitsioSeesHdu(std::string_view inside) {
  const std::string text = std::string(inside) + "]";
  std::size_t pos = 0;
  SkipBlanks(text, &pos);
  const std::string_view token = std::string_view(text).substr(pos);
  const bool col_start = StartsWithNoCase(token, "col ");
  const bool bin_start = StartsWithNoCase(token, "bin");
  const bool pix_start = StartsWithNoCase(token, "pix");
  if (StartsWithNoCase(token, "compress ") ||
      StartsWithNoCase(token, "compress]")) {
    return false;
  }
  for (std::size_t length = 0; pos < text.size(); ++pos, ++length) {
    const char c = text[pos];
    if (c == ',' || c == ';' || c == ']') return true;
    if (c != ' ') continue;
    SkipBlanks(text, &pos);
    if (text[pos] == ']') return true;
    if (col_start || pix_start || (length <= 4 && bin_start)) return false;
    return std::strchr("=><|&!+-*/%", text[pos]) == nullptr;
  }
  return true;
}

// The inside of an HDU bracket: a number, or a name with an optional
// extver and type, blanks around each.
bool IsHdu(std::string_view inside) {
  std::size_t pos = 0;
  SkipBlanks(inside, &pos);
  std::int64_t value = 0;
  if (pos < inside.size() && IsDigit(inside[pos])) {
    if (!ReadDigits(inside, &pos, kMaxHduNumberDigits, &value)) return false;
    SkipBlanks(inside, &pos);
    return pos == inside.size();
  }
  if (pos == inside.size() || !(IsLetter(inside[pos]) || inside[pos] == '_')) {
    return false;
  }
  // ffexts copies the name up to ',' (or ':' or ';'), blanks after it
  // included, into its EXTNAME buffer.
  const std::size_t name_start = pos;
  while (pos < inside.size() && inside[pos] != ',') {
    const char c = inside[pos];
    if (!IsLetter(c) && !IsDigit(c) && c != '_' && c != '.' && c != '-' &&
        c != ' ') {
      return false;
    }
    ++pos;
  }
  if (pos - name_start > kMaxHduNameBytes) return false;
  if (pos == inside.size()) return true;
  ++pos;  // the ',' before the extver
  SkipBlanks(inside, &pos);
  if (!ReadDigits(inside, &pos, kMaxExtverDigits, &value)) return false;
  SkipBlanks(inside, &pos);
  if (pos == inside.size()) return true;
  if (inside[pos] != ',') return false;
  ++pos;
  SkipBlanks(inside, &pos);
  if (pos == inside.size() || std::strchr("bBtTaAiI", inside[pos]) == nullptr) {
    return false;
  }
  const std::size_t type_start = pos;
  while (pos < inside.size() && IsLetter(inside[pos])) ++pos;
  if (pos - type_start > kMaxHduTypeLetters) return false;
  SkipBlanks(inside, &pos);
  return pos == inside.size();
}

// True when `brackets` is exactly "[" section "]".
bool IsSectionBracket(std::string_view brackets) {
  return brackets.size() >= 2 && brackets.front() == '[' &&
         brackets.back() == ']' &&
         IsSection(brackets.substr(1, brackets.size() - 2));
}

// The brackets after a root that has no "+n": an HDU or a section first,
// as ffifile2 tells them apart, and after an HDU at most one section. No
// blank between brackets: CFITSIO refuses it.
bool IsBracketTail(std::string_view brackets) {
  const std::size_t close = brackets.find(']');
  if (close == std::string_view::npos) return false;
  const std::string_view inside = brackets.substr(1, close - 1);
  if (CfitsioSeesRawArray(inside)) return false;
  if (CfitsioSeesSection(inside)) return IsSectionBracket(brackets);
  if (!CfitsioSeesHdu(inside) || !IsHdu(inside)) return false;
  const std::string_view rest = brackets.substr(close + 1);
  return rest.empty() || IsSectionBracket(rest);
}

// Where ffifile2 ends the root in `text`, the name after its url type:
// sets `*end` to the first '[' (or the end) and returns true, or returns
// false when a '(' before it opens an output file ("in.fit(out.fit)",
// also unclosed). Parentheses followed by more of the name ("spec(1).fit")
// are part of the root.
bool FindRootEnd(std::string_view text, std::size_t* end) {
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t open = text.find('(');
  const std::size_t bracket = text.find('[');
  if (open != npos) {
    std::size_t close = text.find(')', open);
    while (close != npos && open != npos) {
      do {
        ++close;
      } while (close < text.size() && text[close] == ' ');
      if (close == text.size() || text[close] == '[') break;
      open = text.find('(', open + 1);
      close = text.find(')', close);
    }
  }
  if (open == npos) {
    *end = bracket == npos ? text.size() : bracket;
    return true;
  }
  if (bracket == npos || open < bracket) return false;
  *end = bracket;
  return true;
}

// Drops trailing blanks as ffifile2 does, keeping the first character.
std::string_view DropTrailingBlanks(std::string_view text) {
  while (text.size() > 1 && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The path CFITSIO's disk driver opens for `root`: "~/" stands for $HOME
// when it is set. False for "~user" and "~", which it would look up in the
// user database (and crash on an unknown user).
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

}  // namespace

FitsFileName ParseFitsFileName(const std::string& name) {
  FitsFileName refused;
  // ffopen skips leading blanks.
  const std::size_t start = name.find_first_not_of(' ');
  if (start == std::string::npos) return refused;
  const std::string_view url = std::string_view(name).substr(start);
  if (url.size() > kMaxNameBytes || url.find('\0') != std::string_view::npos) {
    return refused;
  }

  // The url type, as ffifile2 takes it.
  FitsFileName result;
  std::string_view text;
  if (url[0] == '-' &&
      (url.size() == 1 || url[1] == ' ' || url[1] == '[' || url[1] == '(')) {
    result.standard_input = true;
    text = url.substr(1);
  } else if (StartsWithNoCase(url, "stdin")) {
    result.standard_input = true;
    text = url.substr(5);
  } else {
    const std::size_t scheme_end = url.find("://");
    const std::size_t open = url.find('(');
    if (scheme_end != std::string_view::npos &&
        (open == std::string_view::npos || open > scheme_end)) {
      result.url_type = std::string(url.substr(0, scheme_end + 3));
      if (result.url_type != "file://" && result.url_type != "compress://" &&
          result.url_type != "compressmem://") {
        return refused;
      }
      text = url.substr(scheme_end + 3);
    } else if (url.starts_with("ftp:") || url.starts_with("gsiftp:") ||
               url.starts_with("http:") || url.starts_with("mem:") ||
               url.starts_with("shmem:")) {
      return refused;
    } else if (url.starts_with("file:")) {
      result.url_type = "file://";
      text = url.substr(5);
    } else {
      result.url_type = "file://";
      text = url;
    }
  }

  // A '[' that begins the text (but for "-[") or follows a ':' is taken
  // for a VMS folder and kept in the root.
  if (!text.empty() && text[0] == '[' && url[0] != '-') return refused;
  if (text.find(":[") != std::string_view::npos) return refused;
  std::size_t root_end = 0;
  if (!FindRootEnd(text, &root_end)) return refused;
  std::string_view root = DropTrailingBlanks(text.substr(0, root_end));
  const std::string_view brackets = DropTrailingBlanks(text.substr(root_end));

  // IRAF: the first ".imh" ends the root.
  const std::size_t imh = root.find(".imh");
  if (imh != std::string_view::npos && imh + 4 == root.size()) return refused;

  // "root+n": up to 5 digits after the last '+', which is not the first
  // character.
  std::string_view plus_hdu;
  const std::size_t plus = root.rfind('+');
  if (plus != std::string_view::npos && plus > 0 && root.size() - plus < 7 &&
      root.find_first_not_of("0123456789", plus + 1) ==
          std::string_view::npos) {
    plus_hdu = root.substr(plus);
    root = root.substr(0, plus);
  }

  // After "+n" the brackets can only be a section; otherwise the first
  // bracket is an HDU or a section.
  if (plus_hdu.empty()) {
    if (!brackets.empty() && !IsBracketTail(brackets)) return refused;
  } else if (!brackets.empty() && !IsSectionBracket(brackets)) {
    return refused;
  }
  result.tail = std::string(plus_hdu) + std::string(brackets);
  if (result.tail.size() > kMaxTailBytes) return refused;
  // The tail less its section: "+n" alone, or the first bracket when it
  // chooses an HDU.
  if (!plus_hdu.empty() || brackets.empty()) {
    result.hdu_tail = std::string(plus_hdu);
  } else {
    const std::string_view first = brackets.substr(0, brackets.find(']') + 1);
    if (!CfitsioSeesSection(first.substr(1, first.size() - 2))) {
      result.hdu_tail = std::string(first);
    }
  }

  if (result.standard_input) {
    if (!IsBlank(root)) return refused;
    result.accepted = true;
    return result;
  }
  if (root.empty() || root.size() > kMaxRootBytes) return refused;
  if (!DiskPath(std::string(root), &result.root) ||
      result.root.size() > kMaxRootBytes) {
    return refused;
  }
  result.accepted = true;
  return result;
}
