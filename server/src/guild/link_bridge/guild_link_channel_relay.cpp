#include "guild/link_bridge/guild_link_channel_relay.hpp"

#include <utility>

#include "guild/link_bridge/relay_queue/guild_link_relay_queue.hpp"

namespace korvane::guild {

rt::Awaitable<void> GuildLinkChannelRelay::queue_channel_membership(GuildChannelMembershipRecord record) {
  const auto service = service_.lock();
  if (!service) co_return;
  GuildLinkRelayRecord queued(GuildLinkChannelMembership{record.joined, std::move(record.alias),
                                                         std::move(record.channel)});
  co_await queue_guild_link_record(*service, std::move(queued));
}

rt::Awaitable<void> GuildLinkChannelRelay::queue_channel_text(GuildChannelTextRecord record) {
  const auto service = service_.lock();
  if (!service) co_return;
  GuildLinkRelayRecord queued(GuildLinkChannelText{record.code, std::move(record.alias), std::move(record.channel),
                                                   std::move(record.payload)});
  co_await queue_guild_link_record(*service, std::move(queued));
}

}  // namespace korvane::guild
