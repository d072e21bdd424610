#pragma once
// The channel store: the registered channels (registered_channels with the list revision in
// registered_channel_state) and their ban lists (channel_bans) in main.sqlite. Reading the whole
// list and the ban lists, replacing the whole list under the revision rule, and the combined
// load of the list with the runtime policy. Every function blocks: callers run it on the
// blocking pool. Each borrows a connection of the database for its length (a reader for the
// reads, the writer for a replacement) and runs one transaction on it.
//
// Revision rule: the list revision starts at 1 and rises by exactly 1 in the transaction of
// every list write; a writer names the revision it read and fails with RevisionConflict when
// the stored one differs.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/store/channel_runtime_policy.hpp"
#include "state/channels/store/channel_store_error.hpp"
#include "state/channels/store/registered_channel.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::channel {

// A table holds at most this many registered channels.
inline constexpr std::size_t kMaxRegisteredChannels = 1023;

// The channel rows of the open transaction, in sort_order. A damaged operator list is repaired
// (entries dropped, KORVANE_CHANNEL_OPERATORS_DEGRADED lines); stored operator and voice names
// are read with the stored-name rule (is_acceptable_stored_name), whatever user-name rule is in
// force. Every other damage is InvalidStoredChannel; a failed read is Storage.
[[nodiscard]] std::expected<std::vector<RegisteredChannel>, ChannelStoreError>
decode_registered_channel_rows(db::Connection& connection);

// The ban rows of the open transaction, by channel key. A name that is no channel name is
// InvalidChannel; a gap in sort_order or an empty ban InvalidStoredChannel.
[[nodiscard]] std::expected<StoredChannelBans, ChannelStoreError> decode_channel_ban_rows(
    db::Connection& connection);

// Writes the bans of one channel with sort_order 0, 1, ... inside the caller's transaction. An
// empty ban is InvalidChannel; a failed insert (two bans equal but for ASCII case) Storage.
[[nodiscard]] std::expected<void, ChannelStoreError> insert_channel_ban_rows(
    db::Connection& connection, std::string_view channel_name, std::span<const std::string> bans);

[[nodiscard]] std::expected<RegisteredChannelList, ChannelStoreError> load_registered_channels(
    const db::MainDatabase& database);

// The list as load_registered_channels reads it, unless the stored list revision is still
// `known`: none then, and no channel row is read. Every list write raises the revision, so an
// equal revision means an equal list.
[[nodiscard]] std::expected<std::optional<RegisteredChannelList>, ChannelStoreError> load_registered_channels_after(
    const db::MainDatabase& database, std::optional<std::uint64_t> known);

[[nodiscard]] std::expected<StoredChannelBans, ChannelStoreError> load_channel_bans(
    const db::MainDatabase& database);

[[nodiscard]] std::expected<ChannelRuntimePolicy, ChannelStoreError> load_channel_runtime_policy(
    const db::MainDatabase& database);

// Makes `channels` the registered-channel list, in that order, and answers the list as stored
// afterwards. A channel that was stored keeps its moderated and topic-changeable flags, and its
// operators and voices wherever the new entry's list is empty; its bans follow it, also when its
// spelling changed. Channels left out are deleted with their bans.
[[nodiscard]] std::expected<RegisteredChannelList, ChannelStoreError> replace_registered_channels(
    const db::MainDatabase& database, std::uint64_t expected_revision,
    std::span<const RegisteredChannel> channels);

// What a join reads: the registered channels (shared, never null) and the runtime policy.
struct LoadedChannelState {
  std::shared_ptr<const RegisteredChannelList> channels;
  ChannelRuntimePolicy policy;
};

// Both loads; none when either fails (the error is dropped).
std::optional<LoadedChannelState> load_channel_state(const db::MainDatabase& database);

}  // namespace korvane::channel
