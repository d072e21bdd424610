#pragma once
// The frames that channel operations send to one member, each encoded for that recipient (UTF-8
// for a UTF-8 session, strict CP932 otherwise) and within its payload limit: the join and part
// messages, the four kinds of channel text, the "Server" notice that someone was made channel
// operator. (A new channel's default message of the day is channel::render_default_channel_motd.)
// Any text that cannot be encoded, or a payload over the limit, is Encoding.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "bytes.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "protocol/text/key.hpp"

namespace korvane::channel_membership {

// The pseudo-sender of every channel notice.
inline constexpr std::string_view kServerSender = "Server";

// What members are told about a user who joins or leaves. `cloaked` chooses recipients and is
// not sent.
struct ChannelPresenceEntry {
  std::string nick;  // as shown in the channel
  std::uint64_t share_count = 0;
  bool cloaked = false;
  std::uint8_t link_speed = 0;
};

// 406 (joined) or 407 (parted): channel, nick, file count, speed.
[[nodiscard]] std::expected<protocol::Bytes, ChannelMembershipError> build_channel_member_frame(
    std::uint16_t type, std::string_view channel, const ChannelPresenceEntry& entry, bool utf8,
    std::size_t payload_limit);

enum class ChannelTextKind : std::uint8_t {
  PublicMessage,  // 403: channel sender text
  Emote,          // 824: channel sender "text"
  OperatorsOnly,  // 404: "<sender> [ops/<channel>]: <text>"
  ChannelEcho,    // 404: "<channel> <sender> <text>"
};

// Channel, sender and text must each be encodable, whatever the kind.
[[nodiscard]] std::expected<protocol::Bytes, ChannelMembershipError> build_channel_text_frame(
    ChannelTextKind kind, std::string_view channel, std::string_view sender, std::string_view text,
    bool utf8, std::size_t payload_limit);

// A 403 from "Server": SERVER_CHANOP naming the user, or SERVER_CHANOP_SELF without one.
[[nodiscard]] std::expected<protocol::Bytes, ChannelMembershipError> build_server_chanop_frame(
    protocol_text::ProtocolLocale locale, std::string_view channel, std::string_view server_alias,
    std::optional<std::string_view> username, bool utf8, std::size_t payload_limit);

}  // namespace korvane::channel_membership
