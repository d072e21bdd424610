#include "commands/motd/command_help_lines.hpp"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "protocol/text/catalog.hpp"
#include "settings/documents/version_banner.hpp"

namespace korvane::server_motd {
namespace {

using protocol_text::Key;
using protocol_text::ProtocolLocale;

bool shows(const std::vector<std::string>& lines, Key key) {
  return std::ranges::find(lines, std::string(protocol_text::lookup_protocol_text(key, ProtocolLocale::En))) !=
         lines.end();
}

TEST(CommandHelpLines, EachLevelSeesItsRowsThenTheClosingLine) {
  struct Case {
    std::uint8_t level;
    std::size_t admin_lines;
    std::size_t server_lines;
  };
  // Lines counted with the closing ".".
  const Case cases[] = {{2, 18, 10}, {3, 28, 13}, {4, 31, 17}, {5, 30, 17}};
  const std::string title = open_nap_settings::format_version_banner() + " help.";
  for (const Case& c : cases) {
    const auto admin = render_admin_help_lines(kAdminHelpRows, ProtocolLocale::En, c.level);
    const auto server = render_admin_help_lines(kServerHelpRows, ProtocolLocale::En, c.level);
    EXPECT_EQ(admin.size(), c.admin_lines) << int(c.level);
    EXPECT_EQ(server.size(), c.server_lines) << int(c.level);
    EXPECT_EQ(admin.back(), ".");
    EXPECT_EQ(server.back(), ".");
    // The title row is for everyone but the console user; the password reset row for it alone.
    EXPECT_EQ(admin.front() == title, c.level != 5) << int(c.level);
    EXPECT_EQ(shows(server, Key::SERVER_HELP_15), c.level == 5) << int(c.level);
    // Rows for level exactly 3 (the class 6 rows).
    EXPECT_EQ(shows(admin, Key::ADMIN_HELP_23), c.level == 3) << int(c.level);
  }
}

}  // namespace
}  // namespace korvane::server_motd
