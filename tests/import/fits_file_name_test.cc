// The grammar of the spectrum names the FITS reader takes (CFITSIO's
// extended file-name syntax, parts within CFITSIO's buffers), and, for the
// resolver, which file CFITSIO opens for such a name.
#include "import/fits_file_name.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/spectrum.h"
#include "tests/fifo_watchdog.h"
#include "tests/fits_fixture.h"
#include "tests/import/temp_dir.h"

namespace {

const char* const kSuffixes[] = {".gz",  ".bz2", ".Z", ".z",
                                 ".zip", "-z",   "-gz"};

// Sets HOME for the life of the object.
class HomeFolder {
 public:
  explicit HomeFolder(const std::string& home) {
    const char* previous = getenv("HOME");
    m_Had = previous != nullptr;
    if (m_Had) m_Previous = previous;
    setenv("HOME", home.c_str(), 1);
  }
  HomeFolder(const HomeFolder&) = delete;
  HomeFolder& operator=(const HomeFolder&) = delete;
  ~HomeFolder() {
    if (m_Had) {
      setenv("HOME", m_Previous.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  bool m_Had = false;
  std::string m_Previous;
};

// What ParseFitsFileName gives for a name.
struct Parsed {
  bool accepted;
  bool standard_input;
  std::string url_type;
  std::string root;
  std::string tail;
};

const Parsed kRefused = {false, false, "", "", ""};

Parsed Disk(const std::string& root, const std::string& tail = "") {
  return {true, false, "file://", root, tail};
}
Parsed Url(const std::string& url_type, const std::string& root,
           const std::string& tail = "") {
  return {true, false, url_type, root, tail};
}
Parsed StandardInput(const std::string& tail = "") {
  return {true, true, "", "", tail};
}

struct ParseCase {
  std::string name;
  Parsed expect;
};

void ExpectParsed(const ParseCase& c) {
  const FitsFileName parsed = ParseFitsFileName(c.name);
  SCOPED_TRACE("name [" + c.name + "]");
  EXPECT_EQ(parsed.accepted, c.expect.accepted);
  EXPECT_EQ(parsed.standard_input, c.expect.standard_input);
  EXPECT_EQ(parsed.url_type, c.expect.url_type);
  EXPECT_EQ(parsed.root, c.expect.root);
  EXPECT_EQ(parsed.tail, c.expect.tail);
}

std::string Repeat(char c, std::size_t count) { return std::string(count, c); }

// The bytes of a name found from outside, kept in tests/data/names/.
std::string FoundName(const std::string& file) {
  std::ifstream in(std::string(TARVEX_TEST_DATA_DIR) + "/names/" + file,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

const char kHome[] = "/home/tester";

// Every accepted shape: the root as CFITSIO's disk driver opens it, and the
// tail that opens the same HDU and section after any other root.
TEST(FitsFileNameParseTest, AcceptedShapes) {
  const HomeFolder home(kHome);
  const ParseCase kCases[] = {
      // Plain paths, with any bytes CFITSIO keeps in a root.
      {"tarvex.fit", Disk("tarvex.fit")},
      {"/data/spectra/a b.fit", Disk("/data/spectra/a b.fit")},
      {"../x-1.2.fits", Disk("../x-1.2.fits")},
      {"\xc3\xa9t\xc3\xa9 \xfe\x0c.fit",
       Disk("\xc3\xa9t\xc3\xa9 \xfe\x0c.fit")},
      {"-55d33m.fits", Disk("-55d33m.fits")},
      {"File:x.fit", Disk("File:x.fit")},
      {"a]b.fit", Disk("a]b.fit")},
      {"stdi.fit", Disk("stdi.fit")},
      // Parentheses that hold no output file belong to the root.
      {"spec(1).fit", Disk("spec(1).fit")},
      {"spec(1).fit[1]", Disk("spec(1).fit", "[1]")},
      {"a(b)(c).fit", Disk("a(b)(c).fit")},
      // ".imh" ends an IRAF name only at the end, before any "+n".
      {"a.imh.fit", Disk("a.imh.fit")},
      {"a.imh+1", Disk("a.imh", "+1")},
      // Blanks: leading ones skipped, trailing ones of the root and of the
      // tail dropped, as CFITSIO does; one before "+n" stays in the root.
      {"   a.fit", Disk("a.fit")},
      {"a.fit   ", Disk("a.fit")},
      {"a.fit [1]", Disk("a.fit", "[1]")},
      {"a.fit[1]   ", Disk("a.fit", "[1]")},
      {"a.fit +1", Disk("a.fit ", "+1")},
      // An HDU by number, by "+n", by name, with EXTVER and type.
      {"a.fit[0]", Disk("a.fit", "[0]")},
      {"a.fit[1]", Disk("a.fit", "[1]")},
      {"a.fit[ 12 ]", Disk("a.fit", "[ 12 ]")},
      {"a.fit[99999]", Disk("a.fit", "[99999]")},
      {"a.fit+1", Disk("a.fit", "+1")},
      {"a.fit+0", Disk("a.fit", "+0")},
      {"a.fit+99999", Disk("a.fit", "+99999")},
      {"a.fit+", Disk("a.fit", "+")},
      {"a+b.fit+2", Disk("a+b.fit", "+2")},
      // Six digits are no HDU number: part of the root.
      {"a.fit+123456", Disk("a.fit+123456")},
      {"a.fit[SPECTRUM]", Disk("a.fit", "[SPECTRUM]")},
      {"a.fit[SPECTRUM,2]", Disk("a.fit", "[SPECTRUM,2]")},
      {"a.fit[SPECTRUM,2,IMAGE]", Disk("a.fit", "[SPECTRUM,2,IMAGE]")},
      {"a.fit[spectrum , 2 , b ]", Disk("a.fit", "[spectrum , 2 , b ]")},
      {"a.fit[SPECTRUM,2,t]", Disk("a.fit", "[SPECTRUM,2,t]")},
      {"a.fit[SPECTRUM,2,ascii]", Disk("a.fit", "[SPECTRUM,2,ascii]")},
      {"a.fit[ Rate Table ]", Disk("a.fit", "[ Rate Table ]")},
      {"a.fit[SPEC-1.A_b]", Disk("a.fit", "[SPEC-1.A_b]")},
      {"a.fit[_x]", Disk("a.fit", "[_x]")},
      {"a.fit[PRIMARY]", Disk("a.fit", "[PRIMARY]")},
      // CFITSIO takes these words for HDU names, not for directives.
      {"a.fit[bin]", Disk("a.fit", "[bin]")},
      {"a.fit[binary]", Disk("a.fit", "[binary]")},
      {"a.fit[binned data]", Disk("a.fit", "[binned data]")},
      {"a.fit[compressed]", Disk("a.fit", "[compressed]")},
      {"a.fit[collected x]", Disk("a.fit", "[collected x]")},
      {"a.fit[ b1]", Disk("a.fit", "[ b1]")},
      {"a.fit[F1X]", Disk("a.fit", "[F1X]")},
      // Image sections.
      {"a.fit[1:3900,1:4]", Disk("a.fit", "[1:3900,1:4]")},
      {"a.fit[*,1:4]", Disk("a.fit", "[*,1:4]")},
      {"a.fit[-*,*]", Disk("a.fit", "[-*,*]")},
      {"a.fit[1:3900:2,*]", Disk("a.fit", "[1:3900:2,*]")},
      {"a.fit[*:2,-*:3]", Disk("a.fit", "[*:2,-*:3]")},
      {"a.fit[2000:1,4:1]", Disk("a.fit", "[2000:1,4:1]")},
      {"a.fit[0:5,5:0]", Disk("a.fit", "[0:5,5:0]")},
      {"a.fit[1:5]", Disk("a.fit", "[1:5]")},
      {"a.fit[ 1:5, 1: 4:  2 ]", Disk("a.fit", "[ 1:5, 1: 4:  2 ]")},
      {"a.fit[1:1,1:1,1:1,1:1]", Disk("a.fit", "[1:1,1:1,1:1,1:1]")},
      {"a.fit[2147483647:1:2147483647]",
       Disk("a.fit", "[2147483647:1:2147483647]")},
      {"a.fit[0000000001:2]", Disk("a.fit", "[0000000001:2]")},
      // An HDU, then a section.
      {"a.fit[0][1:3900,*]", Disk("a.fit", "[0][1:3900,*]")},
      {"a.fit[SPECTRUM,2][-*,*]", Disk("a.fit", "[SPECTRUM,2][-*,*]")},
      {"a.fit+1[1:5,*]", Disk("a.fit", "+1[1:5,*]")},
      {"a.fit+1 [1:5,*]", Disk("a.fit", "+1[1:5,*]")},
      // Url types.
      {"file://a.fit", Disk("a.fit")},
      {"file:a.fit[1]", Disk("a.fit", "[1]")},
      {"file:///abs/a.fit", Disk("/abs/a.fit")},
      {"compress://a.fit.gz[1]", Url("compress://", "a.fit.gz", "[1]")},
      {"compressmem://a.fit.gz", Url("compressmem://", "a.fit.gz")},
      // "~/" stands for $HOME.
      {"~/a.fit", Disk("/home/tester/a.fit")},
      {"file://~/a.fit[1]", Disk("/home/tester/a.fit", "[1]")},
      {"~/", Disk("/home/tester/")},
      // Standard input.
      {"-", StandardInput()},
      {"- ", StandardInput()},
      {"  -", StandardInput()},
      {"-[1]", StandardInput("[1]")},
      {"- [1]", StandardInput("[1]")},
      {"-[SPECTRUM][1:5,*]", StandardInput("[SPECTRUM][1:5,*]")},
      {"- +1", StandardInput("+1")},
      {"stdin", StandardInput()},
      {"STDIN", StandardInput()},
      {"StdIn  ", StandardInput()},
      {"stdin [1]", StandardInput("[1]")},
  };
  for (const ParseCase& c : kCases) ExpectParsed(c);
}

// The HDU part alone, which the reader opens first to look at the image
// before CFITSIO copies a section of it.
TEST(FitsFileNameParseTest, HduTailLeavesOutTheSection) {
  const struct {
    std::string name;
    std::string tail;
    std::string hdu_tail;
  } kCases[] = {
      {"in.fit", "", ""},
      {"in.fit[1]", "[1]", "[1]"},
      {"in.fit[SPECTRUM,2]", "[SPECTRUM,2]", "[SPECTRUM,2]"},
      {"in.fit+1", "+1", "+1"},
      {"in.fit[1:3900,1:4]", "[1:3900,1:4]", ""},
      {"in.fit[*,1:4]", "[*,1:4]", ""},
      {"in.fit[0][1:3900,*]", "[0][1:3900,*]", "[0]"},
      {"in.fit+1[1:5,*]", "+1[1:5,*]", "+1"},
      {"-[-*,*]", "[-*,*]", ""},
      {"compress://in.fit.gz[2][*]", "[2][*]", "[2]"},
  };
  for (const auto& c : kCases) {
    const FitsFileName parsed = ParseFitsFileName(c.name);
    ASSERT_TRUE(parsed.accepted) << c.name;
    EXPECT_EQ(parsed.tail, c.tail) << c.name;
    EXPECT_EQ(parsed.hdu_tail, c.hdu_tail) << c.name;
  }
}

TEST(FitsFileNameParseTest, HomeUnsetLeavesTildeAsWritten) {
  const char* previous = getenv("HOME");
  const std::string saved = previous == nullptr ? "" : previous;
  unsetenv("HOME");
  ExpectParsed({"~/a.fit[1]", Disk("~/a.fit", "[1]")});
  if (previous != nullptr) setenv("HOME", saved.c_str(), 1);
}

TEST(FitsFileNameParseTest, RefusedShapes) {
  const HomeFolder home(kHome);
  const ParseCase kCases[] = {
      {"", kRefused},
      {"   ", kRefused},
      {std::string("a.fit\0[1]", 9), kRefused},
      // Output files, also empty or unclosed.
      {"a.fit(out.fit)", kRefused},
      {"a.fit(!out.fit)", kRefused},
      {"a.fit(out.fit)[1]", kRefused},
      {"a.fit (out.fit)", kRefused},
      {"a.fit()", kRefused},
      {"a.fit(*)", kRefused},
      {"a.fit.gz(!m1.bin)", kRefused},
      {"-(out.fit)", kRefused},
      {"spec(1.fit", kRefused},
      {"a.fit[1](out.fit)", kRefused},
      // Other url types: network, memory, streams, other drivers, case.
      {"http://localhost/x.fit", kRefused},
      {"https://localhost/x.fit", kRefused},
      {"http:x.fit", kRefused},
      {"ftp://localhost/x.fit", kRefused},
      {"ftp:localhost/x.fit", kRefused},
      {"ftps://localhost/x.fit", kRefused},
      {"gsiftp:localhost/x.fit", kRefused},
      {"root://localhost/x.fit", kRefused},
      {"shmem://h1", kRefused},
      {"shmem:h1", kRefused},
      {"mem://x.fit", kRefused},
      {"mem:x.fit", kRefused},
      {"stream://-", kRefused},
      {"stdout://x", kRefused},
      {"stdin://x", kRefused},
      {"stdinfile://x", kRefused},
      {"irafmem://x.imh", kRefused},
      {"rawfile://x[i10]", kRefused},
      {"compressfile://a.fit.gz", kRefused},
      {"memkeep://x", kRefused},
      {"FILE://a.fit", kRefused},
      {"a.fit[x://y]", kRefused},
      {"file:", kRefused},
      {"file://", kRefused},
      {"compress://", kRefused},
      // Names that begin with "stdin" and go on, or "-" and more.
      {"stdin.csv", kRefused},
      {"stdin[1]", kRefused},
      {"stdin_spectrum.fit", kRefused},
      {"stdin+1", kRefused},
      {"- x.fit", kRefused},
      {"stdin x", kRefused},
      // Raw binary arrays, IRAF images, VMS folders, home folders of users.
      {"a.fit[i10,10]", kRefused},
      {"a.fit[b512]", kRefused},
      {"a.fit[UL16:2880]", kRefused},
      {"a.imh", kRefused},
      {"a.imh[1]", kRefused},
      {"[dir]a.fit", kRefused},
      {"disk:[dir]a.fit", kRefused},
      {"~user/a.fit", kRefused},
      {"~", kRefused},
      {"~x", kRefused},
      // Filters, directives, images in table cells.
      {"a.fit[x > 3]", kRefused},
      {"a.fit[x>3]", kRefused},
      {"a.fit[1][x > 3]", kRefused},
      {"a.fit[@filter.txt]", kRefused},
      {"a.fit[regfilter(\"r.reg\")]", kRefused},
      {"a.fit[gtifilter()]", kRefused},
      {"a.fit[bin x,y]", kRefused},
      {"a.fit[BIN x]", kRefused},
      {"a.fit[1][bin x]", kRefused},
      {"a.fit[col X]", kRefused},
      {"a.fit[pix X]", kRefused},
      {"a.fit[pixels x]", kRefused},
      {"a.fit[compress]", kRefused},
      {"a.fit[compress Rice]", kRefused},
      {"a.fit[1][compress]", kRefused},
      {"a.fit[SPEC -X]", kRefused},
      {"a.fit[events; IMG(3)]", kRefused},
      {"a.fit[1; x > 3]", kRefused},
      {"a.fit[SPEC#]", kRefused},
      {"a.fit[1#]", kRefused},
      // HDUs outside the grammar.
      {"a.fit[]", kRefused},
      {"a.fit[ ]", kRefused},
      {"a.fit[SPEC,]", kRefused},
      {"a.fit[SPEC,x]", kRefused},
      {"a.fit[SPEC,-2]", kRefused},
      {"a.fit[SPEC,2,x]", kRefused},
      {"a.fit[SPEC,2,b,3]", kRefused},
      {"a.fit[SPEC:2]", kRefused},
      {"a.fit[SPEC/1]", kRefused},
      {"a.fit[2D]", kRefused},
      {"a.fit[1,2]", kRefused},
      {"a.fit[+1]", kRefused},
      {"a.fit[1", kRefused},
      {"a.fit[1]x", kRefused},
      {"a.fit[1] [1:5]", kRefused},
      {"a.fit[1][2]", kRefused},
      {"a.fit+1[2]", kRefused},
      {"a.fit[1]+1", kRefused},
      {"a.fit[1][1:5][1:5]", kRefused},
      {"a.fit[1:5][1:5]", kRefused},
      {"a.fit[1:5][1]", kRefused},
      {"a.fit[1]]", kRefused},
      // Sections outside the grammar: a blank that would shift the ranges,
      // empty ranges, numbers that are no plain digits, a step below 1.
      {"a.fit[1:5 ,1:4]", kRefused},
      {"a.fit[1:5:2 ,1:4]", kRefused},
      {"a.fit[* ,1:4]", kRefused},
      {"a.fit[1 :5]", kRefused},
      {"a.fit[1: 5 :2]", kRefused},
      {"a.fit[:2]", kRefused},
      {"a.fit[ :2,*]", kRefused},
      {"a.fit[1:5,]", kRefused},
      {"a.fit[1:5,,*]", kRefused},
      {"a.fit[1:]", kRefused},
      {"a.fit[1.5:3]", kRefused},
      {"a.fit[1e1:3]", kRefused},
      {"a.fit[*,0x3:4]", kRefused},
      {"a.fit[*,+3:5]", kRefused},
      {"a.fit[-1:5]", kRefused},
      {"a.fit[1:5:0]", kRefused},
      {"a.fit[1:5:-1]", kRefused},
      {"a.fit[1:5:1e3]", kRefused},
      {"a.fit[*abc]", kRefused},
      {"a.fit[- *]", kRefused},
      {"a.fit[-*-*]", kRefused},
      {"a.fit[1:5:2:3]", kRefused},
      // The names of the reproductions: a column name of 100 bytes after
      // ';', a section of 1,100 digits, a step beyond a long.
      {"tarvex.fit[1;" + Repeat('c', 100) + "(1)]", kRefused},
      {"tarvex.fit[0][" + Repeat('1', 1100) + "]", kRefused},
      {"tarvex.fit[ 4:1:555555555555555555555515,*]", kRefused},
  };
  for (const ParseCase& c : kCases) ExpectParsed(c);
}

// Names that made CFITSIO's parsers or its section copy overflow a buffer,
// bytes as found.
TEST(FitsFileNameParseTest, FoundNamesAreRefused) {
  const std::string column = FoundName("column-name.txt");
  const std::string section = FoundName("image-section.txt");
  const std::string long_parts = FoundName("long-parts.txt");
  ASSERT_EQ(column.size(), 207u);
  ASSERT_EQ(section.size(), 30u);
  ASSERT_EQ(long_parts.size(), 1027u);
  // ';' and 196 bytes of column name after it.
  ExpectParsed({column, kRefused});
  // An empty range with a step of 20 digits.
  ExpectParsed({section, kRefused});
  // 1,027 bytes, and a filter in the first bracket.
  ExpectParsed({long_parts, kRefused});
  // Its first 1,024 bytes are still no name of the grammar.
  ExpectParsed({long_parts.substr(0, 1024), kRefused});
}

// The limits, at their edges: the longest accepted, the shortest refused.
TEST(FitsFileNameParseTest, LimitsAtTheirEdges) {
  const std::string root_1019 = Repeat('r', 1019);
  const std::string name_70 = "S" + Repeat('x', 69);
  const ParseCase kCases[] = {
      // The root: 1,019 bytes.
      {root_1019, Disk(root_1019)},
      {root_1019 + "r", kRefused},
      // The url type counts in the name's 1,024 bytes.
      {"file://" + Repeat('r', 1017), Disk(Repeat('r', 1017))},
      {"file://" + Repeat('r', 1018), kRefused},
      {root_1019 + "[1]", Disk(root_1019, "[1]")},
      // The name: 1,024 bytes after leading blanks.
      {root_1019 + "[1:5]", Disk(root_1019, "[1:5]")},
      {"   " + root_1019 + "[1:5]", Disk(root_1019, "[1:5]")},
      {root_1019 + "[1:50]", kRefused},
      {root_1019 + "[1]" + Repeat(' ', 2), Disk(root_1019, "[1]")},
      {root_1019 + "[1]" + Repeat(' ', 3), kRefused},
      {Repeat('a', FLEN_FILENAME), kRefused},
      // The tail: 978 bytes.
      {"a.fit[1:5" + Repeat(' ', 973) + "]",
       Disk("a.fit", "[1:5" + Repeat(' ', 973) + "]")},
      {"a.fit[1:5" + Repeat(' ', 974) + "]", kRefused},
      {"-[1:5" + Repeat(' ', 973) + "]",
       StandardInput("[1:5" + Repeat(' ', 973) + "]")},
      {"-[1:5" + Repeat(' ', 974) + "]", kRefused},
      // An HDU name: 70 bytes, blanks after it counted.
      {"a.fit[" + name_70 + "]", Disk("a.fit", "[" + name_70 + "]")},
      {"a.fit[" + name_70 + "x]", kRefused},
      {"a.fit[ " + name_70 + ",2]", Disk("a.fit", "[ " + name_70 + ",2]")},
      {"a.fit[" + name_70 + " ,2]", kRefused},
      {"a.fit[" + name_70 + " ]", kRefused},
      // An HDU number: 5 digits; EXTVER: 9 digits; type: 8 letters.
      {"a.fit[00001]", Disk("a.fit", "[00001]")},
      {"a.fit[000001]", kRefused},
      {"a.fit[100000]", kRefused},
      {"a.fit[S,123456789]", Disk("a.fit", "[S,123456789]")},
      {"a.fit[S,1234567890]", kRefused},
      {"a.fit[S,1,BINTABLE]", Disk("a.fit", "[S,1,BINTABLE]")},
      {"a.fit[S,1,BINTABLES]", kRefused},
      // Section numbers: 0 to 2147483647 in at most 10 digits, steps from
      // 1; at most 4 ranges.
      {"a.fit[0:2147483647]", Disk("a.fit", "[0:2147483647]")},
      {"a.fit[0:2147483648]", kRefused},
      {"a.fit[2147483648:1]", kRefused},
      {"a.fit[*:2147483647]", Disk("a.fit", "[*:2147483647]")},
      {"a.fit[*:2147483648]", kRefused},
      {"a.fit[1:9223372036854775807]", kRefused},
      {"a.fit[1:2:9223372036854775807]", kRefused},
      {"a.fit[0000000001:1]", Disk("a.fit", "[0000000001:1]")},
      {"a.fit[00000000001:1]", kRefused},
      {"a.fit[*,*,*,*]", Disk("a.fit", "[*,*,*,*]")},
      {"a.fit[*,*,*,*,*]", kRefused},
  };
  for (const ParseCase& c : kCases) ExpectParsed(c);
}

// "~/" replaced by $HOME: the path CFITSIO opens is 1,019 bytes at most.
TEST(FitsFileNameParseTest, HomeFolderCountsInTheRootLimit) {
  const std::string home = "/" + Repeat('h', 1010);
  const HomeFolder folder(home);
  ExpectParsed({"~/" + Repeat('f', 7), Disk(home + "/" + Repeat('f', 7))});
  ExpectParsed({"~/" + Repeat('f', 8), kRefused});
}

// A folder holding a plain FITS file, files reached only under a
// compressed name, FIFOs under a plain and under a compressed name, and a
// folder.
class FitsFileNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_Dir.path().empty());
    for (const char* name : {"plain.fit", "plain.fit.gz", "only.fit.gz"}) {
      ASSERT_TRUE(WriteBytes(File(name), "x")) << name;
    }
    // "order<k>.fit" exists under suffix k and under every later one.
    for (std::size_t k = 0; k < std::size(kSuffixes); ++k) {
      for (std::size_t j = k; j < std::size(kSuffixes); ++j) {
        const std::string name = OrderName(k) + kSuffixes[j];
        ASSERT_TRUE(WriteBytes(File(name), "x")) << name;
      }
    }
    for (const char* name : {"fifo.fit", "packed.fit.gz"}) {
      ASSERT_EQ(mkfifo(File(name).c_str(), 0600), 0) << name;
    }
    ASSERT_TRUE(std::filesystem::create_directory(File("folder.fit")));
  }

  std::string File(const std::string& name) const { return m_Dir.File(name); }
  static std::string OrderName(std::size_t k) {
    return "order" + std::to_string(k) + ".fit";
  }

  TempDir m_Dir;
};

// The reader refuses such names without opening or writing anything: no
// open waits on a FIFO, no copy appears, and CFITSIO keeps no message.
TEST_F(FitsFileNameTest, ReaderOpensNothingForARefusedName) {
  ASSERT_TRUE(WriteFitsSpectrum(File("good.fit"), std::vector<float>(2000, 1)));
  ASSERT_TRUE(
      WriteFitsSpectrum(File("good.fit.gz"), std::vector<float>(2000, 1)));
  std::filesystem::remove(File("only.fit.gz"));
  ASSERT_TRUE(
      std::filesystem::copy_file(File("good.fit.gz"), File("only.fit.gz")));
  const std::vector<std::string> names = {
      File("fifo.fit[0]"),
      File("packed.fit"),
      File("good.fit") + "(" + File("copy.fit") + ")",
      File("good.fit.gz") + "(!" + File("copy.fit") + ")",
      File("only.fit") + "(" + File("copy.fit") + ")",
  };
  for (const std::string& name : names) {
    FifoWatchdog fifo_watch(File("fifo.fit"));
    FifoWatchdog packed_watch(File("packed.fit.gz"));
    Spectrum spectrum;
    spectrum.Clear();
    EXPECT_FALSE(spectrum.LoadFromFITS(name)) << name;
    EXPECT_FALSE(fifo_watch.Finish()) << name << ": an open waited";
    EXPECT_FALSE(packed_watch.Finish()) << name << ": an open waited";
    EXPECT_FALSE(std::filesystem::exists(File("copy.fit"))) << name;
    char message[FLEN_ERRMSG];
    EXPECT_EQ(fits_read_errmsg(message), 0) << name << ": " << message;
  }
  // The same files under names that only read them load.
  for (const std::string& name :
       {File("good.fit[0]"), File("good.fit.gz"), File("only.fit"),
        "compress://" + File("good.fit.gz")}) {
    Spectrum spectrum;
    spectrum.Clear();
    EXPECT_TRUE(spectrum.LoadFromFITS(name)) << name;
  }
}

}  // namespace
