#pragma once
// Renderers of the help lists of the user modes and of the service nicknames (MsgServ,
// ChanServ, OperServ). Pure; command execution calls them.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/text/key.hpp"

namespace korvane::protocol_text {

// Privileged viewers get USER_MODE_HELP_1 to _28 (the last is "."); anyone else _1, _2, _3,
// _29 and _28. Each line client-encoded; none when any line cannot be encoded.
std::optional<std::vector<std::string>> render_user_mode_help_lines(ProtocolLocale locale,
                                                                    bool privileged, bool utf8);

// The looked-up texts of eleven keys, in order.
std::array<std::string_view, 11> lookup_help_line_texts(const std::array<Key, 11>& keys,
                                                        ProtocolLocale locale);

// MSGSERV_HELP_1 to _11, unencoded.
std::array<std::string_view, 11> render_msgserv_help_lines(ProtocolLocale locale);
// CHANSERV_HELP_1 to _23 with CHANSERV_HELP_POINT in its place (keys 483 to 506), unencoded.
std::array<std::string_view, 24> render_chanserv_help_lines(ProtocolLocale locale);
// OPERSERV_HELP_1 to _29 (keys 454 to 482), unencoded.
std::array<std::string_view, 29> render_operserv_help_lines(ProtocolLocale locale);

}  // namespace korvane::protocol_text
