#pragma once
// Renderers of share, search and transfer texts: share limits, minimum-share rules, point and
// share gates, blocked files and data ports. Pure; share handling, search and the minimum-share
// sweep call them. Optional byte results are encoded for the recipient (UTF-8 session or
// strict CP932) and are none when that is impossible.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/text/key.hpp"

namespace korvane::protocol_text {

// --- Texts ---

// MIN_SHARE_DISCONNECT_FILES when the file-count rule failed, else MIN_SHARE_DISCONNECT_SIZE
// with the shared bytes shown in megabytes.
std::string render_min_share_disconnect_text(ProtocolLocale locale, bool files_rule_failed,
                                             std::string_view server, std::string_view target,
                                             std::uint64_t shared_files,
                                             std::uint64_t shared_bytes);

// --- Client-encoded bytes ---

// What a user lacks to pass a share gate; the mode names the rule that failed.
enum class ShareShortageMode : std::uint8_t { Files = 0, Size = 1, Both = 2 };
struct ShareShortage {
  std::uint64_t shared_files = 0;
  std::uint64_t required_files = 0;
  std::uint64_t shared_megabytes = 0;
  std::uint64_t required_megabytes = 0;
  ShareShortageMode mode = ShareShortageMode::Files;
};

// POINT_SHARE_BLOCKED_FILES / _SIZE / _BOTH with the operation word looked up from
// `operation` (POINT_SHARE_OPERATION_SEARCH, _BROWSE or _DOWNLOAD); with a server name the
// text reads "<" server "> " and the rest.
std::optional<std::string> render_point_share_blocked_text(
    ProtocolLocale locale, bool utf8, const ShareShortage& shortage, Key operation,
    std::optional<std::string_view> server_name);
std::optional<std::string> render_remote_search_blocked_text(ProtocolLocale locale, bool utf8,
                                                             std::string_view server_name,
                                                             std::uint64_t shared_files,
                                                             std::uint64_t required_files);
// BLOCKED_SHARE_MODS_NOTE for the moderators' report, else BLOCKED_SHARE_USERS_NOTE.
std::optional<std::string> render_blocked_share_note_text(ProtocolLocale locale, bool utf8,
                                                          bool moderators);
std::optional<std::string> render_blocked_share_row_text(ProtocolLocale locale, bool utf8,
                                                         std::string_view level_name,
                                                         std::string_view nickname,
                                                         std::string_view ip,
                                                         std::uint64_t blocked);
std::optional<std::string> render_blocked_list_row_text(ProtocolLocale locale, bool utf8,
                                                        std::string_view rule);
std::optional<std::string> render_blocked_transfer_port_text(ProtocolLocale locale, bool utf8,
                                                             std::uint16_t data_port);
std::optional<std::string> render_initial_shares_pending_text(ProtocolLocale locale, bool utf8);

// The refusals of a transfer request: TRANSFER_LEECH naming the Leech level's display name,
// TRANSFER_FIREWALL, TRANSFER_OWN_SHARE, GUILD_TRANSFER_REFUSED, and POINT_DOWNLOAD_REFUSED
// (POINT_FIREWALL_DOWNLOAD_REFUSED for a request to a firewalled user) with the credit a
// channel message earns.
std::optional<std::string> render_transfer_leech_text(ProtocolLocale locale, bool utf8,
                                                      std::string_view role_display_name);
std::optional<std::string> render_transfer_firewall_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_transfer_own_share_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_guild_transfer_refused_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_point_download_refused_text(ProtocolLocale locale, bool utf8,
                                                              std::int64_t credit, bool firewall);
// The reasons of a direct-browse error: DIRECT_BROWSE_FIREWALL naming the target ("$1" when
// none is given), and DIRECT_BROWSE_LEECH.
std::optional<std::string> render_direct_browse_firewall_text(ProtocolLocale locale, bool utf8,
                                                              std::optional<std::string_view> target);
std::optional<std::string> encode_direct_browse_leech_text(ProtocolLocale locale, bool utf8);
// SHARE_UNAVAILABLE: sharing, search and browse are off because of a server failure.
std::optional<std::string> render_share_unavailable_text(ProtocolLocale locale, bool utf8);

// --- Wire-encoded bytes ---

// SHARE_TOTAL_LIMIT for the server-wide limit, else SHARE_LIMIT.
std::optional<std::string> render_share_limit_text(ProtocolLocale locale, bool utf8,
                                                   bool server_total, std::string_view filename);
std::optional<std::string> render_min_share_files_text(ProtocolLocale locale, bool utf8,
                                                       std::uint64_t required,
                                                       std::uint64_t actual);
// Byte counts, shown in whole megabytes (rounded down).
std::optional<std::string> render_min_share_size_text(ProtocolLocale locale, bool utf8,
                                                      std::uint64_t required_bytes,
                                                      std::uint64_t actual_bytes);
std::optional<std::string> render_share_invalid_search_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_share_invalid_arguments_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_share_10300_text(ProtocolLocale locale, bool utf8);

}  // namespace korvane::protocol_text
