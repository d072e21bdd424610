#pragma once
// Renderers of channel texts: kicks, topics, levels and limits, voices, operators, bans,
// modes, invitations and the channel help list. Pure; channel handling and command handlers
// call them. Optional byte results are encoded for the recipient (UTF-8 session or strict
// CP932) and are none when that is impossible.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/text/key.hpp"

namespace korvane::protocol_text {

// --- Texts (the caller encodes them) ---

std::string render_invite_already_member_text(ProtocolLocale locale, std::string_view target,
                                              std::string_view channel);

// --- Client-encoded bytes ---

std::optional<std::string> render_channel_kick_text(ProtocolLocale locale, bool utf8,
                                                    std::string_view actor, std::string_view target,
                                                    std::string_view channel,
                                                    std::string_view reason);
// CHANNEL_LIMIT_WALLOP (limit) when `limit` is set, else CHANNEL_LEVEL (level).
std::optional<std::string> render_channel_level_or_limit_text(ProtocolLocale locale, bool utf8,
                                                              bool limit, std::string_view actor,
                                                              std::string_view channel,
                                                              std::uint16_t value);
std::optional<std::string> render_channel_topic_text(ProtocolLocale locale, bool utf8,
                                                     std::string_view level, std::string_view actor,
                                                     std::string_view channel,
                                                     std::string_view topic);
std::optional<std::string> render_channel_no_bans_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_channel_cannot_talk_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_channel_mode_summary_text(ProtocolLocale locale, bool utf8,
                                                            std::string_view channel,
                                                            std::string_view modes);
std::optional<std::string> render_channel_no_operators_text(ProtocolLocale locale, bool utf8);
// Voice given: VOICE6 by a server, VOICE by an operator (actor, channel); taken: DEVOICE.
std::optional<std::string> render_voice_target_text(ProtocolLocale locale, bool utf8, bool given,
                                                    bool by_server, std::string_view actor,
                                                    std::string_view channel);
// Voice given: VOICE5 by a server, VOICE4 otherwise; taken: DEVOICE5 (actor, target).
std::optional<std::string> render_voice_channel_text(ProtocolLocale locale, bool utf8, bool given,
                                                     bool by_server, std::string_view actor,
                                                     std::string_view target);
std::optional<std::string> render_unknown_channel_mode_text(ProtocolLocale locale, bool utf8,
                                                            std::string_view mode);
// Strict slot substitution: none when the current text breaks the slot rules.
std::optional<std::string> render_channel_level_current_text(ProtocolLocale locale, bool utf8,
                                                             std::string_view level);
std::optional<std::string> render_channel_limit_current_text(ProtocolLocale locale, bool utf8,
                                                             std::uint16_t limit);
std::optional<std::string> render_channel_not_moderated_text(ProtocolLocale locale, bool utf8,
                                                             std::string_view channel);
std::optional<std::string> render_channel_unban_missing_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_channel_already_banned_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_channel_ban_no_such_channel_text(ProtocolLocale locale,
                                                                   bool utf8);
std::optional<std::string> render_channel_unban_no_such_channel_text(ProtocolLocale locale,
                                                                     bool utf8);
// CHANOP3 when the target already is an operator; otherwise CHANDEOP4 for a permission
// refusal, else CHANDEOP3.
std::optional<std::string> render_channel_operator_refusal_text(ProtocolLocale locale, bool utf8,
                                                                bool already_operator,
                                                                bool permission_refusal,
                                                                std::string_view username,
                                                                std::string_view channel);
// SERVER_CHANOP with a user name, SERVER_CHANOP_SELF without one.
std::optional<std::string> render_server_chanop_text(ProtocolLocale locale, bool utf8,
                                                     std::string_view server_alias,
                                                     std::optional<std::string_view> username,
                                                     std::string_view channel);
std::optional<std::string> render_chanop2_text(ProtocolLocale locale, bool utf8, std::string_view channel);
std::optional<std::string> render_chandeop2_text(ProtocolLocale locale, bool utf8,
                                                 std::string_view channel);
std::optional<std::string> render_membership_gate_required_text(ProtocolLocale locale, bool utf8);

// --- Wire-encoded bytes ---

std::optional<std::string> render_no_such_channel_text(ProtocolLocale locale, bool utf8);
std::optional<std::string> render_channel_invite_notice_text(ProtocolLocale locale, bool utf8,
                                                             std::string_view channel,
                                                             std::string_view inviter);

// --- Help list ---

struct ChannelHelpViewer {
  std::uint8_t level = 0;
  bool flag_b = false;
  bool channel_operator = false;
  bool flag_d = false;
};

// The visible channel help lines and a last ".". With a non-empty invite alias, the
// CHANNEL_HELP_INVITE_ALIAS line (alias ">" + alias) follows the CHANNEL_HELP_16 line when
// that line is shown.
std::vector<std::string> render_channel_help_lines(ProtocolLocale locale,
                                                   const ChannelHelpViewer& viewer,
                                                   std::string_view invite_alias);

}  // namespace korvane::protocol_text
