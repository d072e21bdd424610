#include "state/channels/store/channel_store_updates.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "cp932.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/store/store_steps.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"

namespace korvane::channel {
namespace {

constexpr std::string_view kUpdateSettings =
    "UPDATE registered_channels SET is_private = ?1, is_moderated = ?2, is_topic_changeable = ?3, "
    "member_limit = ?4, min_level = ?5 WHERE name = ?6";
constexpr std::string_view kCountChannels = "SELECT COUNT(*) FROM registered_channels";
constexpr std::string_view kSelectSortOrder = "SELECT sort_order FROM registered_channels WHERE name = ?1";
constexpr std::string_view kDeleteRow = "DELETE FROM registered_channels WHERE name = ?1";
constexpr std::string_view kShiftUp =
    "UPDATE registered_channels SET sort_order = sort_order + ?1 WHERE sort_order > ?2";
constexpr std::string_view kShiftDown =
    "UPDATE registered_channels SET sort_order = sort_order - ?1 - 1 WHERE sort_order > ?1";
constexpr std::string_view kDeleteBans = "DELETE FROM channel_bans WHERE channel_name = ?1";
constexpr std::string_view kUpdateVoices = "UPDATE registered_channels SET voices_json = ?1 WHERE name = ?2";
constexpr std::string_view kUpdateOperators = "UPDATE registered_channels SET operators_json = ?1 WHERE name = ?2";
constexpr std::string_view kUpdateTopic = "UPDATE registered_channels SET topic = ?1 WHERE name = ?2";
constexpr std::string_view kChannelExists = "SELECT EXISTS(SELECT 1 FROM registered_channels WHERE name = ?1)";
constexpr std::int64_t kSortShift = 1024;

using Result = std::expected<RegisteredChannelList, ChannelStoreError>;

std::unexpected<ChannelStoreError> fail(ChannelStoreErrorKind kind) { return std::unexpected(ChannelStoreError(kind)); }
std::unexpected<ChannelStoreError> storage_failure(db::SqliteError error) {
  return std::unexpected(ChannelStoreError::storage(std::move(error)));
}
bool overflows(std::uint64_t expected_revision) { return expected_revision == std::numeric_limits<std::uint64_t>::max(); }

// The stored spelling of the channel whose key is that of `name`; none when it is not stored.
std::expected<std::optional<std::string>, ChannelStoreError> stored_name_of(db::Connection& connection,
                                                                            std::string_view name) {
  auto channels = decode_registered_channel_rows(connection);
  if (!channels) return std::unexpected(std::move(channels.error()));
  const auto key = channel_key(name);
  for (const auto& stored : *channels) {
    if (channel_key(stored.name) == key) return stored.name;
  }
  return std::nullopt;
}

std::expected<void, ChannelStoreError> replace_bans(db::Connection& connection, std::string_view name,
                                                    std::span<const std::string> bans) {
  if (auto deleted = db::execute_statement(connection, kDeleteBans, {name}); !deleted) {
    return storage_failure(std::move(deleted.error()));
  }
  return insert_channel_ban_rows(connection, name, bans);
}

std::expected<void, ChannelStoreError> insert_row(db::Connection& connection, const RegisteredChannel& channel,
                                                  std::span<const std::string> bans) {
  auto count = db::query_single_row(connection, kCountChannels, {}, db::read_integer_column);
  if (!count) return storage_failure(std::move(count.error()));
  if (*count >= static_cast<std::int64_t>(kMaxRegisteredChannels)) return fail(ChannelStoreErrorKind::TooManyChannels);
  auto inserted = db::execute_statement(
      connection, store_steps::kInsertChannelRow,
      {channel.name, channel.topic, std::int64_t{channel.is_private}, std::int64_t{channel.min_level}, *count,
       std::int64_t{channel.member_limit}, store_steps::write_name_list_json(channel.operators),
       std::int64_t{channel.is_moderated}, std::int64_t{channel.is_topic_changeable},
       store_steps::write_name_list_json(channel.voices), channel.motd, std::int64_t{channel.is_anonymous},
       channel.anonymous_label});
  if (!inserted) return storage_failure(std::move(inserted.error()));
  return replace_bans(connection, channel.name, bans);
}

std::expected<void, ChannelStoreError> delete_row(db::Connection& connection, const std::string& stored_name) {
  auto order = db::query_single_row(connection, kSelectSortOrder, {stored_name}, db::read_integer_column);
  if (!order && order.error().kind == db::SqliteErrorKind::QueryReturnedNoRows) return {};
  if (!order) return storage_failure(std::move(order.error()));
  const std::int64_t gap = *order;
  if (auto deleted = db::execute_statement(connection, kDeleteRow, {stored_name}); !deleted) {
    return storage_failure(std::move(deleted.error()));
  }
  if (auto up = db::execute_statement(connection, kShiftUp, {kSortShift, gap}); !up) {
    return storage_failure(std::move(up.error()));
  }
  if (auto down = db::execute_statement(connection, kShiftDown, {kSortShift}); !down) {
    return storage_failure(std::move(down.error()));
  }
  return {};
}

// One UPDATE of a list column of the row stored under `stored_name`; no changed row is
// InvalidStoredChannel.
std::expected<void, ChannelStoreError> update_column(db::Connection& connection, std::string_view sql,
                                                     std::string_view value, std::string_view stored_name) {
  auto updated = db::execute_statement(connection, sql, {value, stored_name});
  if (!updated) return storage_failure(std::move(updated.error()));
  if (*updated != 1) return fail(ChannelStoreErrorKind::InvalidStoredChannel);
  return {};
}

// Why a topic cannot be stored at all, before any read.
std::optional<ChannelStoreError> topic_refusal(std::string_view name, std::string_view topic,
                                               std::uint64_t expected_revision) {
  if (!is_valid_channel_name(name) || topic.empty() || !encoding::encode_cp932_text(topic)) {
    return ChannelStoreError(ChannelStoreErrorKind::InvalidChannel);
  }
  if (overflows(expected_revision)) return ChannelStoreError(ChannelStoreErrorKind::RevisionOverflow);
  return std::nullopt;
}

// Inside the writer's transaction, `channels` the rows as stored: the topic of the channel of
// that key written, in the store and in `channels`.
std::expected<void, ChannelStoreError> write_topic(db::Connection& connection, std::vector<RegisteredChannel>& channels,
                                                   std::string_view name, std::string_view topic) {
  const auto key = channel_key(name);
  const auto found = std::ranges::find_if(channels, [&](const RegisteredChannel& stored) { return channel_key(stored.name) == key; });
  if (found == channels.end()) return fail(ChannelStoreErrorKind::InvalidStoredChannel);
  if (auto updated = update_column(connection, kUpdateTopic, topic, found->name); !updated) {
    return std::unexpected(std::move(updated.error()));
  }
  found->topic = std::string(topic);
  return {};
}

}  // namespace

Result store_registered_channel(const db::MainDatabase& database, std::uint64_t expected_revision,
                                const RegisteredChannel& channel, std::span<const std::string> bans,
                                bool registered) {
  if (overflows(expected_revision)) return fail(ChannelStoreErrorKind::RevisionOverflow);
  return store_steps::with_channel_writer(database, [&](db::Connection& connection) -> Result {
    auto stored_revision = store_steps::check_revision(connection, expected_revision);
    if (!stored_revision) return std::unexpected(std::move(stored_revision.error()));
    if (!is_valid_channel_name(channel.name)) return fail(ChannelStoreErrorKind::InvalidChannel);
    auto existing = stored_name_of(connection, channel.name);
    if (!existing) return std::unexpected(std::move(existing.error()));
    std::expected<void, ChannelStoreError> written;
    if (registered && existing->has_value()) {
      auto updated = db::execute_statement(
          connection, kUpdateSettings,
          {std::int64_t{channel.is_private}, std::int64_t{channel.is_moderated},
           std::int64_t{channel.is_topic_changeable}, std::int64_t{channel.member_limit},
           std::int64_t{channel.min_level}, **existing});
      if (!updated) return storage_failure(std::move(updated.error()));
      written = replace_bans(connection, **existing, bans);
    } else if (registered) {
      written = insert_row(connection, channel, bans);
    } else if (existing->has_value()) {
      written = delete_row(connection, **existing);
    }
    if (!written) return std::unexpected(std::move(written.error()));
    return store_steps::finish_write(connection, expected_revision, *stored_revision);
  });
}

Result set_registered_channel_topic(const db::MainDatabase& database, std::uint64_t expected_revision,
                                    std::string_view name, std::string_view topic) {
  if (auto refused = topic_refusal(name, topic, expected_revision)) return std::unexpected(std::move(*refused));
  return store_steps::with_channel_writer(database, [&](db::Connection& connection) -> Result {
    auto stored_revision = store_steps::check_revision(connection, expected_revision);
    if (!stored_revision) return std::unexpected(std::move(stored_revision.error()));
    auto channels = decode_registered_channel_rows(connection);
    if (!channels) return std::unexpected(std::move(channels.error()));
    if (auto written = write_topic(connection, *channels, name, topic); !written) {
      return std::unexpected(std::move(written.error()));
    }
    return store_steps::finish_write_as(connection, expected_revision, *stored_revision, std::move(*channels));
  });
}

Result set_registered_channel_topic(const db::MainDatabase& database, const RegisteredChannelList& known,
                                    std::string_view name, std::string_view topic) {
  if (auto refused = topic_refusal(name, topic, known.revision)) return std::unexpected(std::move(*refused));
  return store_steps::with_channel_writer(database, [&](db::Connection& connection) -> Result {
    // The revision is raised first, its update checking it: an equal revision means the stored
    // rows are the known ones, so none is read.
    auto revision = store_steps::raise_expected_revision(connection, known.revision);
    if (!revision) return std::unexpected(std::move(revision.error()));
    std::vector<RegisteredChannel> channels = known.channels;
    if (auto written = write_topic(connection, channels, name, topic); !written) {
      return std::unexpected(std::move(written.error()));
    }
    return store_steps::commit_as(connection, *revision, std::move(channels));
  });
}

Result set_registered_channel_voices(const db::MainDatabase& database, accounts::UserNameMode mode,
                                     std::uint64_t expected_revision, std::string_view name,
                                     std::span<const std::string> voices) {
  const ChannelVoiceList pair{std::string(name), std::vector<std::string>(voices.begin(), voices.end())};
  return set_registered_voice_lists(database, mode, expected_revision, std::span(&pair, 1));
}

Result set_registered_channel_operators(const db::MainDatabase& database, accounts::UserNameMode mode,
                                        std::uint64_t expected_revision, std::string_view name,
                                        std::span<const std::string> operators) {
  if (overflows(expected_revision)) return fail(ChannelStoreErrorKind::RevisionOverflow);
  if (!is_valid_channel_name(name)) return fail(ChannelStoreErrorKind::InvalidChannel);
  if (auto checked = with_operators_copy(RegisteredChannel{}, operators, mode); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return store_steps::with_channel_writer(database, [&](db::Connection& connection) -> Result {
    auto stored_revision = store_steps::check_revision(connection, expected_revision);
    if (!stored_revision) return std::unexpected(std::move(stored_revision.error()));
    if (auto updated = update_column(connection, kUpdateOperators, store_steps::write_name_list_json(operators), name);
        !updated) {
      return std::unexpected(std::move(updated.error()));
    }
    return store_steps::finish_write(connection, expected_revision, *stored_revision);
  });
}

Result set_registered_voice_lists(const db::MainDatabase& database, accounts::UserNameMode mode,
                                  std::uint64_t expected_revision, std::span<const ChannelVoiceList> pairs) {
  if (pairs.empty()) return load_registered_channels(database);
  for (const auto& [name, voices] : pairs) {
    if (!is_valid_channel_name(name)) return fail(ChannelStoreErrorKind::InvalidChannel);
    if (auto checked = with_voices_copy(RegisteredChannel{}, voices, mode); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  if (overflows(expected_revision)) return fail(ChannelStoreErrorKind::RevisionOverflow);
  return store_steps::with_channel_writer(database, [&](db::Connection& connection) -> Result {
    auto stored_revision = store_steps::check_revision(connection, expected_revision);
    if (!stored_revision) return std::unexpected(std::move(stored_revision.error()));
    auto channels = decode_registered_channel_rows(connection);
    if (!channels) return std::unexpected(std::move(channels.error()));
    for (const auto& [name, voices] : pairs) {
      const auto key = channel_key(name);
      const auto found = std::ranges::find_if(*channels, [&](const auto& c) { return channel_key(c.name) == key; });
      if (found == channels->end()) return fail(ChannelStoreErrorKind::InvalidStoredChannel);
      if (auto updated = update_column(connection, kUpdateVoices, store_steps::write_name_list_json(voices), found->name);
          !updated) {
        return std::unexpected(std::move(updated.error()));
      }
    }
    return store_steps::finish_write(connection, expected_revision, *stored_revision);
  });
}

std::expected<void, ChannelStoreError> replace_registered_channel_bans(const db::MainDatabase& database,
                                                                       std::string_view name,
                                                                       std::span<const std::string> bans) {
  return store_steps::with_channel_writer(
      database, [&](db::Connection& connection) -> std::expected<void, ChannelStoreError> {
        auto exists = db::query_single_row(connection, kChannelExists, {name}, db::read_integer_column);
        if (!exists) return storage_failure(std::move(exists.error()));
        if (*exists == 0) return fail(ChannelStoreErrorKind::InvalidStoredChannel);
        if (auto replaced = replace_bans(connection, name, bans); !replaced) return replaced;
        return store_steps::run(connection, db::kCommit);
      });
}

}  // namespace korvane::channel
