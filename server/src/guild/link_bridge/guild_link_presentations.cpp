#include "guild/link_bridge/guild_link_presentations.hpp"

#include <utility>

#include "name_key.hpp"

namespace korvane::guild {
namespace {

// The state word of a guild not (or no longer) there to present anyone.
constexpr std::uint32_t kGuildNotAttached = 1;

}  // namespace

GuildLinkPresentations::GuildLinkPresentations()
    : state_(std::make_shared<std::atomic<std::uint32_t>>(kGuildNotAttached)) {}

server_link::GuildHandle GuildLinkPresentations::handle(const std::shared_ptr<GuildLinkPresentations>& self) const {
  return server_link::GuildHandle{state_, std::weak_ptr<server_link::GuildPresentationsView>(self)};
}

void GuildLinkPresentations::attach(std::weak_ptr<GuildService> service) {
  auto offered = std::make_shared<const std::weak_ptr<GuildService>>(std::move(service));
  std::shared_ptr<const std::weak_ptr<GuildService>> empty;
  if (service_.compare_exchange_strong(empty, std::move(offered))) state_->store(0);
}

std::expected<std::vector<server_link::GuildPresentationView>, std::string>
GuildLinkPresentations::link_presentations() {
  const auto held = service_.load();
  const auto service = held ? held->lock() : nullptr;
  if (!service) return std::vector<server_link::GuildPresentationView>{};
  auto users = service->presence().all_guild_users();
  if (!users) return std::unexpected(std::string("guild presence directory unavailable"));
  return guild_link_presentations_of(*users, link_channel_keys_by_alias(*service));
}

std::vector<server_link::GuildPresentationView> guild_link_presentations_of(const std::vector<GuildRemoteUser>& users,
                                                                            const GuildLinkChannelKeys& channels) {
  std::vector<server_link::GuildPresentationView> shown;
  for (const auto& user : users) {
    if (!user.alias) continue;
    server_link::GuildPresentationView view{*user.alias, user.peer, {}};
    if (const auto joined = channels.find(encoding::lowercase_chars(*user.alias)); joined != channels.end()) {
      view.channels = joined->second;
    }
    shown.push_back(std::move(view));
  }
  return shown;
}

}  // namespace korvane::guild
