#include "commands/motd/help_line_visibility.hpp"

#include <gtest/gtest.h>

#include "protocol/text/catalog.hpp"

namespace korvane::server_motd {
namespace {

// The visible classes 0..9 as a string of '1' and '0', for one viewer.
std::string visible_classes(const HelpLineViewer& viewer) {
  std::string out;
  for (std::uint8_t visibility = 0; visibility <= 9; ++visibility) {
    out.push_back(help_class_visible(visibility, viewer) ? '1' : '0');
  }
  return out;
}

TEST(HelpClassVisible, FirstMatchingRuleDecides) {
  const struct {
    HelpLineViewer viewer;
    std::string_view classes;  // classes 0 to 9
  } cases[] = {
      // B set
      {{.level = 1, .b = true}, "1000100111"},
      {{.level = 3, .b = true}, "1110101111"},
      {{.level = 5, .a = true, .b = true}, "1111010111"},
      // B clear, level 3 (before the A rule)
      {{.level = 3}, "1110101001"},
      {{.level = 3, .a = true, .c = true}, "1110011011"},
      // B clear, A set
      {{.level = 5, .a = true}, "1111010000"},
      {{.level = 5, .a = true, .c = true}, "1111010010"},
      {{.level = 1, .a = true}, "1000010000"},
      // B clear, A clear, level 4 or more
      {{.level = 4}, "1111100001"},
      {{.level = 5, .c = true}, "1111100011"},
      // B clear, A clear, level 2 or less
      {{.level = 2}, "1100100000"},
      {{.level = 0, .c = true}, "1000100010"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(visible_classes(tc.viewer), tc.classes)
        << "level " << int(tc.viewer.level) << " a " << tc.viewer.a << " b " << tc.viewer.b
        << " c " << tc.viewer.c;
  }
}

TEST(SelectVisibleHelpLine, WalksVisibleRowsAndFillsTheVersion) {
  using protocol_text::Key;
  const protocol_text::HelpRow rows[] = {
      {Key::CHANNEL_HELP_INVITE_ALIAS, 3},  // hidden from level 1
      {Key::INVITE_ALIAS, 0},
      {Key::CONSENT_ACCEPT_PHRASE, 7},  // hidden
      {Key::STATS_TITLE, 4},
  };
  const auto locale = protocol_text::ProtocolLocale::En;
  std::size_t next = 0;
  auto line = select_visible_help_line(rows, next, {.level = 1}, locale);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, protocol_text::lookup_protocol_text(Key::INVITE_ALIAS, locale));
  EXPECT_EQ(next, 2u);
  EXPECT_EQ(select_visible_help_line(rows, next, {.level = 1}, locale),
            "Statistics for {server_name} - KORVANE-SERVER 1.1.6 [2026/10/17]");
  EXPECT_FALSE(select_visible_help_line(rows, next, {.level = 1}, locale).has_value());
  EXPECT_EQ(next, 4u);
}

}  // namespace
}  // namespace korvane::server_motd
