#include "state/channels/list/channel_list_service.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "state/channels/list/channel_setting_orders.hpp"
#include "state/channels/store/channel_diagnostics.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/membership/command_queries.hpp"
#include "state/channels/membership/registry/registered_projection.hpp"
#include "messages/channels/channel_list.hpp"
#include "wire_text.hpp"

namespace korvane::channel_list {
namespace {

using channel::ChannelStoreError;
using channel::ChannelStoreErrorKind;
using channel_membership::ChannelRegistry;
using channel_membership::ChannelRegistryState;

constexpr std::uint64_t kModeratorLevel = 2;

ChannelStoreError invalid_stored() { return ChannelStoreError(ChannelStoreErrorKind::InvalidStoredChannel); }

[[nodiscard]] std::expected<void, ChannelStoreError> project(const ChannelRegistry& registry,
                                                             const channel::RegisteredChannelList& list) {
  if (!channel_membership::apply_registered_channels(registry, list)) return std::unexpected(invalid_stored());
  return {};
}

// Two readers may race past one write: the cache never goes back to an older revision.
void keep_newer(RegisteredListCache& cache, const std::shared_ptr<const channel::RegisteredChannelList>& fresh) {
  (void)cache.with([&](std::shared_ptr<const channel::RegisteredChannelList>& held) {
    if (!held || held->revision < fresh->revision) held = fresh;
  });
}

}  // namespace

std::expected<void, channel_membership::ChannelMembershipError> apply_stored_channel_bans(
    const ChannelRegistry& registry, const channel::StoredChannelBans& bans) {
  auto done = registry.state->with([&](ChannelRegistryState& state) {
    for (auto& [key, record] : state.channels) {
      if (!record.locally_registered) continue;
      const auto stored = bans.find(key);
      record.bans = stored == bans.end() ? std::vector<std::string>() : stored->second;
    }
    ++state.revision;
  });
  if (!done) return std::unexpected(channel_membership::ChannelMembershipError::LockPoisoned);
  return {};
}

std::expected<void, channel_membership::ChannelMembershipError> apply_stored_ban_orders(
    const ChannelRegistry& registry, const channel::StoredChannelBanOrders& orders) {
  const auto order_of = [](const channel::StoredChangeOrder& stored) {
    return protocol::ChangeOrder{stored.millis, stored.server};
  };
  auto done = registry.state->with([&](ChannelRegistryState& state) {
    for (auto& [key, record] : state.channels) {
      if (!record.locally_registered) continue;
      const auto stored = orders.find(key);
      if (stored == orders.end()) continue;
      for (const auto& [ban, order] : stored->second.bans) record.ban_orders.insert_or_assign(ban, order_of(order));
      if (stored->second.clear) record.ban_clear_order = order_of(*stored->second.clear);
    }
  });
  if (!done) return std::unexpected(channel_membership::ChannelMembershipError::LockPoisoned);
  return {};
}

std::expected<void, channel_membership::ChannelMembershipError> store_registered_ban_orders(
    const ChannelListService& service, std::string_view channel) {
  using channel_membership::ChannelMembershipError;
  const auto key = channel::channel_key(channel);
  if (!key) return std::unexpected(ChannelMembershipError::InvalidChannel);
  auto held = service.registry.state->with([&](ChannelRegistryState& state) -> std::optional<channel::StoredBanOrders> {
    const auto found = state.channels.find(*key);
    if (found == state.channels.end() || !found->second.locally_registered) return std::nullopt;
    channel::StoredBanOrders stored;
    for (const auto& [ban, order] : found->second.ban_orders) {
      stored.bans.emplace(ban, channel::StoredChangeOrder{order.millis, order.server});
    }
    if (const auto& clear = found->second.ban_clear_order) {
      stored.clear = channel::StoredChangeOrder{clear->millis, clear->server};
    }
    return stored;
  });
  if (!held) return std::unexpected(ChannelMembershipError::LockPoisoned);
  if (!*held) return {};
  if (!channel::replace_channel_ban_orders(service.database, *key, **held)) {
    return std::unexpected(ChannelMembershipError::Storage);
  }
  return {};
}

std::expected<ChannelListService, ChannelStoreError> start_channel_list_service(ChannelListStart start) {
  const db::MainDatabase policy_database = start.database;
  auto policy = channel::load_channel_runtime_policy(policy_database);
  if (!policy) return std::unexpected(std::move(policy.error()));
  auto registry = channel_membership::new_channel_registry(start.payload_limit, start.locale);
  registry.channel_log = std::move(start.channel_log);
  if (start.channel_log_enabled) registry.channel_log_enabled = std::move(start.channel_log_enabled);
  channel::ChannelRuntimePolicyControl control(*policy, registry.anonymous_leech_identity);
  ChannelListService service{registry,
                             std::move(start.database),
                             start.user_name_mode,
                             policy_database,
                             std::move(control),
                             std::make_shared<rt::Mutex<std::monostate>>(),
                             start.payload_limit};
  auto list = channel::load_registered_channels(service.database);
  if (!list) return std::unexpected(std::move(list.error()));
  if (auto projected = project(service.registry, *list); !projected) return std::unexpected(projected.error());
  auto bans = channel::load_channel_bans(service.database);
  if (!bans) return std::unexpected(std::move(bans.error()));
  if (!apply_stored_channel_bans(service.registry, *bans)) return std::unexpected(invalid_stored());
  // Each registered channel's settings come back with the orders they were set with.
  auto orders = channel::read_channel_setting_orders(service.database);
  if (!orders) return std::unexpected(ChannelStoreError(ChannelStoreErrorKind::Storage));
  if (!restore_channel_setting_orders(service.registry, *orders)) return std::unexpected(invalid_stored());
  auto ban_orders = channel::load_channel_ban_orders(service.database);
  if (!ban_orders) return std::unexpected(std::move(ban_orders.error()));
  if (!apply_stored_ban_orders(service.registry, *ban_orders)) return std::unexpected(invalid_stored());
  return service;
}

std::shared_ptr<const channel::RegisteredChannelList> cached_registered_channels(const ChannelListService& service) {
  using Cached = std::shared_ptr<const channel::RegisteredChannelList>;
  return service.registered_cache->with([](Cached& held) { return held; }).value_or(nullptr);
}

std::expected<std::shared_ptr<const channel::RegisteredChannelList>, ChannelStoreError> current_registered_channels(
    const ChannelListService& service) {
  auto& cache = *service.registered_cache;
  const auto cached = cached_registered_channels(service);
  std::optional<std::uint64_t> known;
  if (cached) known = cached->revision;
  auto read = channel::load_registered_channels_after(service.database, known);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return cached;
  auto fresh = std::make_shared<const channel::RegisteredChannelList>(std::move(**read));
  keep_newer(cache, fresh);
  return fresh;
}

void remember_registered_channels(const ChannelListService& service, channel::RegisteredChannelList list) {
  keep_newer(*service.registered_cache, std::make_shared<const channel::RegisteredChannelList>(std::move(list)));
}

std::expected<channel::LoadedChannelState, ChannelStoreError> load_current_channel_state(
    const ChannelListService& service) {
  auto channels = current_registered_channels(service);
  if (!channels) return std::unexpected(std::move(channels.error()));
  auto policy = channel::load_channel_runtime_policy(service.database);
  if (!policy) return std::unexpected(std::move(policy.error()));
  return channel::LoadedChannelState{std::move(*channels), *policy};
}

std::expected<void, ChannelStoreError> resync_registry_from_store(const ChannelListService& service) {
  auto list = current_registered_channels(service);
  if (!list) return std::unexpected(std::move(list.error()));
  return project(service.registry, **list);
}

std::expected<std::vector<protocol::Bytes>, ChannelStoreError> build_channel_list_reply(
    const ChannelListService& service, std::uint64_t user_level, bool utf8) {
  if (auto synced = resync_registry_from_store(service); !synced) return std::unexpected(std::move(synced.error()));
  auto rows = channel_membership::snapshot_channel_list_entries(service.registry);
  if (!rows) return std::unexpected(invalid_stored());
  std::vector<protocol::Bytes> frames;
  frames.reserve(rows->size() + 1);
  std::uint64_t skipped = 0;
  for (const auto& row : *rows) {
    if (row.min_level > user_level || (row.is_private && user_level < kModeratorLevel)) continue;
    auto name = protocol::encode_wire_text(row.name, utf8);
    auto topic = name ? protocol::encode_wire_text(row.topic, utf8) : std::move(name);
    if (!name || !topic) {
      ++skipped;
      continue;
    }
    auto frame = protocol::encode_channel_list_entry(name->view(), row.member_total, topic->view(),
                                                     service.payload_limit);
    if (!frame) {
      ++skipped;
      continue;
    }
    frames.push_back(std::move(*frame));
  }
  auto end = protocol::encode_channel_list_end(service.payload_limit);
  if (!end) return std::unexpected(invalid_stored());
  frames.push_back(std::move(*end));
  if (skipped != 0) {
    channel::write_channel_diagnostic("KORVANE_CHANNEL_TEXT_ENCODING_SKIPPED command=channel-list channels=" +
                                      std::to_string(skipped));
  }
  return frames;
}

}  // namespace korvane::channel_list
