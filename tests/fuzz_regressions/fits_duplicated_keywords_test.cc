// Found from outside, and by fuzz/fits_reader_fuzzer since: a FITS spectrum
// image whose header holds the identifying keywords twice, the first
// SPEC_CLN short and the second long, made the program abort in CFITSIO's
// integer conversion ("*** buffer overflow detected ***"). The reader looked
// at one card for the length of a value, and CFITSIO, which searches a
// keyword from the card after the last one it read, then converted another.
// Each keyword must be read from its first card, whatever the order and
// repetition of the cards, and no value may crash the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/spectrum.h"
#include "tests/fuzz_regressions/fits_cards.h"
#include "tests/temp_dir.h"

namespace {

using fits_cards::Card;
using fits_cards::IdentifyingCards;
using fits_cards::RawCard;

// The keyword values a load must give.
struct Keys {
  int mjd = 51630;
  int plate = 266;
  int fiber = 637;
  int spec_cln = 2;
  double z = 0.12;
};

std::uint64_t Id(const Keys &keys) {
  return ((((static_cast<std::uint64_t>(keys.plate) & 0xFFFF) << 16) |
           (static_cast<std::uint64_t>(keys.mjd) & 0xFFFF))
          << 32) |
         ((static_cast<std::uint64_t>(keys.fiber) & 0x3FF) << 22);
}

// Writes `bytes` to a fresh file and loads it into a cleared record.
bool LoadBytes(const std::string &bytes, Spectrum &spectrum) {
  TempDir dir;
  const std::string path = dir.File("spectrum.fits");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  spectrum.Clear();
  return spectrum.LoadFromFITS(path);
}

// Checks the fields that the keywords fill.
void ExpectKeys(const Spectrum &spectrum, const Keys &keys) {
  EXPECT_EQ(spectrum.m_Id, Id(keys));
  EXPECT_EQ(static_cast<std::uint32_t>(spectrum.m_Type),
            std::uint32_t{1} << (keys.spec_cln & 31));
  EXPECT_EQ(spectrum.m_Z, keys.z);
}

const char *const kNames[] = {"MJD", "PLATEID", "FIBERID", "Z", "SPEC_CLN"};

// A value that no conversion of CFITSIO takes, 34 characters long: CFITSIO
// 4.2 overflows its message buffer when it fails on it as an integer.
const std::string kLongNonNumber = "1." + std::string(28, '0') + "E+3:";

// The keyword field of a card: the name padded to 8 columns.
std::string KeywordField(const std::string &name) {
  std::string field = name;
  field.resize(8, ' ');
  return field;
}

// The cards of a usable spectrum with `name`'s value replaced by `value`.
std::vector<std::string> CardsWith(const std::string &name,
                                   const std::string &value) {
  std::vector<std::string> cards = IdentifyingCards();
  for (std::string &card : cards) {
    if (card.compare(0, 8, KeywordField(name)) == 0) card = Card(name, value);
  }
  return cards;
}

// The keys of a usable spectrum with `name` set to the number `value`.
Keys KeysWith(const std::string &name, const std::string &value) {
  Keys keys;
  if (name == "Z") {
    keys.z = std::stod(value);
  } else {
    (name == "MJD"       ? keys.mjd
     : name == "PLATEID" ? keys.plate
     : name == "FIBERID" ? keys.fiber
                         : keys.spec_cln) = std::stoi(value);
  }
  return keys;
}

std::vector<std::string> Join(std::vector<std::string> first,
                              const std::vector<std::string> &second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(FitsDuplicatedKeywords, ReportedHeaderLoadsFromTheFirstCards) {
  Spectrum spectrum;
  ASSERT_TRUE(LoadBytes(
      fits_cards::SpectrumFile(fits_cards::TwiceWithLongSecondSpecCln()),
      spectrum));
  ExpectKeys(spectrum, Keys());
  EXPECT_EQ(spectrum.m_SamplesRead, 250);
  EXPECT_EQ(spectrum.m_Values[0], 1.0f);
  EXPECT_EQ(spectrum.m_Values[249], 1.0f);
  EXPECT_EQ(spectrum.m_Values[250], 0.0f);
}

// Whatever the order and repetition of the cards, each keyword takes the
// value of its first card: a usable first card loads whatever follows, a
// first card that cannot be read refuses the file whatever follows.
TEST(FitsDuplicatedKeywords, FirstCardDecides) {
  struct Case {
    std::string name;
    std::vector<std::string> cards;
    bool loads;
    Keys keys;  // when it loads
  };
  std::vector<Case> cases;
  const Keys kDefault;
  // Numbers other than the first cards', each as its keyword's value.
  const char *const kOther[] = {"12345", "4321", "99", "0.5", "5"};
  for (int k = 0; k < 5; ++k) {
    const std::string name = kNames[k];
    const std::vector<std::string> usable = IdentifyingCards();
    cases.push_back({name + " again, long",
                     Join(usable, {Card(name, kLongNonNumber)}), true,
                     kDefault});
    cases.push_back({name + " again, 40 letters",
                     Join(usable, {Card(name, std::string(40, 'k'))}), true,
                     kDefault});
    cases.push_back({name + " again, another number",
                     Join(usable, {Card(name, kOther[k])}), true, kDefault});
    cases.push_back({name + " long, then usable",
                     Join({Card(name, kLongNonNumber)}, usable),
                     false,
                     {}});
    cases.push_back({name + " empty, then usable",
                     Join({RawCard(Card(name, "").substr(0, 10))}, usable),
                     false,
                     {}});
    cases.push_back({name + " another number, then usable",
                     Join({Card(name, kOther[k])}, usable), true,
                     KeysWith(name, kOther[k])});
  }
  {
    std::vector<std::string> reversed = IdentifyingCards();
    std::reverse(reversed.begin(), reversed.end());
    cases.push_back({"the five in reverse order", reversed, true, kDefault});
    std::vector<std::string> long_copies;
    for (const char *name : kNames) {
      long_copies.insert(long_copies.begin(), Card(name, kLongNonNumber));
    }
    cases.push_back({"each again in reverse order, long",
                     Join(reversed, long_copies), true, kDefault});
  }
  {
    Keys keys;
    keys.mjd = 1;
    cases.push_back(
        {"MJD three times: 1, long, 3",
         Join({Card("MJD", "1"), Card("MJD", kLongNonNumber), Card("MJD", "3")},
              IdentifyingCards()),
         true, keys});
  }
  {
    // The copies stand between the first cards and ahead of them.
    Keys keys;
    keys.fiber = 99;
    keys.z = 0.25;
    cases.push_back({"mixed: Z and FIBERID first, copies in between",
                     {Card("Z", "2.5000000000000000000000000000000000D-01"),
                      Card("FIBERID", "99"), Card("SPEC_CLN", "2"),
                      Card("FIBERID", kLongNonNumber), Card("MJD", "51630"),
                      Card("SPEC_CLN", std::string(60, '9')),
                      Card("PLATEID", "266"), Card("Z", kLongNonNumber),
                      Card("MJD", std::string(29, 'x')), Card("PLATEID", "-7")},
                     true,
                     keys});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Spectrum spectrum;
    const bool loads = LoadBytes(fits_cards::SpectrumFile(c.cards), spectrum);
    EXPECT_EQ(loads, c.loads);
    if (loads) ExpectKeys(spectrum, c.keys);
  }
}

// Values of every length a card holds, around the lengths that matter (20,
// beyond which the reader checks a value itself; 29, from which CFITSIO's
// failed integer conversion overflows), of three kinds. As a second card
// they change nothing; as the only card of their keyword they load only
// when they are a number of the keyword's type.
TEST(FitsDuplicatedKeywords, NoValueLengthCrashes) {
  const std::size_t kLengths[] = {1, 7, 9, 10, 20, 21, 28, 29, 30, 31, 40, 70};
  for (const char *name : kNames) {
    const bool real = std::string(name) == "Z";
    for (std::size_t length : kLengths) {
      struct Value {
        const char *kind;
        std::string text;
        bool loads;  // as the only card
      };
      const std::string nines(length, '9');
      std::vector<Value> values = {
          {"letters", std::string(length, 'k'), false},
          // A real number loads as Z; as an int only while it fits.
          {"nines", nines, real || length <= 9},
      };
      if (length >= 7) {
        values.push_back({"real with a colon",
                          "1." + std::string(length - 6, '0') + "E+3:", false});
      }
      for (const Value &v : values) {
        SCOPED_TRACE(std::string(name) + " = " + v.text + " (" + v.kind + ")");
        Spectrum second;
        EXPECT_TRUE(LoadBytes(fits_cards::SpectrumFile(Join(
                                  IdentifyingCards(), {Card(name, v.text)})),
                              second));
        ExpectKeys(second, Keys());

        Spectrum only;
        const bool loads =
            LoadBytes(fits_cards::SpectrumFile(CardsWith(name, v.text)), only);
        EXPECT_EQ(loads, v.loads);
        if (!loads) continue;
        ExpectKeys(only, KeysWith(name, v.text));
      }
    }
  }
}

// The files found from outside end without a crash. Each is refused (the
// first lacks half its data, the second all of it, the third has an empty
// first SPEC_CLN and rows of 6 samples), but the fields that the keywords
// fill before the rows are read show the first cards: the second PLATEID
// of file 2 and 3 is a long number beyond int.
TEST(FitsDuplicatedKeywords, FoundFilesEndWithoutCrash) {
  struct Case {
    int number;
    std::uint64_t id;
    std::int32_t type;
    double z;
  };
  Keys file2;
  file2.plate = 251630;  // read from 251630.000000000000000
  const Case kCases[] = {
      {1, Id(Keys()), 4, 0.12},
      {2, Id(file2), 4, 0.12},
      {3, 0, 0, 0.12},  // SPEC_CLN unreadable: m_Id and m_Type unset
  };
  for (const Case &c : kCases) {
    const std::string path = fits_cards::FindingPath(c.number);
    SCOPED_TRACE(path);
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::string bytes((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
    Spectrum spectrum;
    EXPECT_FALSE(LoadBytes(bytes, spectrum));
    EXPECT_EQ(spectrum.m_Id, c.id);
    EXPECT_EQ(spectrum.m_Type, c.type);
    EXPECT_EQ(spectrum.m_Z, c.z);
  }
}

}  // namespace
