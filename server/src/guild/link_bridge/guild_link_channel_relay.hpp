#pragma once
// The shared channels' hand-over to the server links, over the link relay queue: a guild user's
// channel join, part and text become link relay records (the producer waits for a free place; a
// closed queue drops them). Holds the service weakly; once it is gone nothing is queued.

#include <memory>

#include "guild/channels/guild_channel_link_relay.hpp"
#include "guild/service/guild_service.hpp"

namespace korvane::guild {

class GuildLinkChannelRelay final : public GuildChannelLinkRelay {
 public:
  explicit GuildLinkChannelRelay(std::weak_ptr<GuildService> service) : service_(std::move(service)) {}

  rt::Awaitable<void> queue_channel_membership(GuildChannelMembershipRecord record) override;
  rt::Awaitable<void> queue_channel_text(GuildChannelTextRecord record) override;

 private:
  std::weak_ptr<GuildService> service_;
};

}  // namespace korvane::guild
