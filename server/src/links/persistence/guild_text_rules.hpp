#pragma once
// The guild federation's checks of host names, server abbreviations and tokens, used by the
// guild peer rows and the presence projections. Pure.

#include <string_view>

namespace korvane::server_link_persistence {

// 1 to 63 bytes, each an ASCII letter or digit, '.', '_' or '-'.
bool is_valid_guild_host_name(std::string_view text);

// 1 to 64 bytes and at most 16 characters, not "-", without space, '"', '(', ')', a character
// below U+0020 or U+007F. Ill-formed UTF-8 is refused.
bool is_valid_server_abbreviation(std::string_view text);

// 1 to 255 bytes without a space, a double quote or a control character.
bool is_valid_guild_token(std::string_view text);

}  // namespace korvane::server_link_persistence
