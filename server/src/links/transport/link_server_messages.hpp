#pragma once
// The link messages that describe servers: the statistics 214 in its link form, the server
// announcement 8011, the server alias 8029 and the relayed notice 8015, and a channel's
// definition and membership as the network floods them. Pure codecs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "links/transport/link_text_codec.hpp"
#include "wire_message.hpp"

namespace korvane::server_link_transport {

struct ServerAnnouncement {  // 8011
  std::string host;          // ASCII lower-case
  std::string alias;         // empty after decoding
  std::string software;      // T2
  std::string server_name;   // T3
  std::string extra;         // T4
  std::int32_t link_id = 0;
  std::int32_t parent_link_id = 0;
  std::uint16_t port = 0;
  std::uint8_t flag = 0;     // B1: 0 or 1
  std::uint8_t alias_flag = 0;
  friend bool operator==(const ServerAnnouncement&, const ServerAnnouncement&) = default;
};

struct ServerAliasRecord {  // 8029
  std::string server_name;  // not empty
  std::string alias;
  bool alias_flag = false;
};

// Hub state of a 214: 0 not a hub, 1 a hub, 2 unknown.
inline constexpr std::uint8_t kHubUnknown = 2;
struct ServerStatsMessage {  // 214
  std::array<std::optional<std::int64_t>, 4> values;
  std::uint8_t hub_state = kHubUnknown;
};

inline constexpr std::uint16_t kChannelDefinitionType = 8008;

// A channel as the server that has it defines it to the others. `accepted`: the sender accepted
// the link the definition goes on, and the receiver takes these settings over its own.
struct ChannelDefinitionMessage {  // 8008
  std::string name;
  bool accepted = false;
  std::string topic;
  std::uint16_t member_limit = 0;
  std::int64_t level = 0;
  std::uint64_t modes = 0;
  std::optional<std::string> extension;  // in the korvane-ext1 tail
};

struct RelayedNotice {  // 8015
  std::uint8_t code = 0;  // below 23
  protocol::Bytes text;   // not empty
};

[[nodiscard]] std::optional<protocol::WireMessage> encode_server_announcement(const ServerAnnouncement& record,
                                                                              LinkTextMode mode);
[[nodiscard]] std::optional<ServerAnnouncement> decode_server_announcement(const protocol::WireMessage& message,
                                                                           LinkTextMode mode);
[[nodiscard]] std::optional<protocol::WireMessage> encode_server_alias(std::string_view server_name,
                                                                       std::string_view alias, bool alias_flag,
                                                                       LinkTextMode mode);
[[nodiscard]] std::optional<ServerAliasRecord> decode_server_alias(const protocol::WireMessage& message,
                                                                   LinkTextMode mode);
[[nodiscard]] std::optional<ServerStatsMessage> decode_server_stats(const protocol::WireMessage& message,
                                                                    LinkTextMode mode);
[[nodiscard]] std::optional<RelayedNotice> decode_relayed_notice(const protocol::WireMessage& message,
                                                                 std::size_t max_payload);

// The definition with its texts in CP932, and the korvane-ext1 tail only for a Korvane peer;
// none when a text has no CP932 form.
[[nodiscard]] std::optional<protocol::WireMessage> encode_channel_definition(const ChannelDefinitionMessage& channel,
                                                                             LinkDialect dialect);

// A channel join or part as the network floods it from the member's server (`server_link_id`):
// the 400 or 401 naming the member and the channel, then on a join the 8010 of an operator and
// the 8009 of a voiced member. Both names already in CP932; none when a message cannot be built.
[[nodiscard]] std::optional<std::vector<protocol::WireMessage>> encode_channel_membership_flood(
    bool join, std::string_view member, std::string_view channel, std::int32_t server_link_id, bool channel_operator,
    bool voice);

}  // namespace korvane::server_link_transport
