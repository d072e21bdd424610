#include "protocol/text/renderers/channel_renderers.hpp"

#include <algorithm>
#include <array>

#include "protocol/text/encoded_text.hpp"
#include "protocol/text/slot_substitution.hpp"
#include "protocol/text/text_helpers.hpp"

namespace korvane::protocol_text {

using detail::client_lookup;
using detail::client_render;
using detail::decimal;

namespace {

// The channel help rows in display order with their visibility classes. CHANNEL_HELP_POINT
// sits in its place among them; CHANNEL_HELP_INVITE_ALIAS is inserted separately.
constexpr std::array<HelpRow, 39> kChannelHelpRows = {{
    {Key::CHANNEL_HELP_1, 4},     {Key::CHANNEL_HELP_2, 0},  {Key::CHANNEL_HELP_3, 1},
    {Key::CHANNEL_HELP_4, 7},     {Key::CHANNEL_HELP_5, 7},  {Key::CHANNEL_HELP_6, 7},
    {Key::CHANNEL_HELP_7, 7},     {Key::CHANNEL_HELP_8, 1},  {Key::CHANNEL_HELP_9, 5},
    {Key::CHANNEL_HELP_10, 0},    {Key::CHANNEL_HELP_11, 1}, {Key::CHANNEL_HELP_12, 1},
    {Key::CHANNEL_HELP_13, 0},    {Key::CHANNEL_HELP_14, 0}, {Key::CHANNEL_HELP_15, 0},
    {Key::CHANNEL_HELP_16, 0},    {Key::CHANNEL_HELP_17, 7}, {Key::CHANNEL_HELP_18, 1},
    {Key::CHANNEL_HELP_19, 2},    {Key::CHANNEL_HELP_20, 1}, {Key::CHANNEL_HELP_21, 1},
    {Key::CHANNEL_HELP_22, 0},    {Key::CHANNEL_HELP_23, 1}, {Key::CHANNEL_HELP_24, 1},
    {Key::CHANNEL_HELP_25, 7},    {Key::CHANNEL_HELP_26, 7}, {Key::CHANNEL_HELP_27, 0},
    {Key::CHANNEL_HELP_POINT, 0}, {Key::CHANNEL_HELP_28, 1}, {Key::CHANNEL_HELP_29, 1},
    {Key::CHANNEL_HELP_30, 1},    {Key::CHANNEL_HELP_31, 1}, {Key::CHANNEL_HELP_32, 8},
    {Key::CHANNEL_HELP_33, 7},    {Key::CHANNEL_HELP_34, 7}, {Key::CHANNEL_HELP_35, 0},
    {Key::CHANNEL_HELP_36, 0},    {Key::CHANNEL_HELP_37, 7}, {Key::CHANNEL_HELP_38, 0},
}};

std::optional<std::string> strict_single_slot(Key key, ProtocolLocale locale, bool utf8,
                                              std::string_view token, std::string_view value) {
  const std::array<SlotValue, 1> slots = {{{token, value}}};
  const auto text = substitute_exact_slots(lookup_protocol_text(key, locale), slots);
  if (!text) return std::nullopt;
  return detail::client_encoded(*text, utf8);
}

}  // namespace

std::string render_invite_already_member_text(ProtocolLocale locale, std::string_view target,
                                              std::string_view channel) {
  return render_protocol_text(Key::INVITE_ALREADY_MEMBER, locale,
                              {{"target", target}, {"channel", channel}});
}

std::optional<std::string> render_channel_kick_text(ProtocolLocale locale, bool utf8,
                                                    std::string_view actor, std::string_view target,
                                                    std::string_view channel,
                                                    std::string_view reason) {
  return client_render(
      Key::CHANNEL_KICK, locale, utf8,
      {{"actor", actor}, {"target", target}, {"channel", channel}, {"reason", reason}});
}

std::optional<std::string> render_channel_level_or_limit_text(ProtocolLocale locale, bool utf8,
                                                              bool limit, std::string_view actor,
                                                              std::string_view channel,
                                                              std::uint16_t value) {
  const std::string number = decimal(value);
  if (limit) {
    return client_render(Key::CHANNEL_LIMIT_WALLOP, locale, utf8,
                         {{"actor", actor}, {"channel", channel}, {"limit", number}});
  }
  return client_render(Key::CHANNEL_LEVEL, locale, utf8,
                       {{"actor", actor}, {"channel", channel}, {"level", number}});
}

std::optional<std::string> render_channel_topic_text(ProtocolLocale locale, bool utf8,
                                                     std::string_view level, std::string_view actor,
                                                     std::string_view channel,
                                                     std::string_view topic) {
  return client_render(
      Key::CHANNEL_TOPIC, locale, utf8,
      {{"level", level}, {"actor", actor}, {"channel", channel}, {"topic", topic}});
}

std::optional<std::string> render_channel_no_bans_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::CHANNEL_NO_BANS, locale, utf8);
}

std::optional<std::string> render_channel_cannot_talk_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::CHANNEL_CANNOT_TALK, locale, utf8);
}

std::optional<std::string> render_channel_mode_summary_text(ProtocolLocale locale, bool utf8,
                                                            std::string_view channel,
                                                            std::string_view modes) {
  return client_render(Key::CHANNEL_MODE_SUMMARY, locale, utf8,
                       {{"channel", channel}, {"modes", modes}});
}

std::optional<std::string> render_channel_no_operators_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::CHANNEL_NO_OPERATORS, locale, utf8);
}

std::optional<std::string> render_voice_target_text(ProtocolLocale locale, bool utf8, bool given,
                                                    bool by_server, std::string_view actor,
                                                    std::string_view channel) {
  if (!given) return client_render(Key::DEVOICE, locale, utf8, {{"channel", channel}});
  return client_render(by_server ? Key::VOICE6 : Key::VOICE, locale, utf8,
                       {{"actor", actor}, {"channel", channel}});
}

std::optional<std::string> render_voice_channel_text(ProtocolLocale locale, bool utf8, bool given,
                                                     bool by_server, std::string_view actor,
                                                     std::string_view target) {
  const Key key = !given ? Key::DEVOICE5 : (by_server ? Key::VOICE5 : Key::VOICE4);
  return client_render(key, locale, utf8, {{"actor", actor}, {"target", target}});
}

std::optional<std::string> render_unknown_channel_mode_text(ProtocolLocale locale, bool utf8,
                                                            std::string_view mode) {
  return client_render(Key::UNKNOWN_CHANNEL_MODE, locale, utf8, {{"mode", mode}});
}

std::optional<std::string> render_channel_level_current_text(ProtocolLocale locale, bool utf8,
                                                             std::string_view level) {
  return strict_single_slot(Key::CHANNEL_LEVEL_CURRENT, locale, utf8, "{level}", level);
}

std::optional<std::string> render_channel_limit_current_text(ProtocolLocale locale, bool utf8,
                                                             std::uint16_t limit) {
  return strict_single_slot(Key::CHANNEL_LIMIT_CURRENT, locale, utf8, "{limit}", decimal(limit));
}

std::optional<std::string> render_channel_not_moderated_text(ProtocolLocale locale, bool utf8,
                                                             std::string_view channel) {
  return client_render(Key::CHANNEL_NOT_MODERATED, locale, utf8, {{"channel", channel}});
}

std::optional<std::string> render_channel_unban_missing_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::CHANNEL_UNBAN_MISSING, locale, utf8);
}

std::optional<std::string> render_channel_already_banned_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::CHANNEL_ALREADY_BANNED, locale, utf8);
}

std::optional<std::string> render_channel_ban_no_such_channel_text(ProtocolLocale locale,
                                                                   bool utf8) {
  return client_lookup(Key::CHANNEL_BAN_NO_SUCH_CHANNEL, locale, utf8);
}

std::optional<std::string> render_channel_unban_no_such_channel_text(ProtocolLocale locale,
                                                                     bool utf8) {
  return client_lookup(Key::CHANNEL_UNBAN_NO_SUCH_CHANNEL, locale, utf8);
}

std::optional<std::string> render_channel_operator_refusal_text(ProtocolLocale locale, bool utf8,
                                                                bool already_operator,
                                                                bool permission_refusal,
                                                                std::string_view username,
                                                                std::string_view channel) {
  if (already_operator) {
    return client_render(Key::CHANOP3, locale, utf8,
                         {{"username", username}, {"channel", channel}});
  }
  if (permission_refusal) {
    return client_render(Key::CHANDEOP4, locale, utf8, {{"username", username}});
  }
  return client_render(Key::CHANDEOP3, locale, utf8,
                       {{"username", username}, {"channel", channel}});
}

std::optional<std::string> render_server_chanop_text(ProtocolLocale locale, bool utf8,
                                                     std::string_view server_alias,
                                                     std::optional<std::string_view> username,
                                                     std::string_view channel) {
  if (username) {
    return client_render(
        Key::SERVER_CHANOP, locale, utf8,
        {{"server_alias", server_alias}, {"username", *username}, {"channel", channel}});
  }
  return client_render(Key::SERVER_CHANOP_SELF, locale, utf8,
                       {{"server_alias", server_alias}, {"channel", channel}});
}

std::optional<std::string> render_chanop2_text(ProtocolLocale locale, bool utf8, std::string_view channel) {
  return client_render(Key::CHANOP2, locale, utf8, {{"channel", channel}});
}

std::optional<std::string> render_chandeop2_text(ProtocolLocale locale, bool utf8,
                                                 std::string_view channel) {
  return client_render(Key::CHANDEOP2, locale, utf8, {{"channel", channel}});
}

std::optional<std::string> render_membership_gate_required_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::MEMBERSHIP_GATE_REQUIRED, locale, utf8);
}

std::optional<std::string> render_no_such_channel_text(ProtocolLocale locale, bool utf8) {
  return detail::wire_lookup(Key::NO_SUCH_CHANNEL, locale, utf8);
}

std::optional<std::string> render_channel_invite_notice_text(ProtocolLocale locale, bool utf8,
                                                             std::string_view channel,
                                                             std::string_view inviter) {
  return detail::wire_render(Key::CHANNEL_INVITE_NOTICE, locale, utf8,
                             {{"channel", channel}, {"inviter", inviter}});
}

std::vector<std::string> render_channel_help_lines(ProtocolLocale locale,
                                                   const ChannelHelpViewer& viewer,
                                                   std::string_view invite_alias) {
  const HelpViewer help_viewer{viewer.level, viewer.flag_b, viewer.channel_operator, viewer.flag_d};
  std::vector<std::string> lines = build_help_lines(kChannelHelpRows, locale, help_viewer);
  if (invite_alias.empty()) return lines;
  const std::string_view invite_line = lookup_protocol_text(Key::CHANNEL_HELP_16, locale);
  const auto found = std::find(lines.begin(), lines.end(), invite_line);
  if (found == lines.end()) return lines;
  const std::string alias = ">" + std::string(invite_alias);
  lines.insert(found + 1,
               render_protocol_text(Key::CHANNEL_HELP_INVITE_ALIAS, locale, {{"alias", alias}}));
  return lines;
}

}  // namespace korvane::protocol_text
