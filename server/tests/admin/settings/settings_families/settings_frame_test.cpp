// The If-Match readings of the settings frame and of the revision layer: one digit reader, the
// layer's form trimming Unicode white space first.

#include "admin/settings/settings_families/settings_frame.hpp"

#include <gtest/gtest.h>

namespace korvane::admin_settings_families {
namespace {

using admin_http::HeaderFields;

HeaderFields if_match(std::string_view value) {
  HeaderFields headers;
  headers.add("If-Match", std::string(value));
  return headers;
}

TEST(SettingsFrameIfMatch, ReadsQuotedAndPlainRevisionsOnly) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"7", 7},
      {"41", 41},
      {"+41", 41},
      {"0041", 41},
      {"\"41\"", 41},
      {"\"\"7\"\"", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"W/\"41\"", std::nullopt},
      {"*", std::nullopt},
      {"4 1", std::nullopt},
      {"41, 42", std::nullopt},
      {"-7", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
      {"7a", std::nullopt},
      {"", std::nullopt},
      {"\"\"", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"7\x7F", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_if_match_revision(if_match(c.value)), c.expected) << c.value;
  EXPECT_EQ(parse_if_match_revision(HeaderFields{}), std::nullopt);
}

TEST(SettingsFrameIfMatch, TheLayerTrimsUnicodeWhiteSpaceFirst) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"41", 41},
      {" \t41\t ", 41},
      {"\xC2\xA0\"41\"\xE3\x80\x80", 41},  // no-break space, ideographic space
      {"\"4\xC2\xA0"
       "1\"",
       std::nullopt},
      {" W/\"41\" ", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_revision_value(c.value), c.expected) << c.value.value_or("<none>");
  // The frame itself trims nothing but the quotes.
  EXPECT_EQ(parse_if_match_revision(if_match("\xC2\xA0"
                                             "41")),
            std::nullopt);
}

}  // namespace
}  // namespace korvane::admin_settings_families
