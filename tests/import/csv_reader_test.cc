#include "import/csv_reader.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/import/temp_dir.h"

namespace {

constexpr std::uint64_t kFirstGeneratedId = std::uint64_t{1} << 22;

// `count` sample words "1", "2", ... "8", "1", ... one per line.
std::string SampleLines(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += std::to_string(i % 8 + 1) + "\n";
  return text;
}

// A record whose every field differs from its cleared value.
Spectrum Scribbled() {
  Spectrum spectrum;
  for (float& bin : spectrum.m_Values) bin = 9.0f;
  spectrum.m_Min = 9.0f;
  spectrum.m_Max = 9.0f;
  spectrum.m_Index = 9;
  spectrum.m_SamplesRead = 9;
  spectrum.m_Id = 9;
  spectrum.m_Type = 9;
  spectrum.m_Z = 9.0;
  spectrum.m_Flux = 9.0f;
  spectrum.m_BadPixelFlag = 9;
  return spectrum;
}

class CsvReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_Dir.path().empty()); }

  // Writes `content` to a file `name` in the temporary directory and loads
  // it into `spectrum`.
  bool Load(const std::string& content, Spectrum& spectrum,
            const std::string& name = "spectrum.csv") {
    const std::string path = m_Dir.File(name);
    EXPECT_TRUE(WriteBytes(path, content));
    return spectrum.LoadFromCSV(path);
  }

  TempDir m_Dir;
};

TEST_F(CsvReaderTest, HeaderFields) {
  const std::uint64_t kPacked =
      75094095638298624u;  // plate 266, MJD 51630, fiber 637
  const std::uint64_t kGenerated = kFirstGeneratedId;
  struct Case {
    const char* header;
    std::uint64_t id;
    std::int32_t type;
    double z;
  };
  const Case kCases[] = {
      {"0 51630 266 637 2 0.12", kPacked, 2, 0.12},
      {"123 51630 266 637 4 0.5", 123, 4, 0.5},
      {"+123 51630 266 637 +4 +0.5", 123, 4, 0.5},
      {"\t 123\t51630  266\v637\f4\r0.5", 123, 4, 0.5},
      {"123 1 2 3 4 0.5 999 abc", 123, 4, 0.5},
      {"0 51630 266 0 2 0.12",
       (std::uint64_t{266} << 48) | (std::uint64_t{51630} << 32), 2, 0.12},
      {"-5 51630 266 637 2 0.12", kPacked, 2, 0.12},
      {"0 51630 70000 637 2 0.12",
       (std::uint64_t{4464} << 48) | (std::uint64_t{51630} << 32) |
           (std::uint64_t{637} << 22),
       2, 0.12},
      {"0 0 266 637 2 0.12", kGenerated, 2, 0.12},
      {"0 51630 0 637 2 0.12", kGenerated, 2, 0.12},
      {"0 51630 266 -1 2 0.12", kGenerated, 2, 0.12},
      {"0 51630 266", kGenerated, 1, 0.0},
      {"9223372036854775807 1 1 1 5 1", 9223372036854775807u, 5, 1.0},
      {"9223372036854775808 51630 266 637 2 0.12", kGenerated, 1, 0.0},
      {"0 3000000000 266 637 2 0.12", kGenerated, 1, 0.0},
      {"123,51630,266,637,2,0.12", 123, 1, 0.0},
      {"id mjd plate fiber class z", kGenerated, 1, 0.0},
      {"\xEF\xBB\xBF"
       "123 51630 266 637 2 0.12",
       kGenerated, 1, 0.0},
      {"1.5 2.5", 1, 1, 0.0},
      {"0x12 51630 266 637 2 0.12", kGenerated, 1, 0.0},
      {"12e3 51630 266 637 2 0.12", 12, 1, 0.0},
      {"", kGenerated, 1, 0.0},
      {"123 1 1 1 0 1", 123, 1, 1.0},
      {"123 1 1 1 -3 1", 123, 1, 1.0},
      {"123 1 1 1 1 1", 123, 1, 1.0},
      {"123 1 1 1 3 1", 123, 3, 1.0},
      {"123 1 1 1 64 1", 123, 64, 1.0},
      {"123 1 1 1 64", 123, 64, 0.0},
      {"123 1 1 1 64 -100000", 123, 64, 0.0},
      {"123 1 1 1 64 -99999.5", 123, 64, -99999.5},
      {"123 1 1 1 64 -5", 123, 64, -5.0},
      {"123 1 1 1 64 2.5e-1x", 123, 64, 0.25},
      {"123 1 1 1 64 inf", 123, 64, 0.0},
      {"123 1 1 1 64 nan", 123, 64, 0.0},
      {"123 1 1 1 64 1e400", 123, 64, 0.0},
  };
  for (const Case& c : kCases) {
    GeneratedIdCounter = 1;
    Spectrum spectrum;
    EXPECT_TRUE(Load(std::string(c.header) + "\n" + SampleLines(8), spectrum))
        << c.header;
    EXPECT_EQ(spectrum.m_Id, c.id) << c.header;
    EXPECT_EQ(spectrum.m_Type, c.type) << c.header;
    EXPECT_EQ(spectrum.m_Z, c.z) << c.header;
    EXPECT_EQ(GeneratedIdCounter, c.id == kGenerated ? 2u : 1u) << c.header;
  }
}

// The counter goes on across loads, also through a load that fails.
TEST_F(CsvReaderTest, GeneratedIdentifiers) {
  GeneratedIdCounter = 1;
  Spectrum first;
  Spectrum failed;
  Spectrum second;
  EXPECT_TRUE(Load("x\n" + SampleLines(8), first));
  EXPECT_FALSE(Load("x\n" + SampleLines(7), failed));
  EXPECT_TRUE(Load("x\n" + SampleLines(8), second));
  EXPECT_EQ(first.m_Id, 4194304u);
  EXPECT_EQ(failed.m_Id, 8388608u);
  EXPECT_EQ(second.m_Id, 12582912u);

  const struct {
    std::uint64_t counter;
    std::uint64_t id;
  } kCases[] = {
      {639, 639u << 22},
      {640, 281474976710656u},                     // plate 1, fiber 0
      {641, 281474976710656u + (1u << 22)},        // plate 1, fiber 1
      {640u * 65536u, 0},                          // plate 65536 wraps to 0
      {std::numeric_limits<std::uint64_t>::max(),  // c / 640 wraps in 32 bits
       0x666600003FC00000u},
  };
  // An empty header line, then the samples. Appended rather than written
  // "\n" + SampleLines(8): GCC 12 warns falsely (-Wrestrict) inside that
  // operator+ in optimised builds.
  std::string text = "\n";
  text += SampleLines(8);
  for (const auto& c : kCases) {
    GeneratedIdCounter = c.counter;
    Spectrum spectrum;
    EXPECT_TRUE(Load(text, spectrum)) << c.counter;
    EXPECT_EQ(spectrum.m_Id, c.id) << c.counter;
    EXPECT_EQ(GeneratedIdCounter, c.counter + 1) << c.counter;
  }
}

// Sample words, each read alone: a word that starts with no number, or
// whose number does not fit a float, repeats the sample before it.
TEST_F(CsvReaderTest, SampleWords) {
  struct Case {
    const char* words;  // the first eight samples' words
    float bin0;         // their three levels of pair means
  };
  const Case kCases[] = {
      {"1 2 3 4 5 6 7 8", 4.5f},
      {"2.5 abc 3.0 4 4 4 4 4", 3.5f},                // 2.5 2.5 3 4 4 4 4 4
      {"abc 2 2 2 2 2 2 2", 1.75f},                   // 0 2 2 2 2 2 2 2
      {"5 nan inf -inf infinity NaN INF 6", 5.125f},  // 5 ... 5 6
      {"1.5,2.5 2 3 4 5 6 7 8", 4.5625f},             // 1.5 2 3 4 5 6 7 8
      {"1 1e39 -1e39 2 1e38 -1e38 0 0", 0.625f},      // 1 1 1 2 1e38 -1e38 0 0
      {"+2 -2 0x12 .5 -.5 5. 1e3 25E-1",
       125.9375f},                   // 2 -2 0 .5 -.5 5 1000 2.5
      {"3 1e + - . e5 8 8", 4.25f},  // 3 3 3 3 3 3 8 8
      {"1\t2\v3\f4\r5\n\n6  7\n8", 4.5f},
  };
  for (const Case& c : kCases) {
    Spectrum spectrum;
    // 480 more words of 0 take the count to 488 so that 61 bins are filled:
    // bin 0 is the mean of the eight samples above.
    std::string text = std::string("123\n") + c.words + "\n";
    for (int i = 0; i < 480; ++i) text += "0 ";
    ASSERT_TRUE(Load(text, spectrum)) << c.words;
    EXPECT_EQ(spectrum.m_Values[0], c.bin0) << c.words;
    EXPECT_EQ(spectrum.m_Values[1], 0.0f) << c.words;
    EXPECT_EQ(spectrum.m_SamplesRead, 61) << c.words;
  }
}

// The number of sample words decides the filled bins and the result.
TEST_F(CsvReaderTest, SampleCounts) {
  struct Case {
    std::size_t words;
    bool ok;
    std::int16_t samples_read;
    std::size_t filled_bins;  // bins holding the mean of "1" to "8", 4.5
  };
  const Case kCases[] = {
      {0, false, 0, 0},       {7, false, 0, 0},       {8, true, 1, 0},
      {486, true, 60, 0},     {487, true, 60, 60},    {1952, true, 244, 244},
      {3900, true, 487, 487}, {4000, true, 487, 487},
  };
  for (const Case& c : kCases) {
    Spectrum spectrum;
    EXPECT_EQ(Load("123 1 1 1 2 0.5\n" + SampleLines(c.words), spectrum), c.ok)
        << c.words;
    EXPECT_EQ(spectrum.m_SamplesRead, c.samples_read) << c.words;
    for (std::size_t k = 0; k < Spectrum::kNumBins; ++k) {
      ASSERT_EQ(spectrum.m_Values[k], k < c.filled_bins ? 4.5f : 0.0f)
          << c.words << " bin " << k;
    }
    EXPECT_EQ(spectrum.m_Min, c.filled_bins == 487 ? 4.5f : 0.0f) << c.words;
    EXPECT_EQ(spectrum.m_Max, c.filled_bins > 0 ? 4.5f : 0.0f) << c.words;
    EXPECT_EQ(spectrum.m_Id, 123u) << c.words;
    EXPECT_EQ(spectrum.m_Type, 2) << c.words;
    EXPECT_EQ(spectrum.m_Z, 0.5) << c.words;
  }
}

// A load clears the record first: what the reader does not set comes from
// clearing, also when the load fails on the samples.
TEST_F(CsvReaderTest, RecordAfterLoadStartsCleared) {
  for (std::size_t words : {std::size_t{3900}, std::size_t{3}}) {
    Spectrum spectrum = Scribbled();
    EXPECT_EQ(Load("123 1 1 1 2 0.5\n" + SampleLines(words), spectrum),
              words == 3900);
    EXPECT_EQ(spectrum.m_Index, -1) << words;
    EXPECT_EQ(spectrum.m_Flux, 0.0f) << words;
    EXPECT_EQ(spectrum.m_BadPixelFlag, 0) << words;
    EXPECT_EQ(spectrum.m_Id, 123u) << words;
  }
}

TEST_F(CsvReaderTest, TooLargeBinFails) {
  Spectrum spectrum;
  std::string text = "123\n1e13\n" + SampleLines(3899);
  EXPECT_FALSE(Load(text, spectrum));
  EXPECT_EQ(spectrum.m_SamplesRead, 487);
  EXPECT_GT(spectrum.m_Values[0], 1e12f);
}

// Words 3900 on, and everything after a NUL byte, are not read: 1e13 there
// would make the load fail.
TEST_F(CsvReaderTest, IgnoredTails) {
  Spectrum after_limit;
  EXPECT_TRUE(Load("123\n" + SampleLines(3900) + "1e13 1e13\n", after_limit));
  EXPECT_EQ(after_limit.m_SamplesRead, 487);

  Spectrum after_nul;
  EXPECT_TRUE(Load("123\n" + SampleLines(487) + std::string(1, '\0') +
                       " 1e13\n" + SampleLines(3000),
                   after_nul));
  EXPECT_EQ(after_nul.m_SamplesRead, 60);

  // A NUL in the header line ends the text there: no samples at all.
  Spectrum nul_in_header;
  EXPECT_FALSE(Load(std::string("123\0 4 5 6 7 8\n", 15) + SampleLines(8),
                    nul_in_header));
  EXPECT_EQ(nul_in_header.m_Id, 123u);
  EXPECT_EQ(nul_in_header.m_Type, 1);
}

TEST_F(CsvReaderTest, CrLfLineEnds) {
  std::string text = "123 51630 266 637 4 0.5\r\n";
  for (std::size_t i = 0; i < 3900; ++i)
    text += std::to_string(i % 8 + 1) + "\r\n";
  Spectrum spectrum;
  EXPECT_TRUE(Load(text, spectrum));
  EXPECT_EQ(spectrum.m_Id, 123u);
  EXPECT_EQ(spectrum.m_Type, 4);
  EXPECT_EQ(spectrum.m_Z, 0.5);
  EXPECT_EQ(spectrum.m_SamplesRead, 487);
  EXPECT_EQ(spectrum.m_Values[486], 4.5f);
}

// The file is chosen by its extension alone; a refused name leaves the
// record untouched, a missing .csv file leaves it cleared.
TEST_F(CsvReaderTest, Extension) {
  ASSERT_TRUE(std::filesystem::create_directory(m_Dir.File("data.csv")));
  const std::string content = "123\n" + SampleLines(8);
  struct Case {
    const char* name;
    bool read;
  };
  const Case kCases[] = {{"a.csv", true},   {"b.CSV", true},
                         {"c.Csv", true},   {"d.csv.txt", false},
                         {"e.csvx", false}, {"f.cs", false},
                         {"csv", false},    {"data.csv/spectrum", false}};
  for (const Case& c : kCases) {
    Spectrum spectrum = Scribbled();
    EXPECT_EQ(Load(content, spectrum, c.name), c.read) << c.name;
    EXPECT_EQ(spectrum.m_Id, c.read ? 123u : 9u) << c.name;
    EXPECT_EQ(spectrum.m_Index, c.read ? -1 : 9) << c.name;
  }

  Spectrum missing = Scribbled();
  EXPECT_FALSE(missing.LoadFromCSV(m_Dir.File("missing.csv")));
  EXPECT_EQ(missing.m_Id, 0u);
  EXPECT_EQ(missing.m_Type, 0);
  EXPECT_EQ(missing.m_Index, -1);
  EXPECT_EQ(missing.m_Values[0], 0.0f);
}

// The in-memory entry reads the same format.
TEST(LoadSpectrumFromTextTest, ReadsTextInMemory) {
  Spectrum spectrum;
  EXPECT_TRUE(
      LoadSpectrumFromText(spectrum, "7 1 1 1 3 0.25\n1 2 3 4 5 6 7 8"));
  EXPECT_EQ(spectrum.m_Id, 7u);
  EXPECT_EQ(spectrum.m_Type, 3);
  EXPECT_EQ(spectrum.m_Z, 0.25);
  EXPECT_EQ(spectrum.m_SamplesRead, 1);

  // Without a line end the whole text is the header.
  Spectrum header_only;
  EXPECT_FALSE(
      LoadSpectrumFromText(header_only, "7 1 1 1 3 0.25 1 2 3 4 5 6 7 8"));
  EXPECT_EQ(header_only.m_SamplesRead, 0);
}

}  // namespace
