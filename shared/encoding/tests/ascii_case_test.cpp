#include "ascii_case.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace korvane::encoding {
namespace {

static_assert(ascii_lower('A') == 'a' && ascii_lower('Z') == 'z' && ascii_lower('@') == '@' && ascii_lower('[') == '[');

// Only ASCII letters fold: the bytes next to them, digits and UTF-8 sequences stand for
// themselves ("\xC3\x89" is a capital E with acute, which stays as it is).
TEST(AsciiCase, LowercaseAndEquality) {
  EXPECT_EQ(ascii_lowercase("Content-TYPE: A@Z[`]{\xC3\x89}09"), "content-type: a@z[`]{\xC3\x89}09");
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"Cookie", "cookie", true}, {"COOKIE", "cOoKiE", true}, {"", "", true},
      {"cookie", "cookies", false}, {"@", "`", false},        {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// The word-at-a-time fold against the byte fold: every byte value in every position of a word
// whose other bytes are capitals, so that a carry or a fold leaking into a neighbour shows.
TEST(AsciiCase, WordFoldMatchesTheByteFold) {
  for (unsigned value = 0; value < 256; ++value) {
    for (unsigned position = 0; position < 8; ++position) {
      unsigned char bytes[8];
      for (unsigned n = 0; n < 8; ++n) bytes[n] = static_cast<unsigned char>('A' + n);
      bytes[position] = static_cast<unsigned char>(value);
      std::uint64_t word = 0;
      for (unsigned n = 0; n < 8; ++n) word |= std::uint64_t{bytes[n]} << (8 * n);
      std::uint64_t expected = 0;
      for (unsigned n = 0; n < 8; ++n) {
        expected |= std::uint64_t{static_cast<unsigned char>(ascii_lower(static_cast<char>(bytes[n])))} << (8 * n);
      }
      EXPECT_EQ(ascii_lower_word(word), expected) << value << " at " << position;
    }
  }
}

// Texts longer than a word compare a word at a time: a difference in any position, one that only
// a fold of a byte that is not a letter would hide ('@' and '`', 0xC1 and 0xE1), is still seen.
TEST(AsciiCase, EqualityOfLongTextsAtEveryPosition) {
  const std::string text = "Key-Name_0123456789AbCdEfGh";
  EXPECT_TRUE(equal_ignoring_ascii_case(text, ascii_lowercase(text)));
  const std::pair<char, char> differences[] = {{'a', 'b'}, {'@', '`'}, {'\xC1', '\xE1'}, {'[', '{'}};
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (const auto& [left, right] : differences) {
      std::string a = text;
      std::string b = ascii_lowercase(text);
      a[at] = left;
      b[at] = right;
      EXPECT_FALSE(equal_ignoring_ascii_case(a, b)) << at << ": " << a << " / " << b;
    }
  }
}

}  // namespace
}  // namespace korvane::encoding
