#include "commands/motd/command_help_lines.hpp"

#include "commands/motd/help_line_visibility.hpp"

namespace korvane::server_motd {

using protocol_text::HelpRow;
using protocol_text::Key;

const std::array<HelpRow, 33> kAdminHelpRows{{
    HelpRow{Key::ADMIN_HELP_1, 4},
    HelpRow{Key::ADMIN_HELP_2, 0},
    HelpRow{Key::ADMIN_HELP_3, 2},
    HelpRow{Key::ADMIN_HELP_4, 1},
    HelpRow{Key::ADMIN_HELP_5, 1},
    HelpRow{Key::ADMIN_HELP_6, 2},
    HelpRow{Key::ADMIN_HELP_7, 2},
    HelpRow{Key::ADMIN_HELP_8, 2},
    HelpRow{Key::ADMIN_HELP_9, 1},
    HelpRow{Key::ADMIN_HELP_10, 1},
    HelpRow{Key::ADMIN_HELP_11, 3},
    HelpRow{Key::ADMIN_HELP_12, 2},
    HelpRow{Key::ADMIN_HELP_13, 1},
    HelpRow{Key::ADMIN_HELP_14, 1},
    HelpRow{Key::ADMIN_HELP_15, 1},
    HelpRow{Key::ADMIN_HELP_16, 1},
    HelpRow{Key::ADMIN_HELP_17, 1},
    HelpRow{Key::ADMIN_HELP_18, 3},
    HelpRow{Key::ADMIN_HELP_19, 1},
    HelpRow{Key::ADMIN_HELP_20, 2},
    HelpRow{Key::ADMIN_HELP_21, 3},
    HelpRow{Key::ADMIN_HELP_22, 3},
    HelpRow{Key::ADMIN_HELP_23, 6},
    HelpRow{Key::ADMIN_HELP_24, 3},
    HelpRow{Key::ADMIN_HELP_25, 6},
    HelpRow{Key::ADMIN_HELP_26, 3},
    HelpRow{Key::ADMIN_HELP_27, 6},
    HelpRow{Key::ADMIN_HELP_28, 1},
    HelpRow{Key::ADMIN_HELP_29, 1},
    HelpRow{Key::ADMIN_HELP_30, 2},
    HelpRow{Key::ADMIN_HELP_31, 1},
    HelpRow{Key::ADMIN_HELP_32, 1},
    HelpRow{Key::ADMIN_HELP_33, 1}}};

const std::array<HelpRow, 17> kServerHelpRows{{
    HelpRow{Key::SERVER_HELP_1, 4},
    HelpRow{Key::SERVER_HELP_2, 0},
    HelpRow{Key::SERVER_HELP_3, 2},
    HelpRow{Key::SERVER_HELP_4, 2},
    HelpRow{Key::SERVER_HELP_5, 0},
    HelpRow{Key::SERVER_HELP_6, 2},
    HelpRow{Key::SERVER_HELP_7, 0},
    HelpRow{Key::SERVER_HELP_8, 0},
    HelpRow{Key::SERVER_HELP_9, 3},
    HelpRow{Key::SERVER_HELP_10, 0},
    HelpRow{Key::SERVER_HELP_11, 0},
    HelpRow{Key::SERVER_HELP_12, 3},
    HelpRow{Key::SERVER_HELP_13, 3},
    HelpRow{Key::SERVER_HELP_14, 3},
    HelpRow{Key::SERVER_HELP_15, 5},
    HelpRow{Key::SERVER_HELP_16, 0},
    HelpRow{Key::SERVER_HELP_17, 0}}};

std::vector<std::string> render_admin_help_lines(std::span<const HelpRow> rows, protocol_text::ProtocolLocale locale,
                                                 std::uint8_t level) {
  // The in-chat families pass the sender's level and the console flag, with both renderer flags
  // clear.
  const HelpLineViewer viewer{.level = level, .a = level == 5, .b = false, .c = false};
  std::vector<std::string> lines;
  std::size_t next = 0;
  while (auto line = select_visible_help_line(rows, next, viewer, locale)) lines.push_back(std::move(*line));
  lines.emplace_back(".");
  return lines;
}

}  // namespace korvane::server_motd
