#include "state/channels/list/channel_ban_changes.hpp"

#include "state/channels/list/list_write_lock.hpp"

#include <utility>
#include <vector>

#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/channel_setters.hpp"
#include "state/channels/membership/registry/registered_projection.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/store/channel_store_updates.hpp"

namespace korvane::channel_list {
namespace {

using channel_membership::ChannelMembershipError;

constexpr std::uint64_t kLinkActorLevel = 2;  // a linked server acts as a Moderator

using BanResult = std::expected<std::optional<BanChange>, ChannelMembershipError>;

// The registered channels and their stored bans projected into the registry.
std::expected<void, ChannelMembershipError> resync_channels_and_bans(const ChannelListService& service) {
  auto list = channel::load_registered_channels(service.database);
  if (!list) return std::unexpected(ChannelMembershipError::Storage);
  if (auto applied = channel_membership::apply_registered_channels(service.registry, *list); !applied) {
    return std::unexpected(applied.error());
  }
  auto bans = channel::load_channel_bans(service.database);
  if (!bans) return std::unexpected(ChannelMembershipError::Storage);
  return apply_stored_channel_bans(service.registry, *bans);
}

// The list after the action; none when the action changes nothing.
std::optional<std::vector<std::string>> banned_after(std::vector<std::string> bans, BanAction action) {
  switch (action.kind) {
    case BanActionKind::Add:
      if (channel_membership::contains_ignoring_ascii_case(bans, action.text)) return std::nullopt;
      bans.push_back(std::move(action.text));
      return bans;
    case BanActionKind::Remove: {
      const auto position = channel_membership::position_ignoring_ascii_case(bans, action.text);
      if (!position) return std::nullopt;
      bans.erase(bans.begin() + static_cast<std::ptrdiff_t>(*position));
      return bans;
    }
    case BanActionKind::Clear:
      if (bans.empty()) return std::nullopt;
      return std::vector<std::string>{};
  }
  return std::nullopt;
}

BanResult change_under_write_lock(const ChannelListService& service, const std::optional<BanActor>& actor,
                                  std::string_view channel, BanAction action) {
  if (auto synced = resync_channels_and_bans(service); !synced) return std::unexpected(synced.error());
  auto snapshot = channel_membership::snapshot_channel_for_operator(
      service.registry, actor ? std::string_view(actor->name) : std::string_view(),
      actor ? actor->level : kLinkActorLevel, channel);
  if (!snapshot) return std::unexpected(snapshot.error());
  if (!*snapshot) return std::nullopt;
  auto& current = **snapshot;
  auto after = banned_after(std::move(current.bans), std::move(action));
  if (!after) return BanChange{std::move(current.name), false};
  if (current.locally_registered &&
      !channel::replace_registered_channel_bans(service.database, current.name, *after)) {
    return std::unexpected(ChannelMembershipError::Storage);
  }
  auto replaced = channel_membership::replace_channel_bans_in_registry(service.registry, current.name, std::move(*after));
  if (!replaced) return std::unexpected(replaced.error());
  if (!*replaced) return std::nullopt;
  return BanChange{std::move((*replaced)->name), true};
}

}  // namespace

BanResult change_channel_bans(const ChannelListService& service, const std::optional<BanActor>& actor,
                              std::string_view channel, BanAction action) {
  return with_list_write_lock(service, ChannelMembershipError::LockPoisoned,
                              [&] { return change_under_write_lock(service, actor, channel, std::move(action)); });
}

}  // namespace korvane::channel_list
