#include "state/channels/store/channel_store.hpp"

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <boost/json.hpp>

#include "state/channels/store/channel_diagnostics.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/store_steps.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"
#include "name_key.hpp"

namespace korvane::channel {
namespace {

constexpr std::string_view kSelectChannels =
    "SELECT name, topic, is_private, min_level, sort_order, member_limit, operators_json, "
    "is_moderated, is_topic_changeable, voices_json, motd, is_anonymous, anonymous_label FROM "
    "registered_channels ORDER BY sort_order ASC";
constexpr std::string_view kSelectBans =
    "SELECT channel_name, ban, sort_order FROM channel_bans ORDER BY channel_name, sort_order";
constexpr std::string_view kInsertBan =
    "INSERT INTO channel_bans (channel_name, ban, sort_order) VALUES (?1, ?2, ?3)";
constexpr std::string_view kDeleteChannels = "DELETE FROM registered_channels";

using store_steps::kStoreMaxRevision;
using store_steps::kUpdateRevision;
using store_steps::read_revision;
using store_steps::RollbackOnExit;
using store_steps::run;
using store_steps::write_name_list_json;
constexpr std::uint64_t kMaxMemberLimit = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kMaxLevel = 5;

ChannelStoreError error_of(ChannelStoreErrorKind kind) { return ChannelStoreError(kind); }
ChannelStoreError invalid_stored() { return error_of(ChannelStoreErrorKind::InvalidStoredChannel); }

// A JSON array of strings (whitespace around it allowed); none for anything else.
std::optional<std::vector<std::string>> parse_name_list(std::string_view json) {
  boost::system::error_code error;
  const boost::json::value value = boost::json::parse(json, error);
  if (error || !value.is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& item : value.get_array()) {
    if (!item.is_string()) return std::nullopt;
    names.emplace_back(item.get_string());
  }
  return names;
}

// Stored voices: each must be acceptable and distinct under the fold.
bool stored_voices_acceptable(std::span<const std::string> names) {
  std::set<std::string> folded;
  for (const auto& name : names) {
    if (!is_acceptable_stored_name(name) || !folded.insert(encoding::lowercase_chars(name)).second) return false;
  }
  return true;
}

struct ChannelRow {
  std::string name, topic, operators_json, voices_json, motd, anonymous_label;
  std::uint64_t is_private = 0, min_level = 0, sort_order = 0, member_limit = 0, is_moderated = 0,
                is_topic_changeable = 0, is_anonymous = 0;
};

std::expected<ChannelRow, db::SqliteError> read_channel_row(const db::Row& row) {
  ChannelRow out;
  const std::pair<int, std::string*> texts[] = {{0, &out.name},           {1, &out.topic},
                                                {6, &out.operators_json}, {9, &out.voices_json},
                                                {10, &out.motd},          {12, &out.anonymous_label}};
  for (const auto& [column, target] : texts) {
    auto value = row.text(column);
    if (!value) return std::unexpected(std::move(value.error()));
    *target = std::move(*value);
  }
  const std::pair<int, std::uint64_t*> integers[] = {
      {2, &out.is_private},   {3, &out.min_level},           {4, &out.sort_order},
      {5, &out.member_limit}, {7, &out.is_moderated},        {8, &out.is_topic_changeable},
      {11, &out.is_anonymous}};
  for (const auto& [column, target] : integers) {
    auto value = row.integer(column);
    if (!value) return std::unexpected(std::move(value.error()));
    *target = static_cast<std::uint64_t>(*value);
  }
  return out;
}

// One row into a record, n being the number of rows accepted before it.
std::expected<RegisteredChannel, ChannelStoreError> channel_from_row(ChannelRow row, std::size_t n) {
  if (n >= kMaxRegisteredChannels || row.is_private > 1 || row.is_moderated > 1 ||
      row.is_topic_changeable > 1 || row.is_anonymous > 1 || row.sort_order != n ||
      row.member_limit < 2 || row.member_limit > kMaxMemberLimit) {
    return std::unexpected(invalid_stored());
  }
  auto operators = parse_name_list(row.operators_json);
  if (!operators) {
    write_channel_diagnostic("KORVANE_CHANNEL_OPERATORS_DEGRADED channel=" + row.name + " reason=invalid-json");
    operators.emplace();
  }
  auto kept_operators = filter_stored_channel_operators(std::move(*operators), row.name);
  auto voices = parse_name_list(row.voices_json);
  if (!voices || row.min_level > kMaxLevel) return std::unexpected(invalid_stored());
  auto record = new_registered_channel(row.name, row.topic, row.is_private == 1,
                                       static_cast<std::uint8_t>(row.min_level),
                                       static_cast<std::uint16_t>(row.member_limit));
  if (!record || !stored_voices_acceptable(*voices)) return std::unexpected(invalid_stored());
  record->is_moderated = row.is_moderated == 1;
  record->is_topic_changeable = row.is_topic_changeable == 1;
  record->operators = std::move(kept_operators);
  record->voices = std::move(*voices);
  record->motd = std::move(row.motd);
  record->anonymous_label = std::move(row.anonymous_label);
  record->is_anonymous = row.is_anonymous == 1;
  return std::move(*record);
}

// The list in one read transaction; none, with no row read, while the stored revision is `known`.
[[nodiscard]] std::expected<std::optional<RegisteredChannelList>, ChannelStoreError> read_list_after(
    db::Connection& connection, std::optional<std::uint64_t> known) {
  RollbackOnExit rollback(connection);
  if (auto begun = run(connection, db::kBeginDeferred); !begun) return std::unexpected(std::move(begun.error()));
  auto revision = read_revision(connection);
  if (!revision) return std::unexpected(std::move(revision.error()));
  if (*revision < 1) return std::unexpected(invalid_stored());
  std::optional<RegisteredChannelList> list;
  if (!known || *known != static_cast<std::uint64_t>(*revision)) {
    auto channels = decode_registered_channel_rows(connection);
    if (!channels) return std::unexpected(std::move(channels.error()));
    list = RegisteredChannelList{static_cast<std::uint64_t>(*revision), std::move(*channels)};
  }
  if (auto committed = run(connection, db::kCommit); !committed) return std::unexpected(std::move(committed.error()));
  return list;
}

[[nodiscard]] std::expected<RegisteredChannelList, ChannelStoreError> read_list(db::Connection& connection) {
  auto list = read_list_after(connection, std::nullopt);
  if (!list) return std::unexpected(std::move(list.error()));
  return std::move(**list);
}

template <class Work>
auto with_channel_reader(const db::MainDatabase& database, Work&& work) -> std::invoke_result_t<Work&, db::Connection&> {
  auto lease = database.reader();
  if (!lease) return std::unexpected(ChannelStoreError::persistence(std::move(lease.error())));
  return work(lease->connection());
}

// The write of a replacement inside its transaction, up to the revision update.
[[nodiscard]] std::expected<void, ChannelStoreError> write_replacement(
    db::Connection& connection, std::uint64_t expected_revision, std::span<const RegisteredChannel> channels) {
  auto stored_revision = read_revision(connection, ChannelStoreErrorKind::InvalidStoredChannel);
  if (!stored_revision) return std::unexpected(std::move(stored_revision.error()));
  if (*stored_revision < 0 || static_cast<std::uint64_t>(*stored_revision) != expected_revision) {
    return std::unexpected(error_of(ChannelStoreErrorKind::RevisionConflict));
  }
  auto stored_bans = decode_channel_ban_rows(connection);
  if (!stored_bans) return std::unexpected(std::move(stored_bans.error()));
  auto stored_channels = decode_registered_channel_rows(connection);
  if (!stored_channels) return std::unexpected(std::move(stored_channels.error()));
  std::map<std::string, const RegisteredChannel*, std::less<>> by_key;
  for (const auto& stored : *stored_channels) {
    if (auto key = channel_key(stored.name)) by_key.emplace(std::move(*key), &stored);
  }
  if (auto deleted = db::execute_statement(connection, kDeleteChannels); !deleted) {
    return std::unexpected(ChannelStoreError::storage(std::move(deleted.error())));
  }
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const RegisteredChannel& entry = channels[i];
    const std::string key = channel_key(entry.name).value_or(std::string());
    const auto found = by_key.find(key);
    const RegisteredChannel* existing = found == by_key.end() ? nullptr : found->second;
    const auto& operators = !entry.operators.empty() || existing == nullptr ? entry.operators : existing->operators;
    const auto& voices = !entry.voices.empty() || existing == nullptr ? entry.voices : existing->voices;
    const bool moderated = existing != nullptr ? existing->is_moderated : entry.is_moderated;
    const bool topic_changeable = existing != nullptr ? existing->is_topic_changeable : entry.is_topic_changeable;
    const std::string operators_json = write_name_list_json(operators);
    const std::string voices_json = write_name_list_json(voices);
    auto inserted = db::execute_statement(
        connection, store_steps::kInsertChannelRow,
        {entry.name, entry.topic, std::int64_t{entry.is_private}, std::int64_t{entry.min_level},
         static_cast<std::int64_t>(i), std::int64_t{entry.member_limit}, operators_json,
         std::int64_t{moderated}, std::int64_t{topic_changeable}, voices_json, entry.motd,
         std::int64_t{entry.is_anonymous}, entry.anonymous_label});
    if (!inserted) return std::unexpected(ChannelStoreError::storage(std::move(inserted.error())));
    if (const auto bans = stored_bans->find(key); bans != stored_bans->end()) {
      if (auto written = insert_channel_ban_rows(connection, entry.name, bans->second); !written) {
        return std::unexpected(std::move(written.error()));
      }
    }
  }
  const std::uint64_t revision = expected_revision + 1;
  if (revision > kStoreMaxRevision) return std::unexpected(error_of(ChannelStoreErrorKind::RevisionOverflow));
  auto updated = db::execute_statement(connection, kUpdateRevision,
                                       {static_cast<std::int64_t>(revision), *stored_revision});
  if (!updated) return std::unexpected(ChannelStoreError::storage(std::move(updated.error())));
  if (*updated != 1) return std::unexpected(error_of(ChannelStoreErrorKind::RevisionConflict));
  return {};
}

}  // namespace

std::expected<std::vector<RegisteredChannel>, ChannelStoreError> decode_registered_channel_rows(
    db::Connection& connection) {
  auto rows = db::query_rows(connection, kSelectChannels, {}, read_channel_row);
  if (!rows) return std::unexpected(ChannelStoreError::storage(std::move(rows.error())));
  std::vector<RegisteredChannel> channels;
  std::set<std::string, std::less<>> keys;
  for (auto& row : *rows) {
    auto record = channel_from_row(std::move(row), channels.size());
    if (!record) return std::unexpected(std::move(record.error()));
    auto key = channel_key(record->name);
    if (!key || !keys.insert(std::move(*key)).second) return std::unexpected(invalid_stored());
    channels.push_back(std::move(*record));
  }
  return channels;
}

std::expected<StoredChannelBans, ChannelStoreError> decode_channel_ban_rows(db::Connection& connection) {
  struct BanRow {
    std::string channel_name, ban;
    std::int64_t sort_order = 0;
  };
  auto rows = db::query_rows(connection, kSelectBans, {},
                             [](const db::Row& row) -> std::expected<BanRow, db::SqliteError> {
                               auto name = row.text(0);
                               if (!name) return std::unexpected(std::move(name.error()));
                               auto ban = row.text(1);
                               if (!ban) return std::unexpected(std::move(ban.error()));
                               auto order = row.integer(2);
                               if (!order) return std::unexpected(std::move(order.error()));
                               return BanRow{std::move(*name), std::move(*ban), *order};
                             });
  if (!rows) return std::unexpected(ChannelStoreError::storage(std::move(rows.error())));
  StoredChannelBans bans;
  for (auto& row : *rows) {
    auto key = normalize_channel_name(row.channel_name);
    if (!key) return std::unexpected(std::move(key.error()));
    auto& list = bans[std::move(*key)];
    if (row.sort_order < 0 || static_cast<std::uint64_t>(row.sort_order) != list.size() || row.ban.empty()) {
      return std::unexpected(invalid_stored());
    }
    list.push_back(std::move(row.ban));
  }
  return bans;
}

std::expected<void, ChannelStoreError> insert_channel_ban_rows(db::Connection& connection,
                                                               std::string_view channel_name,
                                                               std::span<const std::string> bans) {
  for (std::size_t i = 0; i < bans.size(); ++i) {
    if (bans[i].empty()) return std::unexpected(error_of(ChannelStoreErrorKind::InvalidChannel));
    auto inserted = db::execute_statement(connection, kInsertBan,
                                          {channel_name, bans[i], static_cast<std::int64_t>(i)});
    if (!inserted) return std::unexpected(ChannelStoreError::storage(std::move(inserted.error())));
  }
  return {};
}

std::expected<RegisteredChannelList, ChannelStoreError> load_registered_channels(const db::MainDatabase& database) {
  return with_channel_reader(database, read_list);
}

std::expected<std::optional<RegisteredChannelList>, ChannelStoreError> load_registered_channels_after(
    const db::MainDatabase& database, std::optional<std::uint64_t> known) {
  return with_channel_reader(database, [known](db::Connection& connection) { return read_list_after(connection, known); });
}

std::expected<StoredChannelBans, ChannelStoreError> load_channel_bans(const db::MainDatabase& database) {
  return with_channel_reader(database, [](db::Connection& connection) -> std::expected<StoredChannelBans, ChannelStoreError> {
    RollbackOnExit rollback(connection);
    if (auto begun = run(connection, db::kBeginDeferred); !begun) return std::unexpected(std::move(begun.error()));
    auto bans = decode_channel_ban_rows(connection);
    if (!bans) return bans;
    if (auto committed = run(connection, db::kCommit); !committed) return std::unexpected(std::move(committed.error()));
    return bans;
  });
}

std::expected<ChannelRuntimePolicy, ChannelStoreError> load_channel_runtime_policy(const db::MainDatabase& database) {
  return with_channel_reader(database, [](db::Connection& connection) { return load_channel_runtime_policy(connection); });
}

std::expected<RegisteredChannelList, ChannelStoreError> replace_registered_channels(
    const db::MainDatabase& database, std::uint64_t expected_revision,
    std::span<const RegisteredChannel> channels) {
  if (channels.size() > kMaxRegisteredChannels) return std::unexpected(error_of(ChannelStoreErrorKind::TooManyChannels));
  std::set<std::string, std::less<>> keys;
  for (const auto& entry : channels) {
    auto key = channel_key(entry.name);
    if (!key || !keys.insert(std::move(*key)).second) {
      return std::unexpected(error_of(ChannelStoreErrorKind::DuplicateChannel));
    }
  }
  if (expected_revision == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(error_of(ChannelStoreErrorKind::RevisionOverflow));
  }
  {
    auto lease = database.writer();
    if (!lease) return std::unexpected(ChannelStoreError::persistence(std::move(lease.error())));
    db::Connection& connection = lease->connection();
    RollbackOnExit rollback(connection);
    if (auto begun = run(connection, db::kBeginImmediate); !begun) return std::unexpected(std::move(begun.error()));
    if (auto written = write_replacement(connection, expected_revision, channels); !written) {
      return std::unexpected(std::move(written.error()));
    }
    if (auto committed = run(connection, db::kCommit); !committed) return std::unexpected(std::move(committed.error()));
  }
  return load_registered_channels(database);
}

std::optional<LoadedChannelState> load_channel_state(const db::MainDatabase& database) {
  auto channels = load_registered_channels(database);
  if (!channels) return std::nullopt;
  auto policy = load_channel_runtime_policy(database);
  if (!policy) return std::nullopt;
  return LoadedChannelState{std::make_shared<const RegisteredChannelList>(std::move(*channels)), *policy};
}

}  // namespace korvane::channel

namespace korvane::channel::store_steps {

RollbackOnExit::~RollbackOnExit() { db::rollback_if_in_transaction(connection_); }

std::expected<void, ChannelStoreError> run(db::Connection& connection, std::string_view sql) {
  auto done = db::execute_batch(connection, sql);
  if (!done) return std::unexpected(ChannelStoreError::storage(std::move(done.error())));
  return {};
}

std::expected<std::int64_t, ChannelStoreError> read_revision(db::Connection& connection,
                                                             std::optional<ChannelStoreErrorKind> missing) {
  auto revision = db::query_single_row(connection, kSelectRevision, {}, db::read_integer_column);
  if (!revision) {
    if (missing && revision.error().kind == db::SqliteErrorKind::QueryReturnedNoRows) {
      return std::unexpected(ChannelStoreError(*missing));
    }
    return std::unexpected(ChannelStoreError::storage(std::move(revision.error())));
  }
  return *revision;
}

std::expected<std::int64_t, ChannelStoreError> check_revision(db::Connection& connection,
                                                              std::uint64_t expected_revision) {
  auto stored = read_revision(connection);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored < 0 || static_cast<std::uint64_t>(*stored) != expected_revision) {
    return std::unexpected(ChannelStoreError(ChannelStoreErrorKind::RevisionConflict));
  }
  return *stored;
}

std::string write_name_list_json(std::span<const std::string> names) {
  boost::json::array array;
  for (const auto& name : names) array.emplace_back(boost::json::string_view(name));
  return boost::json::serialize(array);
}

namespace {

// The revision raised from `stored` (which equals `expected_revision`) to expected + 1.
std::expected<std::uint64_t, ChannelStoreError> raise_revision(db::Connection& connection,
                                                               std::uint64_t expected_revision, std::int64_t stored) {
  const std::uint64_t revision = expected_revision + 1;
  if (revision > kStoreMaxRevision) return std::unexpected(ChannelStoreError(ChannelStoreErrorKind::RevisionOverflow));
  auto updated = db::execute_statement(connection, kUpdateRevision, {static_cast<std::int64_t>(revision), stored});
  if (!updated) return std::unexpected(ChannelStoreError::storage(std::move(updated.error())));
  if (*updated != 1) return std::unexpected(ChannelStoreError(ChannelStoreErrorKind::RevisionConflict));
  return revision;
}

std::expected<RegisteredChannelList, ChannelStoreError> commit_list(db::Connection& connection,
                                                                    std::uint64_t revision,
                                                                    std::vector<RegisteredChannel> channels) {
  if (auto committed = run(connection, db::kCommit); !committed) return std::unexpected(std::move(committed.error()));
  return RegisteredChannelList{revision, std::move(channels)};
}

}  // namespace

std::expected<RegisteredChannelList, ChannelStoreError> finish_write(db::Connection& connection,
                                                                     std::uint64_t expected_revision,
                                                                     std::int64_t stored) {
  auto revision = raise_revision(connection, expected_revision, stored);
  if (!revision) return std::unexpected(std::move(revision.error()));
  auto channels = decode_registered_channel_rows(connection);
  if (!channels) return std::unexpected(std::move(channels.error()));
  return commit_list(connection, *revision, std::move(*channels));
}

std::expected<std::uint64_t, ChannelStoreError> raise_expected_revision(db::Connection& connection,
                                                                       std::uint64_t expected_revision) {
  // The rare paths keep finish_write's order of answers: a stale revision is a conflict before
  // it is an overflow.
  if (expected_revision >= kStoreMaxRevision) {
    auto stored = check_revision(connection, expected_revision);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return raise_revision(connection, expected_revision, *stored);
  }
  const std::int64_t expected = static_cast<std::int64_t>(expected_revision);
  auto raised = raise_revision(connection, expected_revision, expected);
  if (raised || raised.error().kind() != ChannelStoreErrorKind::RevisionConflict) return raised;
  // No row changed: a missing row is Storage, any other stored revision a conflict.
  if (auto stored = read_revision(connection); !stored) return std::unexpected(std::move(stored.error()));
  return raised;
}

std::expected<RegisteredChannelList, ChannelStoreError> commit_as(db::Connection& connection, std::uint64_t revision,
                                                                  std::vector<RegisteredChannel> channels) {
  return commit_list(connection, revision, std::move(channels));
}

std::expected<RegisteredChannelList, ChannelStoreError> finish_write_as(db::Connection& connection,
                                                                        std::uint64_t expected_revision,
                                                                        std::int64_t stored,
                                                                        std::vector<RegisteredChannel> channels) {
  auto revision = raise_revision(connection, expected_revision, stored);
  if (!revision) return std::unexpected(std::move(revision.error()));
  return commit_list(connection, *revision, std::move(channels));
}

}  // namespace korvane::channel::store_steps
