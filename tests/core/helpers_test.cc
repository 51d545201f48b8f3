// Tests of the file-name helpers and of LoadTextFile.
#include "core/helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/test_support.h"

namespace {

using tarvex_test::TempDir;
using tarvex_test::WriteFileBytes;

// One input path and the exact string the helper under test must return for it; the three table
// tests below share this shape.
struct PathCase {
  std::string path;
  std::string result;
};

TEST(GetFileExtensionTest, Cases) {
  // GetFileExtension starts its result at the last '.' in the whole path, separators included, so
  // "data.old/result" gives ".old/result". It lowers only ASCII capitals, so the bytes 0xC4 and
  // 0xE4 stay as they are while 'Z' becomes 'z'. A path with no '.' gives "", and a trailing dot
  // gives just ".".
  const PathCase kCases[] = {
      {"spectrum.CSV", ".csv"},
      {"spectrum.csv", ".csv"},
      {"archive.tar.GZ", ".gz"},
      {"result", ""},
      {"result.", "."},
      {"", ""},
      {".", "."},
      {".HIDDEN", ".hidden"},
      {"data.old/result", ".old/result"},
      {"C:\\DATA.D\\X", ".d\\x"},
      {"out/Result.TXT", ".txt"},
      {"a.\xC4Z\xE4", ".\xC4z\xE4"},
      {"MIXED.AbCxYz@[`{", ".abcxyz@[`{"},
  };
  for (const PathCase& c : kCases) {
    EXPECT_EQ(GetFileExtension(c.path), c.result) << "\"" << c.path << "\"";
  }
}

TEST(GetFileExtensionTest, LowerCasesOnlyAsciiCapitals) {
  // Byte 0 is left out here and checked at the end with an explicit string length.
  for (int byte = 1; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const std::string path = std::string("name.") + c;
    std::string expected = ".";
    // For the byte '.' the path is "name..", whose last dot ends the string, so the result is "."
    // alone.
    if (c != '.') {
      // 32 is the distance from 'A' (65) to 'a' (97). For example, byte 66 ('B') expects ".b".
      // Bytes 91 to 96, 123 and up, and the high bytes must come back unchanged.
      expected +=
          (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + 32) : c;
    }
    EXPECT_EQ(GetFileExtension(path), expected) << "byte " << byte;
  }
  // The length is given so that the NUL byte is part of the path. The helper must not stop at the
  // NUL, and it still lowers the 'B' after it.
  EXPECT_EQ(GetFileExtension(std::string("a.\0B", 4)), std::string(".\0b", 3));
}

TEST(GetFileNameTest, Cases) {
  // The name starts after whichever separator, '/' or '\\', comes last, so "a\\b/c\\d" gives "d".
  // A path ending in a separator has an empty name.
  const PathCase kCases[] = {
      {"data/spec.csv", "spec.csv"},
      {"C:\\data\\spec.csv", "spec.csv"},
      {"spec.csv", "spec.csv"},
      {"data/", ""},
      {"", ""},
      {"/", ""},
      {"\\", ""},
      {"a/b\\", ""},
      {"a\\b/c\\d", "d"},
      {"/abs/path/x.y.z", "x.y.z"},
      {"data.old/result", "result"},
  };
  for (const PathCase& c : kCases) {
    EXPECT_EQ(GetFileName(c.path), c.result) << "\"" << c.path << "\"";
  }
}

TEST(GetFileNameWithoutExtensionTest, Cases) {
  // The name is cut at its own last '.', so a dot in a folder does not count: "data.old/result"
  // gives "result", unlike GetFileExtension. A name that starts with its only dot gives "". Case
  // is kept, so "Result.TXT" gives "Result" while its extension is lowered.
  const PathCase kCases[] = {
      {"result.txt", "result"},
      {"out/result.txt", "result"},
      {"C:\\out\\result.txt", "result"},
      {"archive.tar.gz", "archive.tar"},
      {"out/result", "result"},
      {"data.old/result", "result"},
      {"data.old\\result", "result"},
      {".hidden", ""},
      {"out/.hidden", ""},
      {"out/", ""},
      {"", ""},
      {"result.", "result"},
      {"a\\b.c.d", "b.c"},
      {"Result.TXT", "Result"},
  };
  for (const PathCase& c : kCases) {
    EXPECT_EQ(GetFileNameWithoutExtension(c.path), c.result)
        << "\"" << c.path << "\"";
  }
}

TEST(FileNameHelpersTest, VectorFieldNamesFromOutfile) {
  const std::string out = "out/Result.TXT";
  // Joining the two helpers drops the folder, keeps the stem's case and lowers the extension:
  // "out/Result.TXT" gives "Result" + "_vectorfield" + ".txt".
  EXPECT_EQ(
      GetFileNameWithoutExtension(out) + "_vectorfield" + GetFileExtension(out),
      "Result_vectorfield.txt");
  EXPECT_EQ(GetFileNameWithoutExtension(out) + "_distancefield" +
                GetFileExtension(out),
            "Result_distancefield.txt");
}

TEST(LoadTextFileTest, LineEnds) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // The expected rules are these. Only a CR directly before LF is dropped, so "a\r\r\n" gives
  // "a\r\n". A lone CR stays. Every line, the last one included, ends in LF. An empty file stays
  // empty. Every other byte is kept, NUL included.
  const Case kCases[] = {
      {"CR LF and no final LF", "a\r\nb", "a\nb\n"},
      {"three LF", "\n\n\n", "\n\n\n"},
      {"empty file", "", ""},
      {"final LF adds no line", "a\nb\n", "a\nb\n"},
      {"one unterminated line", "no line end", "no line end\n"},
      {"lone CR stays", "a\rb\n", "a\rb\n"},
      {"CR at the end stays", "a\r", "a\r\n"},
      {"CR before CR LF stays", "a\r\r\n", "a\r\n"},
      {"only CR LF", "\r\n", "\n"},
      {"empty lines kept", "x\n\ny", "x\n\ny\n"},
      {"CR LF pairs", "\r\n\r\n", "\n\n"},
      {"mixed ends", "1\r\n2\n3\r\n", "1\n2\n3\n"},
      {"bytes kept", std::string("\xC4\t \0z\n", 6),
       std::string("\xC4\t \0z\n", 6)},
      {"long line", std::string(100000, 'q'), std::string(100000, 'q') + "\n"},
      {"long lines", std::string(70000, 'r') + "\r\n" + std::string(5000, 's'),
       std::string(70000, 'r') + "\n" + std::string(5000, 's') + "\n"},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    const std::string path = dir.File("text.csv");
    WriteFileBytes(path, c.bytes);
    // The output starts with text in it, so a pass shows that LoadTextFile replaces the output
    // rather than appending to it.
    std::string text = "left over";
    EXPECT_TRUE(LoadTextFile(path, text)) << c.name;
    // This uses == instead of EXPECT_EQ so that a failure prints only the first 80 bytes and the
    // size, not a 100000-byte string.
    EXPECT_TRUE(text == c.text) << c.name << ": got \"" << text.substr(0, 80)
                                << "\" of " << text.size() << " bytes";
  }
}

TEST(LoadTextFileTest, MissingFileGivesFalseAndEmptyText) {
  TempDir dir;
  std::string text = "something before";
  // Both a missing file and a missing folder must give false and leave the output empty, whatever
  // it held before.
  EXPECT_FALSE(LoadTextFile(dir.File("missing.csv"), text));
  EXPECT_EQ(text, "");
  text = "again";
  EXPECT_FALSE(LoadTextFile(dir.File("no/such/dir/x.csv"), text));
  EXPECT_EQ(text, "");
}

}  // namespace
