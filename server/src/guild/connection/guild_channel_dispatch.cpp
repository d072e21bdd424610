#include "guild/connection/guild_channel_dispatch.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "guild/channels/guild_shared_channels.hpp"
#include "guild/relay/guild_presence_queries.hpp"
#include "state/channels/store/channel_name.hpp"
#include "guild/wire/guild_message.hpp"

namespace korvane::guild {
namespace {

bool chats(const GuildPeerLink& link) {
  return std::ranges::find(link.capabilities, kChatCapability) != link.capabilities.end();
}

void report_to_peer(const GuildPeerLink& link, std::uint16_t type, GuildReportReason reason) {
  (void)queue_guild_message(link.sender, ErrorReport{type, guild_report_code(reason), ""});
}

// The sending user as this connection announced it; otherwise reason 13 to the peer.
std::optional<GuildRemoteUser> announced_sender(GuildService& service, const GuildPeerLink& link, std::uint16_t type,
                                                const std::string& nick) {
  auto user = lookup_peer_user(service, guild_peer_origin(link), nick);
  if (!user) report_to_peer(link, type, GuildReportReason::UnknownSender);
  return user;
}

rt::Awaitable<void> apply_channel_membership(GuildService& service, GuildPeerLink& link, std::uint16_t type,
                                             const ChannelMemberFields& fields, bool joined) {
  if (!announced_sender(service, link, type, fields.nick) || !guild_channels_open(service)) co_return;
  auto key = channel::channel_key(fields.ch);
  if (!key) co_return;
  auto& directory = service.presence();
  std::optional<GuildRemoteUser> user;
  std::string channel = fields.ch;
  if (joined) {
    auto changed = directory.join_remote_channel(link.peer_key, link.generation, fields.nick, *key, fields.ch);
    if (!changed) {
      service.write_line("KORVANE_GUILD_DEGRADED error_id=channel-join");
      co_return;
    }
    user = std::move(*changed);
  } else {
    auto changed = directory.part_remote_channel(link.peer_key, link.generation, fields.nick, *key);
    if (!changed) {
      service.write_line("KORVANE_GUILD_DEGRADED error_id=channel-part");
      co_return;
    }
    if (*changed) {
      user = std::move((*changed)->first);
      channel = std::move((*changed)->second);  // the name as the peer wrote it at the join
    }
  }
  if (!user) co_return;
  notify_local_channel_membership(service, *user, channel, joined);
  auto relaying = relay_guild_channel_membership_to_links(service, std::move(*user), std::move(channel), joined);
  co_await std::move(relaying);
}

rt::Awaitable<void> apply_channel_text(GuildService& service, GuildPeerLink& link, std::uint16_t type,
                                       const ChannelTextFields& fields, bool emote) {
  auto user = announced_sender(service, link, type, fields.nick);
  if (!user) co_return;
  auto key = channel::channel_key(fields.ch);
  if (!key) co_return;
  const auto joined = user->channels.find(*key);
  if (joined == user->channels.end()) co_return;
  std::string channel = joined->second;
  deliver_guild_channel_text(service, *user, channel, fields.text, emote);
  auto relaying = relay_guild_channel_text_to_links(service, std::move(*user), std::move(channel), fields.text, emote);
  co_await std::move(relaying);
}

}  // namespace

rt::Awaitable<bool> handle_guild_channel_traffic(GuildService& service, GuildPeerLink& link, std::uint16_t type,
                                                 const GuildMessage& message) {
  const bool channel_type = std::holds_alternative<ChannelJoin>(message) ||
                            std::holds_alternative<ChannelPart>(message) ||
                            std::holds_alternative<ChannelText>(message) ||
                            std::holds_alternative<ChannelEmote>(message) ||
                            std::holds_alternative<ChannelNotice>(message);
  if (!channel_type) co_return false;
  if (!chats(link)) {
    report_to_peer(link, type, GuildReportReason::NotAllowed);
    co_return true;
  }
  if (const auto* join = std::get_if<ChannelJoin>(&message)) {
    auto applying = apply_channel_membership(service, link, type, *join, true);
    co_await std::move(applying);
  } else if (const auto* part = std::get_if<ChannelPart>(&message)) {
    auto applying = apply_channel_membership(service, link, type, *part, false);
    co_await std::move(applying);
  } else if (const auto* text = std::get_if<ChannelText>(&message)) {
    auto applying = apply_channel_text(service, link, type, *text, false);
    co_await std::move(applying);
  } else if (const auto* emote = std::get_if<ChannelEmote>(&message)) {
    auto applying = apply_channel_text(service, link, type, *emote, true);
    co_await std::move(applying);
  }
  // A ChannelNotice from a peer that chats is accepted and ignored.
  co_return true;
}

}  // namespace korvane::guild
