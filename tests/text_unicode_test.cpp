// Tests of UTF-8 decoding, the Unicode tables and the helpers built on them.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/unicode.h"

namespace sizemole::text {
namespace {

TEST(DecodeUtf8, ValidSequences) {
  struct Case {
    std::string in;
    char32_t cp;
    int width;
  } cases[] = {
      {"A", U'A', 1},
      {std::string("\0", 1), 0, 1},
      {"\x7f", 0x7F, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xc3\xa4", 0xE4, 2},
      {"\xdf\xbf", 0x7FF, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xed\x9f\xbf", 0xD7FF, 3},
      {"\xee\x80\x80", 0xE000, 3},
      {"\xef\xbf\xbd", 0xFFFD, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
  };
  for (const Case& c : cases) {
    Decoded d = decodeUtf8(c.in + "x", 0);
    EXPECT_TRUE(d.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(d.cp, c.cp) << testing::PrintToString(c.in);
    EXPECT_EQ(d.width, c.width) << testing::PrintToString(c.in);
  }
}

TEST(DecodeUtf8, InvalidSequencesDecodeAsOneByte) {
  const char* cases[] = {
      "\x80",              // continuation byte without a lead
      "\xbf",              //
      "\xc0\x80",          // overlong forms
      "\xc1\xbf",          //
      "\xe0\x9f\xbf",      //
      "\xf0\x8f\xbf\xbf",  //
      "\xed\xa0\x80",      // surrogates
      "\xed\xbf\xbf",      //
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf5\x80\x80\x80",  //
      "\xff",              //
      "\xc3",              // truncated at the end of the text
      "\xe2\x82",          //
      "\xf0\x9f\x98",      //
      "\xc3x",             // a lead byte followed by a non-continuation
      "\xe2\x82x",         //
  };
  for (const char* in : cases) {
    Decoded d = decodeUtf8(in, 0);
    EXPECT_FALSE(d.valid) << testing::PrintToString(in);
    EXPECT_EQ(d.cp, 0xFFFDu) << testing::PrintToString(in);
    EXPECT_EQ(d.width, 1) << testing::PrintToString(in);
  }
}

TEST(DecodeUtf8, DecodesAtAnOffset) {
  std::string s = "a\xc3\xa4\xe2\x82";
  EXPECT_EQ(decodeUtf8(s, 1).cp, 0xE4u);
  EXPECT_FALSE(decodeUtf8(s, 3).valid);
  EXPECT_FALSE(decodeUtf8(s, 4).valid);
  EXPECT_EQ(decodeUtf8(s, 5).width, 0);
}

TEST(AppendUtf8, RoundTripsEveryScalarValue) {
  std::string buf;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp == 0xD800) cp = 0xE000;
    buf.clear();
    appendUtf8(buf, cp);
    Decoded d = decodeUtf8(buf, 0);
    ASSERT_TRUE(d.valid) << std::hex << uint32_t(cp);
    ASSERT_EQ(d.cp, cp);
    ASSERT_EQ(size_t(d.width), buf.size()) << std::hex << uint32_t(cp);
  }
}

TEST(AppendUtf8, WritesReplacementForNonScalarValues) {
  for (char32_t cp : {char32_t(0xD800), char32_t(0xDFFF), char32_t(0x110000)}) {
    std::string out = "x";
    appendUtf8(out, cp);
    EXPECT_EQ(out, "x\xef\xbf\xbd");
  }
}

TEST(UnicodeTables, KnownCharacters) {
  EXPECT_EQ(simpleLower(U'A'), U'a');
  EXPECT_EQ(simpleLower(U'z'), U'z');
  EXPECT_EQ(simpleLower(U'@'), U'@');
  EXPECT_EQ(simpleLower(U'['), U'[');
  EXPECT_EQ(simpleLower(0xC4), 0xE4u);      // Ä
  EXPECT_EQ(simpleLower(0xD7), 0xD7u);      // × lies inside the Latin-1 capitals
  EXPECT_EQ(simpleLower(0x100), 0x101u);    // alternating pairs
  EXPECT_EQ(simpleLower(0x101), 0x101u);    //
  EXPECT_EQ(simpleLower(0x130), U'i');      // İ
  EXPECT_EQ(simpleLower(0x178), 0xFFu);     // Ÿ
  EXPECT_EQ(simpleLower(0x1C5), 0x1C6u);    // title case ǅ
  EXPECT_EQ(simpleLower(0x3A3), 0x3C3u);    // Σ
  EXPECT_EQ(simpleLower(0x1E9E), 0xDFu);    // ẞ
  EXPECT_EQ(simpleLower(0x212A), U'k');     // Kelvin sign
  EXPECT_EQ(simpleLower(0x2126), 0x3C9u);   // Ohm sign
  EXPECT_EQ(simpleLower(0xFF21), 0xFF41u);  // fullwidth A
  EXPECT_EQ(simpleLower(0x10400), 0x10428u);
  EXPECT_EQ(simpleLower(0x1E921), 0x1E943u);
  EXPECT_EQ(simpleLower(0xDF), 0xDFu);  // ß has no simple upper or lower pair
  EXPECT_EQ(simpleLower(0x10FFFF), 0x10FFFFu);

  for (char32_t cp : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                      0x205F, 0x3000})
    EXPECT_TRUE(isSpace(cp)) << std::hex << uint32_t(cp);
  for (char32_t cp : {0x08, 0x0E, 0x1F, 0x41, 0x180E, 0x200B, 0x2060, 0xFEFF})
    EXPECT_FALSE(isSpace(cp)) << std::hex << uint32_t(cp);

  for (char32_t cp :
       {0x20, 0x21, 0x7E, 0xA1, 0xE4, 0x301, 0x4E00, 0x9FFF, 0xFFFD, 0x1F600, 0x20000, 0x31350})
    EXPECT_TRUE(isPrint(cp)) << std::hex << uint32_t(cp);
  for (char32_t cp : {0x00, 0x1F, 0x7F, 0x85, 0xA0, 0xAD, 0x378, 0x2028, 0x3000, 0xD800, 0xE000,
                      0xFFFF, 0xE0001, 0x10FFFF})
    EXPECT_FALSE(isPrint(cp)) << std::hex << uint32_t(cp);
}

// Reads the Unicode data files independently of the generator and compares
// every code point, so a fault in the table compression cannot hide.
TEST(UnicodeTables, MatchUnicodeDataFiles) {
  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  std::ifstream props("/usr/share/unicode/PropList.txt");
  if (!data || !props) GTEST_SKIP() << "the unicode-data files are not installed";

  std::vector<char> printable(0x110000, 0);
  std::unordered_map<char32_t, char32_t> lower;
  std::string line;
  char32_t rangeFirst = 0;
  while (std::getline(data, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string field; std::getline(ss, field, ';');) f.push_back(field);
    if (f.size() < 3) continue;
    const auto cp = char32_t(std::stoul(f[0], nullptr, 16));
    const bool print = std::string("LMNPS").find(f[2][0]) != std::string::npos;
    if (f[1].find(", First>") != std::string::npos) {
      rangeFirst = cp;
      continue;
    }
    const char32_t from = f[1].find(", Last>") != std::string::npos ? rangeFirst : cp;
    for (char32_t c = from; c <= cp; ++c) printable[c] = print;
    if (f.size() > 13 && !f[13].empty()) lower[cp] = char32_t(std::stoul(f[13], nullptr, 16));
  }
  printable[0x20] = 1;

  std::set<char32_t> spaces;
  while (std::getline(props, line)) {
    if (line.find("; White_Space") == std::string::npos || line[0] == '#') continue;
    const auto lo = char32_t(std::stoul(line, nullptr, 16));
    const size_t dots = line.find("..");
    const char32_t hi =
        dots < line.find(';') ? char32_t(std::stoul(line.substr(dots + 2), nullptr, 16)) : lo;
    for (char32_t c = lo; c <= hi; ++c) spaces.insert(c);
  }
  ASSERT_GT(lower.size(), 1000u);
  ASSERT_GT(spaces.size(), 20u);

  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    auto it = lower.find(cp);
    ASSERT_EQ(simpleLower(cp), it == lower.end() ? cp : it->second) << std::hex << uint32_t(cp);
    ASSERT_EQ(isSpace(cp), spaces.count(cp) == 1) << std::hex << uint32_t(cp);
    ASSERT_EQ(isPrint(cp), printable[cp] == 1) << std::hex << uint32_t(cp);
  }
}

TEST(ToLower, MapsByTheSimpleMapping) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"Hello, World! [@`{]", "hello, world! [@`{]"},
      {"\xc3\x84PFEL \xc3\x96L", "\xc3\xa4pfel \xc3\xb6l"},      // ÄPFEL ÖL
      {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x83"},  // ΣΑΣ: no final-sigma rule
      {"\xc4\xb0x", "ix"},                                       // İ shrinks from two bytes to one
      {"\xc8\xba", "\xe2\xb1\xa5"},                              // Ⱥ grows from two bytes to three
      {"\xe2\x84\xaa", "k"},                                     // Kelvin sign
      {"STRASSE \xe1\xba\x9e", "strasse \xc3\x9f"},              // ẞ
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},                  // Deseret
      {"A\xffZ", "a\xffz"},                                      // invalid bytes stay
      {"A\xc3", "a\xc3"},                                        // truncated at the end
      {"\xe2\x82Q", "\xe2\x82q"},                                //
      {"\xed\xa0\x80X", "\xed\xa0\x80x"},                        // an encoded surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(toLower(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(ToLower, IntoReplacesTheOutput) {
  std::string out = "previous contents that are longer";
  toLowerInto("ABC", out);
  EXPECT_EQ(out, "abc");
}

TEST(CompareLower, AgreesWithComparingTheLowerCasedTexts) {
  // Pieces whose lower-cased forms differ in length from the originals (the
  // Kelvin sign, capital I with dot, capital sharp s), invalid bytes, and
  // pieces that lower-case onto ASCII or onto each other.
  const std::vector<std::string> pieces = {"a",
                                           "A",
                                           "b",
                                           "Z",
                                           "/",
                                           ".",
                                           "\xe2\x84\xaa",
                                           "k",
                                           "\xc4\xb0",
                                           "i",
                                           "\xe1\xba\x9e",
                                           "\xc3\x9f",
                                           "\xc3\x84",
                                           "\xc3\xa4",
                                           "\xff",
                                           "\xc3",
                                           "\xe2\x82",
                                           "\x7f",
                                           ""};
  std::mt19937 rng(7);
  auto make = [&] {
    std::string s;
    for (int n = static_cast<int>(rng() % 5); n > 0; --n) s += pieces[rng() % pieces.size()];
    return s;
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (int i = 0; i < 20000; ++i) {
    // Unrelated texts, one that extends the other, two with a common start.
    const std::string common = i % 3 == 2 ? make() + make() : "";
    const std::string a = common + make(), b = i % 3 == 1 ? a + make() : common + make();
    EXPECT_EQ(sign(compareLower(a, b)), sign(toLower(a).compare(toLower(b))))
        << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
  }
  EXPECT_EQ(compareLower("/X/Ab", "/x/aB"), 0);
  EXPECT_LT(compareLower("/x/a", "/x/B"), 0);
  EXPECT_GT(compareLower("\xc3\x84", "\xc3\xa3"), 0);  // U+00C4 lower-cases past U+00E3
}

TEST(TrimSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  *.tmp  ", "*.tmp"},
      {"a b", "a b"},
      {" a b ", "a b"},
      {"\xc2\xa0node_modules\xe3\x80\x80", "node_modules"},        // NBSP, ideographic space
      {"\xe2\x80\xa8x\xc2\x85", "x"},                              // line separator, NEL
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // zero width space stays
      {"x\xa0", "x\xa0"},  // a lone continuation byte is not U+00A0
      {"x \xc2", "x \xc2"},
      {"x \xe3\x80", "x \xe3\x80"},        // truncated ideographic space
      {"x\xc2\xa0\x80", "x\xc2\xa0\x80"},  // NBSP followed by a stray continuation byte
      {"\xa0x", "\xa0x"},
      {"\xff \xff", "\xff \xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace sizemole::text
