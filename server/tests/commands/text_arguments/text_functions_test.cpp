#include "commands/text_arguments/text_functions.hpp"

#include <gtest/gtest.h>

namespace korvane::text_arguments {
namespace {

TEST(TextFunctions, ParseIntOr) {
  struct Case {
    std::optional<std::string_view> text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {std::nullopt, 9}, {"", 9},      {"+", 9},          {"-", 9},           {"12a", 9},
      {"2147483648", 9}, {" 1", 9},    {"-2147483648", INT32_MIN}, {"+7", 7}, {"-0", 0},
      {"2147483647", INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int_or(c.text, 9), c.expected) << c.text.value_or("<none>");
}

TEST(TextFunctions, CutAtCharacterBoundary) {
  struct Case {
    std::string_view bytes;
    std::size_t limit;
    bool utf8;
    std::size_t expected;
  };
  const Case cases[] = {
      {"a\xC3\xA9z", 2, true, 1},       // the limit falls inside a two-byte character
      {"ab\xC3\xA9", 3, true, 2},
      {"ab\xC3\xA9", 10, true, 4},
      {"a\x82\xA0z", 2, false, 1},      // CP932 "あ"
      {"a\x82\xA0z", 3, false, 3},
      {"\xFF\xFE", 1, true, 1},         // undecodable as a whole: the plain byte cut
      {"\xC3\xA9", 1, true, 0},         // no prefix decodes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_at_character_boundary(c.bytes, c.limit, c.utf8), c.expected)
        << testing::PrintToString(std::string(c.bytes)) << " limit " << c.limit;
  }
}

TEST(TextFunctions, TimesAndDurations) {
  EXPECT_EQ(format_unix_timestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_unix_timestamp(253402300799), "9999-12-31T23:59:59Z");
  EXPECT_EQ(format_unix_timestamp(253402300800), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_clock_duration(59), "0:59");
  EXPECT_EQ(format_clock_duration(3600), "1:00:00");
  EXPECT_EQ(format_clock_duration(86400 + 61), "1:01");
  const auto [tick, nonzero] = millisecond_tick();
  EXPECT_NE(nonzero, 0u);
  EXPECT_TRUE(tick == nonzero || tick == 0);
}

TEST(TextFunctions, ArgumentsAndPrefixes) {
  EXPECT_EQ(rest_from_argument("a b c d", 2), "c d");
  EXPECT_EQ(rest_from_argument("a b", 5), "");
  EXPECT_EQ(rest_from_argument("a \xFF", 1), "\xEF\xBF\xBD");
  EXPECT_EQ(decode_all_arguments("one \"two three\"", true), (std::vector<std::string>{"one", "two three"}));
  EXPECT_EQ(decode_all_arguments("ok \x81", false), std::nullopt);
  EXPECT_EQ(text_or_one(std::nullopt), "1");
  EXPECT_EQ(text_or_one("5"), "5");
  EXPECT_TRUE(starts_with_server_prefix("SERVER:hub"));
  EXPECT_TRUE(starts_with_server_prefix("server:"));
  EXPECT_FALSE(starts_with_server_prefix("server"));
  EXPECT_FALSE(starts_with_server_prefix("server:\x80"));
  EXPECT_FALSE(starts_with_server_prefix("servex:a"));
}

TEST(TextFunctions, RedirectFramePrependedOnlyWhenItCanBeBuilt) {
  const auto run = protocol::Bytes::copy_of("RUN");
  const auto frame_of = [](std::string_view payload) {
    std::string frame{static_cast<char>(payload.size()), 0, static_cast<char>(0x35), 0x03};
    return frame + std::string(payload);
  };
  const std::string sjis_host = "\x82\xa0.example";  // "あ.example" in CP932
  struct Case {
    const char* what;
    std::optional<RedirectTarget> target;
    bool utf8;
    std::size_t max_payload;
    std::string expected;
  };
  const Case cases[] = {
      {"no target", std::nullopt, true, 100, "RUN"},
      {"plain host", RedirectTarget{"nap.example", 8888}, true, 100, frame_of("nap.example 8888") + "RUN"},
      {"encoded for a CP932 user", RedirectTarget{"\u3042.example", 7777}, false, 100,
       frame_of(sjis_host + " 7777") + "RUN"},
      {"not encodable", RedirectTarget{"\U0001F600.example", 1}, false, 100, "RUN"},
      {"over the payload limit", RedirectTarget{"nap.example", 8888}, true, 10, "RUN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prepend_redirect_frame(c.target, c.utf8, c.max_payload, run).view(), c.expected) << c.what;
  }
}

TEST(TextFunctions, BanLinesQuoteTheirArguments) {
  struct Case {
    std::string line;
    std::string_view expected;
  };
  const Case cases[] = {
      {timed_ban_line("bob!*", 600, std::nullopt), "bob!* 600"},
      {timed_ban_line("a b", 0, "too much spam"), "\"a b\" 0 too much spam"},
      {timed_ban_line("", 5, ""), "\"\" 5 "},
      {ban_line_with_reason("*!1.2.3.*", 7, "flood"), "*!1.2.3.* 7 flood"},
      {ban_line_with_reason("bob", 18446744073709551615u, "two words"), "bob 18446744073709551615 \"two words\""},
      {ban_line_with_reason("bob", 1, "  "), "bob 1 \"\""},
      {server_ban_line("bob!*", "Op Er", 3, "spam"), "bob!* \"Op Er\" 3 spam 0"},
      {server_ban_line("bob", "op", 0, ""), "bob op 0 \"\" 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
}

}  // namespace
}  // namespace korvane::text_arguments
