#pragma once
// The channel list service: joins the registered-channel store and the in-memory channel
// registry. It holds the registry, the database handles, the live runtime policy and the
// channel-list write lock; every operation that changes a registered channel holds that lock
// from its first store read to its last registry update, so those operations never interleave.
// Lock order: the session registry's membership change or removal lock, then the write lock,
// then the registry mutex. Everything here blocks: run it on the blocking pool.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <variant>
#include <vector>

#include "storage/accounts/user_name_rules.hpp"
#include "bytes.hpp"
#include "state/channels/store/channel_runtime_policy.hpp"
#include "state/channels/store/channel_ban_orders.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/store/channel_store_error.hpp"
#include "state/channels/store/registered_channel.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "storage/db/main_database.hpp"
#include "protocol/text/key.hpp"
#include "rt/sync/sync.hpp"

namespace korvane::channel_list {

// The registered-channel list as last read, with its revision; null before the first read.
using RegisteredListCache = rt::Mutex<std::shared_ptr<const channel::RegisteredChannelList>>;

// A clone shares everything.
struct ChannelListService {
  channel_membership::ChannelRegistry registry;
  db::MainDatabase database;  // registered channels, bans, single-channel updates
  // The user-name rule that commands and the admin apply to the operator and voice names they
  // write (stored names are read without it).
  accounts::UserNameMode user_name_mode = accounts::UserNameMode::Ascii;
  db::MainDatabase policy_database;  // the runtime policy
  channel::ChannelRuntimePolicyControl policy;
  std::shared_ptr<rt::Mutex<std::monostate>> write_lock;  // guards no data
  std::uint64_t payload_limit = 0;
  // Joins, parts and list requests read the list through it (current_registered_channels).
  std::shared_ptr<RegisteredListCache> registered_cache = std::make_shared<RegisteredListCache>();
};

struct ChannelListStart {
  db::MainDatabase database;
  std::uint64_t payload_limit = 0;
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
  std::shared_ptr<const channel_membership::ChannelLogSink> channel_log;  // may be empty
  std::shared_ptr<std::atomic<bool>> channel_log_enabled;                  // may be empty
  accounts::UserNameMode user_name_mode = accounts::UserNameMode::Ascii;
};

// The start-up step: reads the runtime policy, builds the registry and the policy control,
// then loads every registered channel and every stored ban into the registry. The first failure
// ends it with its store error (a projection failure is InvalidStoredChannel).
[[nodiscard]] std::expected<ChannelListService, channel::ChannelStoreError> start_channel_list_service(
    ChannelListStart start);

// The registered channels as stored: the cached list while the stored revision still equals
// its revision (one revision read, no channel row), else the list read afresh, which the cache
// then keeps unless a newer one got there first. Every list write raises the revision, so the
// answer is the one a full read would give.
[[nodiscard]] std::expected<std::shared_ptr<const channel::RegisteredChannelList>, channel::ChannelStoreError>
current_registered_channels(const ChannelListService& service);

// The list the cache holds, with no read (none before the first); it may be older than the
// store: a write on it under the revision rule tells.
[[nodiscard]] std::shared_ptr<const channel::RegisteredChannelList> cached_registered_channels(
    const ChannelListService& service);

// Hands the cache a list a store write answered (the rows as committed under its revision), so
// that the next reader needs no row; the cache never goes back to an older revision.
void remember_registered_channels(const ChannelListService& service, channel::RegisteredChannelList list);

// What a join reads: the registered channels (current_registered_channels) and the runtime
// policy as stored.
[[nodiscard]] std::expected<channel::LoadedChannelState, channel::ChannelStoreError> load_current_channel_state(
    const ChannelListService& service);

// Re-reads the registered channels (current_registered_channels) and projects them into the
// registry.
[[nodiscard]] std::expected<void, channel::ChannelStoreError> resync_registry_from_store(
    const ChannelListService& service);

// Every locally registered channel takes its stored ban list (an empty one when none is
// stored); other channels keep theirs. Raises the registry revision once.
[[nodiscard]] std::expected<void, channel_membership::ChannelMembershipError> apply_stored_channel_bans(
    const channel_membership::ChannelRegistry& registry, const channel::StoredChannelBans& bans);

// Every locally registered channel takes the orders stored for its bans, their removals and the
// last clear, as a start-up finds them.
[[nodiscard]] std::expected<void, channel_membership::ChannelMembershipError> apply_stored_ban_orders(
    const channel_membership::ChannelRegistry& registry, const channel::StoredChannelBanOrders& orders);

// The registry's ban orders of a locally registered channel (by its name) written to the store
// in place of those kept; nothing for another channel. Blocks.
[[nodiscard]] std::expected<void, channel_membership::ChannelMembershipError> store_registered_ban_orders(
    const ChannelListService& service, std::string_view channel);

// The channel list for a user: the registry re-synchronised from the store, then one 618 per
// channel the user may see (level at least the channel's, private ones from level 2), in
// creation order, and the 617 end. A channel whose name or topic has no form in the session's
// encoding, or whose entry does not fit a frame, is left out and counted in one
// "KORVANE_CHANNEL_TEXT_ENCODING_SKIPPED command=channel-list channels=<n>" line.
[[nodiscard]] std::expected<std::vector<protocol::Bytes>, channel::ChannelStoreError> build_channel_list_reply(
    const ChannelListService& service, std::uint64_t user_level, bool utf8);

}  // namespace korvane::channel_list
