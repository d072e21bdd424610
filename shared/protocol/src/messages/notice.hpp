#pragma once
// Server notices for one client: a private message from a service pseudo-user, a channel
// message from "Server", or a plain 404 text. Command handlers call these with the recipient's
// maximum payload and text encoding; the session that owns them queues the frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bytes.hpp"

namespace korvane::protocol {

enum class NoticeSender : std::uint8_t { OperServ = 0, NickServ = 1, ChanServ = 2, MsgServ = 3 };

// The sender name as sent: "OperServ", "NickServ", "ChanServ", "MsgServ".
std::string_view notice_sender_name(NoticeSender sender);

// The sender of channel notices.
inline constexpr std::string_view kChannelNoticeSender = "Server";

struct ChannelNoticeTarget {
  std::string channel;  // UTF-8; encoded for the recipient when the notice is built
};

using NoticeTarget = std::variant<NoticeSender, ChannelNoticeTarget>;

// What a notice needs to know of the session it goes to.
struct NoticeRecipient {
  std::size_t max_payload = 0;
  bool utf8 = false;
};

// 205 from the pseudo-sender, or 403 "<channel> Server <text>". `text` is already in the
// recipient's wire encoding. None when the channel name cannot be encoded or the frame does
// not fit.
std::optional<Bytes> build_notice_frame(const NoticeRecipient& recipient,
                                        const NoticeTarget& target, std::string_view text);

// The frame for a target; without one, nothing when a target is required, else a 404 text.
std::optional<Bytes> build_notice_message(const NoticeRecipient& recipient, bool target_required,
                                          const std::optional<NoticeTarget>& target,
                                          std::string_view text);

}  // namespace korvane::protocol
