#pragma once
// Changes of one registered channel in main.sqlite: register, update the settings of or delete
// one channel, replace its topic, operator or voice list, the voice lists of several channels at
// once, or its ban list. Each is one IMMEDIATE transaction on the writer under the revision rule
// of the channel store (the ban list, which has no revision, excepted) and answers the list as
// committed. Every function blocks: callers run it on the blocking pool.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/channels/store/channel_store_error.hpp"
#include "state/channels/store/registered_channel.hpp"
#include "storage/accounts/user_name_rules.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::channel {

// `registered` true inserts the channel (at the end of the list, with its bans) or, when a
// channel of its key is stored, updates that row's private, moderated, topic-changeable, limit
// and level columns and replaces its bans, keeping its spelling, topic, motd and lists.
// `registered` false deletes the stored channel of that key with its bans and closes the gap in
// sort_order; the revision rises also when nothing was stored.
[[nodiscard]] std::expected<RegisteredChannelList, ChannelStoreError> store_registered_channel(
    const db::MainDatabase& database, std::uint64_t expected_revision, const RegisteredChannel& channel,
    std::span<const std::string> bans, bool registered);

// The topic of the stored channel of that key. A topic without a CP932 form, or empty, is
// InvalidChannel; a channel that is not stored InvalidStoredChannel.
[[nodiscard]] std::expected<RegisteredChannelList, ChannelStoreError> set_registered_channel_topic(
    const db::MainDatabase& database, std::uint64_t expected_revision, std::string_view name,
    std::string_view topic);
// The same for a caller that holds the list as stored under its revision (a stale one is
// RevisionConflict): the stored spelling is taken from it and the answer is that list with the
// topic changed, so no row is read.
[[nodiscard]] std::expected<RegisteredChannelList, ChannelStoreError> set_registered_channel_topic(
    const db::MainDatabase& database, const RegisteredChannelList& known, std::string_view name,
    std::string_view topic);

// The voice list of the stored channel of that key, checked with with_voices under the mode.
[[nodiscard]] std::expected<RegisteredChannelList, ChannelStoreError> set_registered_channel_voices(
    const db::MainDatabase& database, accounts::UserNameMode mode, std::uint64_t expected_revision,
    std::string_view name, std::span<const std::string> voices);

// The operator list of the channel stored under exactly that name (the caller passes the stored
// spelling), checked with with_operators under the mode.
[[nodiscard]] std::expected<RegisteredChannelList, ChannelStoreError> set_registered_channel_operators(
    const db::MainDatabase& database, accounts::UserNameMode mode, std::uint64_t expected_revision,
    std::string_view name, std::span<const std::string> operators);

using ChannelVoiceList = std::pair<std::string, std::vector<std::string>>;

// The voice lists of several stored channels in one write; no pairs reads the list and writes
// nothing, whatever the expected revision.
[[nodiscard]] std::expected<RegisteredChannelList, ChannelStoreError> set_registered_voice_lists(
    const db::MainDatabase& database, accounts::UserNameMode mode, std::uint64_t expected_revision,
    std::span<const ChannelVoiceList> pairs);

// The ban list of the channel stored under exactly that name; the revision does not move.
[[nodiscard]] std::expected<void, ChannelStoreError> replace_registered_channel_bans(
    const db::MainDatabase& database, std::string_view name, std::span<const std::string> bans);

}  // namespace korvane::channel
