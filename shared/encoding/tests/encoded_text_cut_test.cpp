#include "encoded_text_cut.hpp"

#include <gtest/gtest.h>

namespace korvane::encoding {
namespace encoded_text_cut_test {

TEST(TruncateEncodedText, CutsOnlyAtCharacterBoundaries) {
  struct Case {
    std::string_view encoded;
    std::size_t limit;
    bool utf8;
    std::string_view kept;
  };
  const Case cases[] = {
      {"", 0, false, ""},
      {"abc", 0, true, ""},
      {"abc", 10, false, "abc"},
      {"abc", 2, false, "ab"},
      // CP932 "a" "あ" "b": the pair is kept whole or left out.
      {"a\x82\xA0" "b", 2, false, "a"},
      {"a\x82\xA0" "b", 3, false, "a\x82\xA0"},
      // "亜亜": the trail byte 0x9F is also a lead byte, so only a walk from the front finds the pair.
      {"\x88\x9F\x88\x9F", 3, false, "\x88\x9F"},
      {"\x88\x9F\x88\x9F", 4, false, "\x88\x9F\x88\x9F"},
      // Half-width katakana is one byte.
      {"\xB1\xB2\xB3", 2, false, "\xB1\xB2"},
      // A lead byte at the very end (no pair in the text) is cut off only when the limit falls there.
      {"ab\x82", 3, false, "ab\x82"},
      // UTF-8 "日本" and an emoji.
      {"\xE6\x97\xA5\xE6\x9C\xAC", 5, true, "\xE6\x97\xA5"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 3, true, "\xE6\x97\xA5"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 2, true, ""},
      {"x\xF0\x9F\x98\x80", 4, true, "x"},
      {"x\xF0\x9F\x98\x80", 5, true, "x\xF0\x9F\x98\x80"},
      // The same bytes read as CP932 and as UTF-8 cut differently.
      {"\xC3\xA9\xC3\xA9", 3, true, "\xC3\xA9"},
      {"\xC3\xA9\xC3\xA9", 3, false, "\xC3\xA9\xC3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_encoded_text(c.encoded, c.limit, c.utf8), c.kept)
        << testing::PrintToString(std::string(c.encoded)) << " limit " << c.limit << " utf8 " << c.utf8;
  }
}

}  // namespace encoded_text_cut_test
}  // namespace korvane::encoding
