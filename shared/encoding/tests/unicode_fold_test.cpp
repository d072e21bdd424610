#include "unicode_fold.hpp"

#include <gtest/gtest.h>

namespace korvane::encoding {
namespace {

TEST(UnicodeFoldTest, LowercaseFullMapsAsciiAndOtherTextAlike) {
  struct Case {
    std::string_view text;
    std::string_view lowered;
  };
  const Case cases[] = {
      {"", ""},
      {"Spam-Bot_09 [X]", "spam-bot_09 [x]"},  // ASCII: only A to Z change
      {"abc", "abc"},
      {"A\xC3\x84" "B", "a\xC3\xA4" "b"},      // "AÄB": mixed text goes through the full mapping
      {"\xC4\xB0Z", "i\xCC\x87z"},             // U+0130 becomes "i" + U+0307
  };
  for (const auto& c : cases) EXPECT_EQ(lowercase_full(c.text), c.lowered) << c.text;
}

}  // namespace
}  // namespace korvane::encoding
