#include "utf8.hpp"

#include <string>

#include <gtest/gtest.h>

namespace korvane::encoding {
namespace {

// ASCII runs are checked a word at a time: a character before, across or after a word boundary,
// and an ill-formed byte placed there, are judged as byte by byte.
TEST(IsValidUtf8, JudgesEveryByteWhateverItsPlaceInAWord) {
  struct Case {
    std::string_view inserted;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"\xC3\xA9", true},              // two bytes
      {"\xE6\x97\xA5", true},          // three bytes
      {"\xF0\x9F\x98\x80", true},      // four bytes
      {"\xFF", false},                 // never a UTF-8 byte
      {"\x80", false},                 // a stray trail byte
      {"\xC0\xAF", false},             // overlong
      {"\xED\xA0\x80", false},         // surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (const std::size_t after : {0u, 1u, 7u, 8u, 9u}) {
        const std::string text = std::string(before, 'a') + std::string(c.inserted) + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << testing::PrintToString(text);
      }
    }
  }
  // A character cut off at the very end, after whole words of ASCII.
  EXPECT_FALSE(is_valid_utf8(std::string(16, 'a') + "\xE6\x97"));
  EXPECT_FALSE(is_valid_utf8(std::string(8, 'a') + "\xF0\x9F\x98"));
}

}  // namespace
}  // namespace korvane::encoding
