#include "state/channels/list/channel_settings_changes.hpp"

#include "state/channels/list/list_write_lock.hpp"

#include <vector>

#include <algorithm>
#include <limits>
#include <utility>

#include "cp932.hpp"
#include "state/channels/list/channel_setting_orders.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/registry/registered_projection.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/registered_channel.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/store/channel_store_updates.hpp"

namespace korvane::channel_list {
namespace {

using channel::RegisteredChannel;
using channel::RegisteredChannelList;
using channel_membership::ChannelRegistryState;
using channel_membership::ChannelSettingsSnapshot;
using channel_membership::kModeModerated;
using channel_membership::kModePrivate;
using channel_membership::kModeRegistered;
using channel_membership::kModeTopic;

constexpr std::uint64_t kChangerMinLevel = 2;  // Moderator
constexpr std::uint64_t kMaxChannelLevel = 5;

template <class T>
using Result = std::expected<T, ChannelMembershipError>;

std::unexpected<ChannelMembershipError> failure(ChannelMembershipError error) { return std::unexpected(error); }

// Runs work(list) under the channel-list write lock with the registered channels as stored.
template <class Work>
auto under_write_lock(const ChannelListService& service, Work&& work)
    -> std::invoke_result_t<Work&, const RegisteredChannelList&> {
  return with_list_write_lock_and_list(service, ChannelMembershipError::LockPoisoned, ChannelMembershipError::Storage,
                                       work);
}

// The stored row of a channel as it will be: the snapshot's settings with the mode's flags and
// the changed level, limit or topic. Storage when the record cannot be built.
struct RowChange {
  std::uint64_t mode = 0;
  std::uint64_t min_level = 0;
  std::uint16_t member_limit = 0;
};

Result<RegisteredChannel> rebuilt_row(const ChannelListService& service, const ChannelSettingsSnapshot& snapshot,
                                      const RowChange& change) {
  if (change.min_level > kMaxChannelLevel) return failure(ChannelMembershipError::Storage);
  auto row = channel::new_registered_channel(snapshot.name, snapshot.topic, (change.mode & kModePrivate) != 0,
                                             static_cast<std::uint8_t>(change.min_level), change.member_limit);
  if (!row) return failure(ChannelMembershipError::Storage);
  row->is_moderated = (change.mode & kModeModerated) != 0;
  row->is_topic_changeable = (change.mode & kModeTopic) != 0;
  auto with_operators = channel::with_operators_copy(std::move(*row), snapshot.operators, service.user_name_mode);
  if (!with_operators) return failure(ChannelMembershipError::Storage);
  auto with_lists = channel::with_voices_copy(std::move(*with_operators), snapshot.voices, service.user_name_mode);
  if (!with_lists) return failure(ChannelMembershipError::Storage);
  return std::move(*with_lists);
}

RowChange unchanged(const ChannelSettingsSnapshot& snapshot) {
  return RowChange{snapshot.mode, snapshot.min_level, snapshot.member_limit};
}

// The order a change of a one-valued setting takes under `ordering` against the held one: none
// without `decide`; `lost` when the held one is greater.
struct DecidedOrder {
  bool lost = false;
  std::optional<protocol::ChangeOrder> order;
};

DecidedOrder decide_order(const ChannelChangeOrdering& ordering, const std::optional<protocol::ChangeOrder>& held) {
  if (!ordering.decide) return {};
  auto order = ordering.decide(held);
  return DecidedOrder{!order.has_value(), std::move(order)};
}

// Writes (registered) or deletes the row under the list's revision.
Result<void> write_row(const ChannelListService& service, const RegisteredChannelList& list,
                       const ChannelSettingsSnapshot& snapshot, const RowChange& change, bool registered) {
  auto row = rebuilt_row(service, snapshot, change);
  if (!row) return failure(row.error());
  auto stored = channel::store_registered_channel(service.database, list.revision, *row, snapshot.bans, registered);
  if (!stored) return failure(ChannelMembershipError::Storage);
  remember_registered_channels(service, std::move(*stored));
  return {};
}

// The stored row of a registered channel; null when the list holds none of that name.
const RegisteredChannel* stored_row(const RegisteredChannelList& list, std::string_view name) {
  const auto key = channel::channel_key(name);
  if (!key) return nullptr;
  const auto found = std::ranges::find_if(list.channels, [&](const RegisteredChannel& row) {
    return channel::channel_key(row.name) == key;
  });
  return found == list.channels.end() ? nullptr : &*found;
}

// Whether the stored row of a channel registered here says other than the registry: a linked
// server's state may have changed the registry alone (its initial exchange), and the list reply
// puts the stored row back over the registry, so a change that leaves the registry's value as it
// is still writes the row then.
bool row_differs(const RegisteredChannelList& list, const ChannelSettingsSnapshot& snapshot) {
  const RegisteredChannel* row = stored_row(list, snapshot.name);
  if (row == nullptr) return true;
  return row->topic != snapshot.topic || row->min_level != snapshot.min_level ||
         row->member_limit != snapshot.member_limit || row->is_private != ((snapshot.mode & kModePrivate) != 0) ||
         row->is_moderated != ((snapshot.mode & kModeModerated) != 0) ||
         row->is_topic_changeable != ((snapshot.mode & kModeTopic) != 0);
}

Result<std::optional<ChannelSettingsSnapshot>> snapshot(const ChannelListService& service, std::string_view channel) {
  return channel_membership::snapshot_channel_settings(service.registry, channel);
}

// The topic written on the registered channels as the cache holds them, with no read before
// the write: its revision check tells a list that is no longer the stored one, which is then
// read afresh and written on.
std::expected<RegisteredChannelList, channel::ChannelStoreError> store_topic(const ChannelListService& service,
                                                                            std::string_view name,
                                                                            std::string_view topic) {
  if (const auto cached = cached_registered_channels(service)) {
    auto stored = channel::set_registered_channel_topic(service.database, *cached, name, topic);
    if (stored || stored.error().kind() != channel::ChannelStoreErrorKind::RevisionConflict) return stored;
  }
  auto list = current_registered_channels(service);
  if (!list) return std::unexpected(std::move(list.error()));
  return channel::set_registered_channel_topic(service.database, **list, name, topic);
}

// The orders a change of a channel registered here leaves, stored beside its row so that a
// restart brings them back; nothing for a channel registered nowhere here.
Result<void> store_orders(const ChannelListService& service, std::string_view name,
                          std::vector<channel::StoredSettingOrder> orders) {
  if (orders.empty()) return {};
  if (!channel::channel_key(name)) return failure(ChannelMembershipError::InvalidChannel);
  if (!channel::keep_channel_setting_orders(service.database, orders)) return failure(ChannelMembershipError::Storage);
  return {};
}

Result<void> store_order(const ChannelListService& service, std::string_view name, channel::ChannelSettingPart part,
                         const std::optional<protocol::ChangeOrder>& order) {
  const auto key = channel::channel_key(name);
  if (!key) return failure(ChannelMembershipError::InvalidChannel);
  auto stored = stored_setting_order(*key, part, order);
  if (!stored) return {};
  return store_orders(service, name, {std::move(*stored)});
}

// A name a user registers: a channel name without control bytes or DEL.
bool is_registrable_name(std::string_view name) {
  if (!channel::is_valid_channel_name(name)) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

Result<ChannelRegistration> register_channel(const ChannelListService& service, std::string_view name,
                                             bool prefix_hash) {
  if (!is_registrable_name(name)) return failure(ChannelMembershipError::InvalidChannel);
  const std::string display = channel::hash_prefixed_channel_name(name, prefix_hash);
  if (!is_registrable_name(display)) return failure(ChannelMembershipError::InvalidChannel);
  const std::string key = *channel::channel_key(display);
  return under_write_lock(service, [&](const RegisteredChannelList& list) -> Result<ChannelRegistration> {
    const auto policy = channel::load_channel_runtime_policy(service.policy_database);
    if (!policy) return failure(ChannelMembershipError::Storage);
    // Checked under the registry lock on the synchronised state, which is then released: the
    // store is written without it.
    auto checked = service.registry.state->with([&](ChannelRegistryState& state) -> Result<std::optional<ChannelRegistration>> {
      if (auto synced = channel_membership::project_registered_channels(state, list, service.registry.protocol_locale);
          !synced) {
        return failure(synced.error());
      }
      if (const auto found = state.channels.find(key); found != state.channels.end()) {
        return ChannelRegistration{RegistrationOutcome::AlreadyExists, found->second.name};
      }
      if (state.channels.size() >= policy->max_channels_total) {
        return ChannelRegistration{RegistrationOutcome::TooManyChannels, display};
      }
      return std::nullopt;
    });
    if (!checked) return failure(ChannelMembershipError::LockPoisoned);
    if (!*checked) return failure(checked->error());
    if (checked->value()) return std::move(*checked->value());
    auto record = channel::default_registered_channel(display, service.registry.protocol_locale);
    if (!record) return failure(ChannelMembershipError::InvalidChannel);
    const RegisteredChannel filled = channel::fill_registered_channel_defaults(std::move(*record), service.registry.protocol_locale);
    auto stored = channel::store_registered_channel(service.database, list.revision, filled, {}, true);
    if (!stored) return failure(ChannelMembershipError::Storage);
    // An ad hoc channel that took the key meanwhile becomes the registered one.
    if (auto applied = channel_membership::apply_registered_channels(service.registry, *stored); !applied) {
      return failure(applied.error());
    }
    remember_registered_channels(service, std::move(*stored));
    return ChannelRegistration{RegistrationOutcome::Registered, display};
  });
}

Result<std::optional<ModeChange>> set_channel_mode(const ChannelListService& service, std::string_view channel,
                                                   std::uint64_t mode, RegistrationRequest request,
                                                   const ChannelModeOrdering& ordering) {
  return under_write_lock(service, [&](const RegisteredChannelList& list) -> Result<std::optional<ModeChange>> {
    auto found = snapshot(service, channel);
    if (!found) return failure(found.error());
    if (!*found) return std::nullopt;
    const ChannelSettingsSnapshot& current = **found;
    const std::uint64_t old_mode = current.mode & 15;
    std::optional<channel_membership::ChannelModeOrders> orders;
    if (ordering.decide) {
      auto [bits, after] = ordering.decide(old_mode, current.mode_orders);
      mode = bits;
      if (after != current.mode_orders) orders = std::move(after);
    }
    const bool stored = current.locally_registered;
    const bool keep = request == RegistrationRequest::Keep ? stored : request == RegistrationRequest::Register;
    const std::uint64_t new_mode = (mode & 15) | (keep ? kModeRegistered : 0);
    if (orders && keep) {
      const auto key = channel::channel_key(current.name);
      if (!key) return failure(ChannelMembershipError::InvalidChannel);
      if (auto kept = store_orders(service, current.name, changed_letter_orders(*key, current.mode_orders, *orders));
          !kept) {
        return failure(kept.error());
      }
    }
    if (new_mode == old_mode && keep == stored) {
      if (stored && row_differs(list, current)) {
        if (auto written = write_row(service, list, current, unchanged(current), true); !written) {
          return failure(written.error());
        }
      }
      if (orders) {
        auto set = channel_membership::set_channel_mode_in_registry(service.registry, channel, old_mode, stored,
                                                                    std::move(orders));
        if (!set) return failure(set.error());
      }
      return ModeChange{current.name, old_mode, old_mode};
    }
    if (stored || keep) {
      RowChange change = unchanged(current);
      change.mode = new_mode;
      if (auto written = write_row(service, list, current, change, keep); !written) return failure(written.error());
      // A channel no longer registered here keeps its orders in memory only.
      if (stored && !keep) {
        const auto key = channel::channel_key(current.name);
        if (!key || !channel::forget_channel_setting_orders(service.database, *key)) {
          return failure(ChannelMembershipError::Storage);
        }
      }
    }
    auto set = channel_membership::set_channel_mode_in_registry(service.registry, channel, new_mode, keep,
                                                                std::move(orders));
    if (!set) return failure(set.error());
    return ModeChange{current.name, old_mode, new_mode};
  });
}

Result<LevelChange> set_channel_level(const ChannelListService& service, std::string_view channel,
                                      std::uint64_t actor_level, std::uint64_t level,
                                      const ChannelChangeOrdering& ordering) {
  return under_write_lock(service, [&](const RegisteredChannelList& list) -> Result<LevelChange> {
    if (actor_level < level || actor_level < kChangerMinLevel) {
      return LevelChange{level, level, std::nullopt, LevelOutcome::Refused};
    }
    auto found = snapshot(service, channel);
    if (!found) return failure(found.error());
    if (!*found) return LevelChange{level, level, std::nullopt, LevelOutcome::NoSuchChannel};
    const ChannelSettingsSnapshot& current = **found;
    if (actor_level < current.min_level) {
      return LevelChange{current.min_level, current.min_level, current.name, LevelOutcome::Refused};
    }
    const LevelChange unchanged_level{current.min_level, current.min_level, current.name, LevelOutcome::Unchanged};
    if (level == current.min_level && !ordering.same_value_stores_order) return unchanged_level;
    const auto decided = decide_order(ordering, current.level_order);
    if (decided.lost) return unchanged_level;
    if (current.locally_registered && (level != current.min_level || row_differs(list, current))) {
      RowChange change = unchanged(current);
      change.min_level = level;
      if (auto written = write_row(service, list, current, change, true); !written) return failure(written.error());
    }
    if (current.locally_registered) {
      if (auto kept = store_order(service, current.name, channel::ChannelSettingPart::Level, decided.order); !kept) {
        return failure(kept.error());
      }
    }
    if (auto set = channel_membership::set_channel_level_in_registry(service.registry, channel, level, decided.order);
        !set) {
      return failure(set.error());
    }
    if (level == current.min_level) return unchanged_level;
    return LevelChange{current.min_level, level, current.name, LevelOutcome::Changed};
  });
}

Result<std::optional<LimitChange>> set_channel_limit(const ChannelListService& service, std::string_view channel,
                                                     std::uint16_t limit, const ChannelChangeOrdering& ordering) {
  return under_write_lock(service, [&](const RegisteredChannelList& list) -> Result<std::optional<LimitChange>> {
    auto found = snapshot(service, channel);
    if (!found) return failure(found.error());
    if (!*found) return std::nullopt;
    const ChannelSettingsSnapshot& current = **found;
    const LimitChange unchanged_limit{current.name, current.member_limit, current.member_limit};
    if (limit == current.member_limit && !ordering.same_value_stores_order) return unchanged_limit;
    const auto decided = decide_order(ordering, current.limit_order);
    if (decided.lost) return unchanged_limit;
    if (current.locally_registered && (limit != current.member_limit || row_differs(list, current))) {
      RowChange change = unchanged(current);
      change.member_limit = limit;
      if (auto written = write_row(service, list, current, change, true); !written) return failure(written.error());
    }
    if (current.locally_registered) {
      if (auto kept = store_order(service, current.name, channel::ChannelSettingPart::Limit, decided.order); !kept) {
        return failure(kept.error());
      }
    }
    if (auto set = channel_membership::set_channel_limit_in_registry(service.registry, channel, limit, decided.order);
        !set) {
      return failure(set.error());
    }
    return LimitChange{current.name, current.member_limit, limit};
  });
}

Result<channel_membership::ChannelUpdateOutcome> set_channel_topic(const ChannelListService& service,
                                                                   std::string_view channel, std::string_view topic,
                                                                   bool allow_rtf,
                                                                   const ChannelChangeOrdering& ordering) {
  using Outcome = channel_membership::ChannelUpdateOutcome;
  return with_list_write_lock(service, ChannelMembershipError::LockPoisoned, [&]() -> Result<Outcome> {
    auto found = snapshot(service, channel);
    if (!found) return failure(found.error());
    const bool registered = *found && (*found)->locally_registered;
    // An unreadable store refuses the change, as it refuses every setting under the write lock;
    // a registered channel's write below finds out by itself.
    if (!registered && !current_registered_channels(service)) return failure(ChannelMembershipError::Storage);
    if (!*found) return Outcome{};
    const ChannelSettingsSnapshot& current = **found;
    if (topic.empty() || !channel_membership::passes_rtf_check(topic, true, allow_rtf)) return Outcome{};
    if (topic == current.topic && !ordering.same_value_stores_order) return Outcome{};
    std::optional<protocol::ChangeOrder> order;
    if (ordering.decide) {
      order = ordering.decide(current.topic_order);
      if (!order) return Outcome{};
    }
    if (registered) {
      if (auto kept = store_order(service, current.name, channel::ChannelSettingPart::Topic, order); !kept) {
        return failure(kept.error());
      }
    }
    bool store_same = false;
    if (registered && topic == current.topic) {
      const auto cached = cached_registered_channels(service);
      const RegisteredChannel* row = cached ? stored_row(*cached, current.name) : nullptr;
      store_same = row == nullptr || row->topic != topic;
    }
    if (topic == current.topic && !store_same) {
      return channel_membership::set_channel_topic_in_registry(service.registry, channel, topic, allow_rtf,
                                                               std::move(order));
    }
    // A registered channel's topic is stored before the registry changes, so that a store
    // failure leaves both as they were and only an applied topic is relayed.
    if (registered) {
      if (!encoding::encode_cp932_text(topic)) return failure(ChannelMembershipError::Encoding);
      auto stored = store_topic(service, current.name, topic);
      if (!stored) return failure(ChannelMembershipError::Storage);
      remember_registered_channels(service, std::move(*stored));
    }
    return channel_membership::set_channel_topic_in_registry(service.registry, channel, topic, allow_rtf,
                                                             std::move(order));
  });
}

}  // namespace korvane::channel_list
