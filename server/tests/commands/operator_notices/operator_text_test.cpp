#include <gtest/gtest.h>

#include <list>

#include "commands/operator_notices/operator_text.hpp"

namespace korvane::operator_notices {
namespace {

TEST(OperatorText, PositionOfNickLeavesTheIteratorAfterTheMatch) {
  const std::list<std::string> names{"alice", "Bob", "carol", "BOB"};
  auto it = names.begin();
  const auto first = position_of_nick(it, names.end(), "bob");
  ASSERT_TRUE(first);
  EXPECT_EQ(**first, "Bob");
  EXPECT_EQ(*it, "carol");
  const auto second = position_of_nick(it, names.end(), "bob");
  ASSERT_TRUE(second);
  EXPECT_EQ(**second, "BOB");
  EXPECT_FALSE(position_of_nick(it, names.end(), "bob"));
}

TEST(OperatorText, OptionalTexts) {
  EXPECT_EQ(non_empty_text(std::nullopt), std::nullopt);
  EXPECT_EQ(non_empty_text(""), std::nullopt);
  EXPECT_EQ(non_empty_text(" "), " ");
  EXPECT_EQ(format_optional_expiry(std::nullopt), std::nullopt);
  // A far-future expiry is shown at the end of year 9999, never as an early date.
  const auto far = format_optional_expiry(std::int64_t{1} << 60);
  ASSERT_TRUE(far);
  EXPECT_EQ(*far, "9999-12-31 23:59:59");
  EXPECT_EQ(encode_optional_error_reply(std::nullopt, 512), std::nullopt);
  EXPECT_EQ(encode_optional_error_reply("x", 512)->view().substr(4), "x");
  EXPECT_EQ(encode_optional_error_reply("xx", 1), std::nullopt);
}

TEST(OperatorText, HelpLinesSkipWhatTheSessionCannotCarry) {
  const std::vector<std::string> lines{"first", "\xF0\x9F\x98\x80", "last"};
  std::vector<std::string> diagnostics;
  const auto frames = encode_help_lines("#room", lines, false, 512,
                                        [&](std::string_view line) { diagnostics.emplace_back(line); });
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].view().substr(4), "#room Server first");
  EXPECT_EQ(frames[1].view().substr(4), "#room Server last");
  EXPECT_EQ(diagnostics, std::vector<std::string>{"KORVANE_CHANNEL_TEXT_DEGRADED error_id=line-encoding"});
  EXPECT_EQ(encode_help_lines("#room", lines, true, 512).size(), 3u);
}

}  // namespace
}  // namespace korvane::operator_notices
