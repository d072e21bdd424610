#pragma once
// The frames the point rules send: the balance notice of a login, the whois point suffix, and
// the ">point" command and the ChanServ "point" verb with their replies, the receiver's lines
// of a transfer going out through the session registry's delivery (locally or through the link
// that owns the receiver). Store calls run on the blocking pool; replies are rendered in the
// server's protocol language and encoded for the session they go to.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "messages/notice.hpp"
#include "storage/points/point_rules.hpp"
#include "protocol/text/key.hpp"
#include "commands/user_lookup/lookup_context.hpp"
#include "rt/awaitable.hpp"

namespace korvane::points {

// The session a reply goes to.
struct PointReplyRecipient {
  bool utf8 = false;
  std::size_t max_payload = 0;
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
};

// 404 "Current points:  <balance> point" for the session; none (logged "login-balance-encoding")
// when it cannot be encoded or framed.
std::optional<protocol::Bytes> login_balance_frame(const PointRuleContext& context, std::int64_t balance,
                                                   const PointReplyRecipient& recipient);

// The login floor, then the balance notice when the feature is on. Blocking.
std::optional<protocol::Bytes> apply_login_point_floor_frame(const PointRuleContext& context, const AccountId& account,
                                                             const PointReplyRecipient& recipient);

// "   Point: <balance>" when the settings are readable, the feature is on and a balance is given;
// empty otherwise. Blocking (reads the settings).
std::string render_whois_point_suffix(const PointRuleContext& context, std::optional<std::int64_t> balance,
                                      protocol_text::ProtocolLocale locale);
// The same with the balance of the name's registered account. Blocking.
std::string whois_point_suffix_by_name(const PointRuleContext& context, std::string_view user_name,
                                       protocol_text::ProtocolLocale locale);

// The channel message credit, for the channel message path to call once the channel registry
// has answered: a message the channel refused, or whose text begins with "~", earns nothing and
// costs no store call; otherwise credit_channel_message runs on the blocking pool.
rt::Awaitable<void> credit_channel_message_when_accepted(PointRuleContext context, bool accepted,
                                                         std::string sender_name, std::string text);

// What the commands run with.
struct PointCommandContext {
  PointRuleContext rules;
  user_lookup::LookupContext lookup;
};

// The user who typed the command.
struct PointCommandSender {
  std::string name;
  std::uint8_t level = 0;
  PointReplyRecipient reply;
};

// ">point [<user> <amount> [reason]]" (the decoded text after the verb). Without arguments the
// usage line and the typer's balance (whatever `enabled` says); with them the transfer, or
// "This feature is currently disabled". Replies are notices to `notice_target` (a channel line
// where the command was typed), else 404 texts.
rt::Awaitable<std::vector<protocol::Bytes>> run_point_command(PointCommandContext context, PointCommandSender sender,
                                                              std::optional<protocol::NoticeTarget> notice_target,
                                                              std::string text);

// ChanServ "point <channel> <user> [<amount> [reason]]" (the decoded text after the verb; none
// when a word of it is not valid text, which answers nothing once the feature is found enabled);
// the channel is not used. Replies are notices from ChanServ.
rt::Awaitable<std::vector<protocol::Bytes>> run_chanserv_point_verb(PointCommandContext context,
                                                                    PointCommandSender sender,
                                                                    std::optional<std::string> text);

}  // namespace korvane::points
