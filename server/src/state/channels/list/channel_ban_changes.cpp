#include "state/channels/list/channel_ban_changes.hpp"

#include "state/channels/list/list_write_lock.hpp"

#include <utility>
#include <vector>

#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/channel_setters.hpp"
#include "state/channels/membership/entry_orders.hpp"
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

// The keys the action names: the one ban text of an add or a removal, every ban of a clear.
std::vector<std::string> named_keys(const BanAction& action, const std::vector<std::string>& bans) {
  using channel_membership::ChannelEntryList;
  std::vector<std::string> keys;
  if (action.kind != BanActionKind::Clear) {
    keys.push_back(channel_membership::channel_entry_key(ChannelEntryList::Bans, action.text));
    return keys;
  }
  for (const std::string& ban : bans) keys.push_back(channel_membership::channel_entry_key(ChannelEntryList::Bans, ban));
  return keys;
}

// The list after an ordered clear: the bans whose own order the clear passes go.
std::optional<std::vector<std::string>> kept_after_clear(const std::vector<std::string>& bans,
                                                         const channel_membership::EntryOrderPlan& plan) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < bans.size(); ++i) {
    if (!plan.applies[i]) kept.push_back(bans[i]);
  }
  if (kept.size() == bans.size()) return std::nullopt;
  return kept;
}

// The orders in the registry, then, for a locally registered channel, in the store beside its
// bans, so that a restart brings them back with the list.
std::expected<void, ChannelMembershipError> store_orders(const ChannelListService& service, std::string_view name,
                                                         const BanAction& action, const std::vector<std::string>& keys,
                                                         const protocol::ChangeOrder& order) {
  if (auto stored = channel_membership::store_channel_entry_orders(
          service.registry, name, channel_membership::ChannelEntryList::Bans, keys, order,
          action.kind == BanActionKind::Clear);
      !stored) {
    return stored;
  }
  return store_registered_ban_orders(service, name);
}

BanResult change_under_write_lock(const ChannelListService& service, const std::optional<BanActor>& actor,
                                  std::string_view channel, BanAction action,
                                  const channel_membership::ChannelEntryOrdering& ordering) {
  if (auto synced = resync_channels_and_bans(service); !synced) return std::unexpected(synced.error());
  auto snapshot = channel_membership::snapshot_channel_for_operator(
      service.registry, actor ? std::string_view(actor->name) : std::string_view(),
      actor ? actor->level : kLinkActorLevel, channel);
  if (!snapshot) return std::unexpected(snapshot.error());
  if (!*snapshot) return std::nullopt;
  auto& current = **snapshot;
  auto held = channel_membership::channel_entry_orders(service.registry, current.name,
                                                       channel_membership::ChannelEntryList::Bans);
  if (!held) return std::unexpected(held.error());
  const std::vector<std::string> keys = named_keys(action, current.bans);
  const auto plan = *held ? channel_membership::plan_entry_orders(ordering, (*held)->entries, keys, (*held)->floor)
                          : channel_membership::plan_entry_orders(ordering, {}, keys);
  // An add or a removal that a later change of its ban text outranks changes nothing.
  if (action.kind != BanActionKind::Clear && !plan.applies.front()) return BanChange{std::move(current.name), false};
  const bool clear = action.kind == BanActionKind::Clear;
  auto after = clear && plan.linked ? kept_after_clear(current.bans, plan)
                                    : banned_after(current.bans, std::move(action));
  if (!after) {
    // A linked change stores its order whatever it changed here; every other server does too.
    if (plan.linked) {
      if (auto stored = store_orders(service, current.name, {clear ? BanActionKind::Clear : BanActionKind::Add, {}},
                                     keys, *plan.order);
          !stored) {
        return std::unexpected(stored.error());
      }
    }
    return BanChange{std::move(current.name), false};
  }
  if (current.locally_registered &&
      !channel::replace_registered_channel_bans(service.database, current.name, *after)) {
    return std::unexpected(ChannelMembershipError::Storage);
  }
  auto replaced = channel_membership::replace_channel_bans_in_registry(service.registry, current.name, std::move(*after));
  if (!replaced) return std::unexpected(replaced.error());
  if (!*replaced) return std::nullopt;
  BanChange change{std::move((*replaced)->name), true};
  if (plan.order) {
    if (auto stored = store_orders(service, change.name, {clear ? BanActionKind::Clear : BanActionKind::Add, {}}, keys,
                                   *plan.order);
        !stored) {
      return std::unexpected(stored.error());
    }
    if (!plan.linked) change.taken = plan.order;
  }
  return change;
}

}  // namespace

BanResult change_channel_bans(const ChannelListService& service, const std::optional<BanActor>& actor,
                              std::string_view channel, BanAction action,
                              const channel_membership::ChannelEntryOrdering& ordering) {
  return with_list_write_lock(service, ChannelMembershipError::LockPoisoned, [&] {
    return change_under_write_lock(service, actor, channel, std::move(action), ordering);
  });
}

}  // namespace korvane::channel_list
