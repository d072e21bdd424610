#include "links/transport/link_server_messages.hpp"

#include "ascii_case.hpp"
#include "links/transport/link_field_readers.hpp"
#include "links/transport/link_handshake.hpp"
#include "message_types.hpp"
#include "messages/channels/channel_public.hpp"
#include "messages/channels/channel_voice.hpp"
#include "messages/links/link_envelope.hpp"

namespace korvane::server_link_transport {
namespace {

constexpr std::size_t kAnnouncementArguments = 8;
constexpr std::size_t kStatsValues = 4;

}  // namespace

std::optional<protocol::WireMessage> encode_server_announcement(const ServerAnnouncement& record,
                                                                LinkTextMode mode) {
  LinkMessageBuilder builder(mode);
  append_link_text_arg(builder, record.host);
  append_link_u16_arg(builder, record.port);
  append_link_text_arg(builder, record.software);
  append_link_i32_arg(builder, record.link_id);
  append_link_text_arg(builder, record.server_name);
  append_link_i32_arg(builder, record.parent_link_id);
  append_link_u8_arg(builder, record.flag);
  append_link_text_arg(builder, record.extra);
  return std::move(builder).finish(protocol::kLinkServerAnnouncementType);
}

std::optional<ServerAnnouncement> decode_server_announcement(const protocol::WireMessage& message,
                                                             LinkTextMode mode) {
  if (message.type != protocol::kLinkServerAnnouncementType) return std::nullopt;
  auto arguments = split_link_arguments(message.payload.view(), mode);
  if (!arguments || arguments->size() != kAnnouncementArguments) return std::nullopt;
  auto& a = *arguments;
  const auto port = parse_link_port(a[1]);
  const auto link_id = parse_link_id(a[3]);
  const auto parent = parse_link_id(a[5]);
  if (a[0].empty() || !port || !link_id || !parent || (a[6] != "0" && a[6] != "1")) return std::nullopt;
  ServerAnnouncement record;
  record.host = encoding::ascii_lowercase(a[0]);
  record.port = *port;
  record.software = std::move(a[2]);
  record.link_id = *link_id;
  record.server_name = std::move(a[4]);
  record.parent_link_id = *parent;
  record.flag = a[6] == "1" ? 1 : 0;
  record.extra = std::move(a[7]);
  return record;
}

std::optional<protocol::WireMessage> encode_server_alias(std::string_view server_name, std::string_view alias,
                                                         bool alias_flag, LinkTextMode mode) {
  LinkMessageBuilder builder(mode);
  append_link_text_arg(builder, server_name);
  append_link_text_arg(builder, alias);
  append_link_u8_arg(builder, alias_flag ? 1 : 0);
  return std::move(builder).finish(protocol::kLinkServerAliasType);
}

std::optional<ServerAliasRecord> decode_server_alias(const protocol::WireMessage& message, LinkTextMode mode) {
  if (message.type != protocol::kLinkServerAliasType) return std::nullopt;
  auto arguments = split_link_arguments(message.payload.view(), mode);
  if (!arguments || arguments->empty() || arguments->front().empty()) return std::nullopt;
  auto& a = *arguments;
  ServerAliasRecord record;
  record.alias = a.size() >= 2 ? a[1] : a[0];
  record.alias_flag = a.size() >= 3 && a[2] == "1";
  record.server_name = std::move(a[0]);
  return record;
}

std::optional<ServerStatsMessage> decode_server_stats(const protocol::WireMessage& message, LinkTextMode mode) {
  if (message.type != protocol::kServerStatsType) return std::nullopt;
  const auto arguments = split_link_arguments(message.payload.view(), mode);
  if (!arguments || arguments->size() < kStatsValues) return std::nullopt;
  ServerStatsMessage stats;
  for (std::size_t i = 0; i < kStatsValues; ++i) stats.values[i] = parse_link_integer_literal((*arguments)[i]);
  if (arguments->size() > kStatsValues) {
    const auto hub = parse_link_integer_literal((*arguments)[kStatsValues]);
    stats.hub_state = hub && (*hub == 0 || *hub == 1) ? static_cast<std::uint8_t>(*hub) : kHubUnknown;
  }
  return stats;
}

std::optional<RelayedNotice> decode_relayed_notice(const protocol::WireMessage& message, std::size_t max_payload) {
  if (message.type != protocol::kLinkNoticeType || message.payload.size() > max_payload) return std::nullopt;
  auto body = protocol::decode_link_notice_body(message.payload);
  if (!body) return std::nullopt;
  return RelayedNotice{body->category, std::move(body->text)};
}

std::optional<protocol::WireMessage> encode_channel_definition(const ChannelDefinitionMessage& channel,
                                                               LinkDialect dialect) {
  LinkMessageBuilder builder(kLinkTextCp932);
  append_link_text_arg(builder, channel.name);
  append_link_u8_arg(builder, channel.accepted ? 1 : 0);
  append_link_text_arg(builder, channel.topic);
  append_link_u16_arg(builder, channel.member_limit);
  append_link_i64_arg(builder, channel.level);
  append_link_u64_arg(builder, channel.modes);
  if (dialect == LinkDialect::Korvane) {
    append_link_text_arg(builder, kKorvaneExt1Marker);
    append_link_u8_arg(builder, channel.extension ? 1 : 0);
    append_link_text_arg(builder, channel.extension.value_or(""));
  }
  return std::move(builder).finish(kChannelDefinitionType);
}

std::optional<std::vector<protocol::WireMessage>> encode_channel_membership_flood(bool join, std::string_view member,
                                                                                  std::string_view channel,
                                                                                  std::int32_t server_link_id,
                                                                                  bool channel_operator, bool voice) {
  LinkMessageBuilder builder(kLinkTextCp932);
  append_link_raw_arg(builder, member);
  append_link_raw_arg(builder, channel);
  auto membership = std::move(builder).finish(join ? protocol::kChannelJoinType : protocol::kChannelPartType);
  if (!membership) return std::nullopt;
  std::vector<protocol::WireMessage> messages{std::move(*membership)};
  if (join && channel_operator) {
    messages.push_back(protocol::encode_link_channel_member(channel, member, server_link_id, true, false));
  }
  if (join && voice) messages.push_back(protocol::encode_link_voice_state(channel, member, server_link_id, true, false));
  return messages;
}

}  // namespace korvane::server_link_transport
