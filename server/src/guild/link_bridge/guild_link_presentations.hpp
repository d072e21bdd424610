#pragma once
// The guild users a link is shown in its initial exchange: every user of the presence directory
// that has an alias, under that alias, with the peer that hosts it and the shared channels whose
// join already went to the links (so that a link formed after the join still lists it). The link synchronisation
// source is made before the guild, so this object is made with it and given the service once
// the guild runs; until then (and once the service is gone) it presents nobody.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "guild/channels/guild_shared_channels.hpp"
#include "guild/service/guild_service.hpp"
#include "links/sync/link_sync_views.hpp"
#include "links/sync/store_link_sync_source.hpp"

namespace korvane::guild {

class GuildLinkPresentations final : public server_link::GuildPresentationsView {
 public:
  GuildLinkPresentations();

  // The handle the link synchronisation source reads: its state word is 0 once a service is given.
  server_link::GuildHandle handle(const std::shared_ptr<GuildLinkPresentations>& self) const;
  // Called once by the guild's start; a later call changes nothing.
  void attach(std::weak_ptr<GuildService> service);

  [[nodiscard]] std::expected<std::vector<server_link::GuildPresentationView>, std::string> link_presentations()
      override;

 private:
  std::shared_ptr<std::atomic<std::uint32_t>> state_;
  std::atomic<std::shared_ptr<const std::weak_ptr<GuildService>>> service_;
};

// The presentations of the given users that have an alias, in the users' order, each with the
// channel keys `channels` holds under its alias key.
[[nodiscard]] std::vector<server_link::GuildPresentationView> guild_link_presentations_of(
    const std::vector<GuildRemoteUser>& users, const GuildLinkChannelKeys& channels = {});

}  // namespace korvane::guild
