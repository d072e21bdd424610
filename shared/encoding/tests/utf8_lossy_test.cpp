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

}  // namespace
}  // namespace korvane::encoding
