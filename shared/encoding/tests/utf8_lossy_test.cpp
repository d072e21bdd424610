#include "utf8_lossy.hpp"

#include <gtest/gtest.h>

namespace korvane::encoding {
namespace {

TEST(DecodeUtf8Lossy, ReplacesEachIllFormedSubpartOnce) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"", ""},
      {"plain /var/lib", "plain /var/lib"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // A cut-off three-byte character is one subpart; the byte after it stands alone.
      {"\xE6\x97" "x", "\xEF\xBF\xBD" "x"},
      // Overlong and surrogate forms are replaced per byte.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"end\xF0\x9F\x98", "end\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(DecodeLeniently, TriesCp932FirstOnlyForNonUtf8Sessions) {
  struct Case {
    std::string_view bytes;
    bool utf8;
    std::string_view text;
  };
  const Case cases[] = {
      {"alice", false, "alice"},
      // "あ" in CP932 reads as that character, but as two bad bytes for a UTF-8 session.
      {"\x82\xA0", false, "\xE3\x81\x82"},
      {"\x82\xA0", true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A cut-off CP932 lead byte falls back to lossy UTF-8.
      {"a\x81", false, "a\xEF\xBF\xBD"},
      {"\xE6\x97\xA5", true, "\xE6\x97\xA5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_leniently(c.bytes, c.utf8), c.text) << testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
}  // namespace korvane::encoding
