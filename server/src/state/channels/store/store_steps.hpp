#pragma once
// The steps every write of the channel store shares: the rollback guard of a borrowed
// connection, one statement batch, the revision read and check, the name lists as JSON and the
// finishing revision raise with the re-read of the rows. Internal to the channel store's files.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/channels/store/channel_store_error.hpp"
#include "state/channels/store/registered_channel.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/sqlite_connection.hpp"

namespace korvane::channel::store_steps {

inline constexpr std::string_view kSelectRevision =
    "SELECT revision FROM registered_channel_state WHERE singleton = 1";
inline constexpr std::string_view kUpdateRevision =
    "UPDATE registered_channel_state SET revision = ?1 WHERE singleton = 1 AND revision = ?2";
// The 13 columns of a registered channel's row.
inline constexpr std::string_view kInsertChannelRow =
    "INSERT INTO registered_channels (name, topic, is_private, min_level, sort_order, "
    "member_limit, operators_json, is_moderated, is_topic_changeable, voices_json, motd, "
    "is_anonymous, anonymous_label) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
    "?13)";
inline constexpr std::uint64_t kStoreMaxRevision = std::numeric_limits<std::int64_t>::max();

// Rolls back the transaction of a borrowed connection on every path that did not commit.
class RollbackOnExit {
 public:
  explicit RollbackOnExit(db::Connection& connection) : connection_(connection) {}
  RollbackOnExit(const RollbackOnExit&) = delete;
  RollbackOnExit& operator=(const RollbackOnExit&) = delete;
  ~RollbackOnExit();

 private:
  db::Connection& connection_;
};

[[nodiscard]] std::expected<void, ChannelStoreError> run(db::Connection& connection, std::string_view sql);

// The stored revision; a missing row is Storage, or `missing` when given.
[[nodiscard]] std::expected<std::int64_t, ChannelStoreError> read_revision(
    db::Connection& connection, std::optional<ChannelStoreErrorKind> missing = std::nullopt);

// The stored revision when it is at least 0 and equals the expected one; else RevisionConflict
// (a failed read, a missing row included, is Storage).
[[nodiscard]] std::expected<std::int64_t, ChannelStoreError> check_revision(db::Connection& connection,
                                                                            std::uint64_t expected_revision);

// A compact JSON array of the names, non-ASCII characters as UTF-8.
std::string write_name_list_json(std::span<const std::string> names);

// Raises the revision from `stored` (which equals `expected_revision`) to expected + 1, re-reads
// the rows and commits; answers the list as committed.
[[nodiscard]] std::expected<RegisteredChannelList, ChannelStoreError> finish_write(
    db::Connection& connection, std::uint64_t expected_revision, std::int64_t stored);

// finish_write for a writer that knows the rows as its write left them: raises the revision and
// commits, answering `channels` under the new revision without reading them again.
[[nodiscard]] std::expected<RegisteredChannelList, ChannelStoreError> finish_write_as(
    db::Connection& connection, std::uint64_t expected_revision, std::int64_t stored,
    std::vector<RegisteredChannel> channels);

// For a writer that knows the rows as stored under `expected_revision`: raises the revision to
// expected + 1 with no read before it (the raise's own condition is the check). Answers the new
// revision; RevisionConflict when another is stored (a missing row is Storage), RevisionOverflow
// at the maximum.
[[nodiscard]] std::expected<std::uint64_t, ChannelStoreError> raise_expected_revision(db::Connection& connection,
                                                                                    std::uint64_t expected_revision);

// Commits and answers `channels` under `revision` (the one raise_expected_revision answered).
[[nodiscard]] std::expected<RegisteredChannelList, ChannelStoreError> commit_as(db::Connection& connection,
                                                                               std::uint64_t revision,
                                                                               std::vector<RegisteredChannel> channels);

// Borrows the writer, begins IMMEDIATE and runs work(connection); the guard rolls back whatever
// work leaves uncommitted.
template <class Work>
auto with_channel_writer(const db::MainDatabase& database, Work&& work)
    -> std::invoke_result_t<Work&, db::Connection&> {
  auto lease = database.writer();
  if (!lease) return std::unexpected(ChannelStoreError::persistence(std::move(lease.error())));
  db::Connection& connection = lease->connection();
  RollbackOnExit rollback(connection);
  if (auto begun = run(connection, "BEGIN IMMEDIATE"); !begun) return std::unexpected(std::move(begun.error()));
  return work(connection);
}

}  // namespace korvane::channel::store_steps
