#pragma once
// The help lists of the in-chat ">admin" and ">server" families: their rows (catalog key and
// visibility class) and the renderer that keeps the rows a sender of a given level may see.
// Pure; the in-chat answers call it.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "protocol/text/key.hpp"
#include "protocol/text/text_helpers.hpp"

namespace korvane::server_motd {

extern const std::array<protocol_text::HelpRow, 33> kAdminHelpRows;
extern const std::array<protocol_text::HelpRow, 17> kServerHelpRows;

// The text of every row the sender may see (the console user, level 5, sees the console rows),
// "{version}" replaced by the version banner, then ".".
std::vector<std::string> render_admin_help_lines(std::span<const protocol_text::HelpRow> rows,
                                                 protocol_text::ProtocolLocale locale, std::uint8_t level);

}  // namespace korvane::server_motd
