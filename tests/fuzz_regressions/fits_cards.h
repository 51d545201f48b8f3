// FITS spectrum files written card by card, for headers that CFITSIO's own
// writer would not make (a keyword twice, values of any length and form),
// and the checked-in files that once made the reader fail.
#ifndef TARVEX_TESTS_FUZZ_REGRESSIONS_FITS_CARDS_H_
#define TARVEX_TESTS_FUZZ_REGRESSIONS_FITS_CARDS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace fits_cards {

constexpr std::size_t kCardBytes = 80;
constexpr std::size_t kBlockBytes = 2880;
constexpr long kRowLength = 2000;

// `text` padded with blanks to a whole card. REQUIRES: at most 80 bytes.
inline std::string RawCard(const std::string &text) {
  std::string card = text;
  card.resize(kCardBytes, ' ');
  return card;
}

// "KEYWORD = value": the keyword in 8 columns, then "= " and the value
// right-aligned in 20 columns as CFITSIO writes numbers (a longer value
// stands as it is). REQUIRES: the card fits 80 bytes.
inline std::string Card(const std::string &keyword, const std::string &value) {
  std::string text = keyword;
  text.resize(8, ' ');
  text += "= ";
  if (value.size() < 20) text.append(20 - value.size(), ' ');
  return RawCard(text + value);
}

// The five keywords of a usable spectrum: MJD 51630, PLATEID 266,
// FIBERID 637, Z 0.12 and SPEC_CLN 2.
inline std::vector<std::string> IdentifyingCards() {
  return {Card("MJD", "51630"), Card("PLATEID", "266"), Card("FIBERID", "637"),
          Card("Z", "0.12"), Card("SPEC_CLN", "2")};
}

// A whole FITS file: a primary image of 2000 x 4 floats whose header holds
// SIMPLE, BITPIX, NAXIS, NAXIS1 and NAXIS2, then `cards`, then END. Rows 1
// to 3 hold 1.0, row 4 (the mask) 0. Header and data fill whole blocks.
inline std::string SpectrumFile(const std::vector<std::string> &cards) {
  std::string bytes =
      Card("SIMPLE", "T") + Card("BITPIX", "-32") + Card("NAXIS", "2") +
      Card("NAXIS1", std::to_string(kRowLength)) + Card("NAXIS2", "4");
  for (const std::string &card : cards) bytes += card;
  bytes += RawCard("END");
  bytes.resize((bytes.size() + kBlockBytes - 1) / kBlockBytes * kBlockBytes,
               ' ');
  const std::string one("\x3F\x80\x00\x00", 4);  // 1.0f, big-endian
  for (long i = 0; i < 3 * kRowLength; ++i) bytes += one;
  bytes.append(4 * kRowLength, '\0');
  bytes.resize((bytes.size() + kBlockBytes - 1) / kBlockBytes * kBlockBytes,
               '\0');
  return bytes;
}

// The header of the crash report: the five keywords, four of them again,
// and a second SPEC_CLN whose value (1.000...E+3:, 34 characters) CFITSIO
// fails to convert to an integer.
inline std::vector<std::string> TwiceWithLongSecondSpecCln() {
  std::vector<std::string> cards = IdentifyingCards();
  const std::vector<std::string> again = IdentifyingCards();
  cards.insert(cards.end(), again.begin(), again.begin() + 4);
  cards.push_back(RawCard("SPEC_CLN= 1." + std::string(28, '0') + "E+3:"));
  return cards;
}

// The checked-in files, in tests/data/fits/, found from outside: each held
// the identifying keywords twice and made CFITSIO abort the program.
inline std::string FindingPath(int number) {
  return std::string(TARVEX_TEST_DATA_DIR) + "/fits/duplicated-keywords-" +
         std::to_string(number) + ".fit";
}

}  // namespace fits_cards

#endif  // TARVEX_TESTS_FUZZ_REGRESSIONS_FITS_CARDS_H_
