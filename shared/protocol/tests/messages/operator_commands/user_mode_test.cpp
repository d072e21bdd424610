#include "messages/operator_commands/user_mode.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

struct ApplyCase {
  std::uint64_t mask;
  std::string words;
  bool operator_flag;
  std::uint64_t expected;
};

TEST(UserMode, AppliesWordsInOrder) {
  const std::vector<ApplyCase> cases = {
      {0, "-KILL +ERROR", true, 0x200},
      {0, "-kill", false, 0},
      {0, "-error", false, 0x2},
      {0, "none", false, kFullModeSet},
      {kFullModeSet, "all", false, 0},
      {0, "NONE", false, kFullModeSet},
      {kFullModeSet, "All", true, 0},
      {0, "none +ANNOUNCE", false, 0x3ff7fff2},
      {0, "-MBANCONN", true, 0x20},
      {0, "-MBAN", true, 0x10},
      {0x2, "- + kill -NOSUCH", true, 0x2},
      {0x2, "", true, 0x2},
      {0, "Q-ERRORQ", false, 0x2},
      {0, "QQ -ERROR", false, 0x2},
      {0x80001, "none", false, 0x80001 | kFullModeSet},
      {0x80001 | kFullModeSet, "all", false, 0x80001},
      {0, "-SFRIEND -samenic", true, 0x28000000},
      {0, "-ERRORS -ERRO", true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_user_mode_changes(c.mask, testing::q(c.words), c.operator_flag), c.expected)
        << c.words;
  }
}

TEST(UserMode, FormatsWhatTheMaskShows) {
  EXPECT_EQ(format_user_mode(kFullModeSet & ~std::uint64_t{0x6}, false), "ERROR ANNOUNCE");
  EXPECT_EQ(format_user_mode(0, false), "ERROR ANNOUNCE");
  const auto all = format_user_mode(0, true);
  EXPECT_TRUE(all.starts_with("ERROR ANNOUNCE MBAN MBANCONN")) << all;
  EXPECT_TRUE(all.ends_with("PING LEECH SAMENIC")) << all;
  EXPECT_EQ(std::count(all.begin(), all.end(), ' '), 26);
  EXPECT_EQ(format_user_mode(kFullModeSet, true), "");
  EXPECT_EQ(format_user_mode(kFullModeSet & ~std::uint64_t{0x200}, true), "KILL");
}

TEST(UserMode, LooksUpSingleBits) {
  const std::vector<std::pair<std::uint64_t, std::optional<std::string_view>>> cases = {
      {0x800000, "BROWSE"},    {0x20000000, "SFRIEND"}, {0x2, "ERROR"},
      {0x8000000, "SAMENIC"},  {0x8, std::nullopt},     {0x80000, std::nullopt},
      {0x6, std::nullopt},     {0, std::nullopt},       {0x1, std::nullopt},
      {0x40000000, std::nullopt}, {std::uint64_t{1} << 63, std::nullopt},
  };
  for (const auto& [value, name] : cases) {
    const auto mode = user_mode_for_bit(value);
    ASSERT_EQ(mode.has_value(), name.has_value()) << std::hex << value;
    if (mode) {
      EXPECT_EQ(mode->name, *name);
      EXPECT_EQ(mode->bit, value);
    }
  }
  std::uint64_t union_of_bits = 0;
  for (const auto& mode : kUserModes) {
    EXPECT_EQ(user_mode_for_bit(mode.bit), mode);
    union_of_bits |= mode.bit;
  }
  EXPECT_EQ(union_of_bits, kFullModeSet);
}

TEST(UserMode, SwitchListMarksEveryVisibleCategory) {
  EXPECT_EQ(format_user_mode_switches(0, false), "+ERROR +ANNOUNCE");
  EXPECT_EQ(format_user_mode_switches(0x4 | 0x4000, false), "+ERROR -ANNOUNCE");
  const std::string moderator = format_user_mode_switches(0x4000, true);
  EXPECT_EQ(std::count(moderator.begin(), moderator.end(), ' '), 26);
  EXPECT_EQ(std::count(moderator.begin(), moderator.end(), '-'), 1);
  EXPECT_NE(moderator.find(" +PORT -WALLOP +CLOAK "), std::string::npos);
  // Table order, not bit order: BROWSE (0x800000) before CHANNEL (0x100000).
  EXPECT_LT(moderator.find("+BROWSE"), moderator.find("+CHANNEL"));
  EXPECT_TRUE(moderator.starts_with("+ERROR +ANNOUNCE +MBAN"));
  EXPECT_TRUE(moderator.ends_with("+LEECH +SAMENIC"));
}

}  // namespace
}  // namespace korvane::protocol
