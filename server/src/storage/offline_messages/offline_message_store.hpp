#pragma once
// The offline message store: the table msgserv_messages of main.sqlite, where texts left for a
// user who is not online wait until the recipient lists or deletes them. The offline-message
// service calls these blocking functions on the blocking pool; each borrows a pooled connection
// (a reader or the writer) for its length.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "storage/db/main_database.hpp"
#include "storage/db/sqlite_error.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::msgserv_store {

using db::MainDatabase;

// One stored message as listed. The stamps are the texts the service wrote, unchanged.
struct OfflineMessage {
  std::int64_t id = 0;
  bool unread = false;
  std::string stamp_date;
  std::string stamp_time;
  std::string sender;
  std::string body;

  friend bool operator==(const OfflineMessage&, const OfflineMessage&) = default;
};

enum class OfflineMessageStoreErrorKind : std::uint8_t {
  Open,  // the connection could not be opened and configured
  Sql,   // a statement, a transaction step or a row read failed
};

class OfflineMessageStoreError {
 public:
  static OfflineMessageStoreError open(db::StoreError error) {
    return OfflineMessageStoreError(std::move(error));
  }
  static OfflineMessageStoreError sql(db::SqliteError error) {
    return OfflineMessageStoreError(std::move(error));
  }

  OfflineMessageStoreErrorKind kind() const {
    return std::holds_alternative<db::StoreError>(cause_) ? OfflineMessageStoreErrorKind::Open
                                                          : OfflineMessageStoreErrorKind::Sql;
  }
  // Open's StoreError or Sql's SQLite failure; null for the other kind.
  const db::StoreError* open_error() const { return std::get_if<db::StoreError>(&cause_); }
  const db::SqliteError* sql_error() const { return std::get_if<db::SqliteError>(&cause_); }
  // The text after "error=" in the service's degraded lines: the cause's own text.
  std::string message() const;

  friend bool operator==(const OfflineMessageStoreError&, const OfflineMessageStoreError&) =
      default;

 private:
  explicit OfflineMessageStoreError(std::variant<db::StoreError, db::SqliteError> cause)
      : cause_(std::move(cause)) {}
  std::variant<db::StoreError, db::SqliteError> cause_;
};

template <class T>
using OfflineResult = std::expected<T, OfflineMessageStoreError>;

// Recipients are compared after the full Unicode lower-case mapping of the whole name (final
// sigma included), which every operation applies to the recipient it is given.
std::string fold_recipient(std::string_view recipient);

// The recipient's newest `limit` messages, newest first; only unread ones when unread_only is set.
[[nodiscard]] OfflineResult<std::vector<OfflineMessage>> list_offline_messages(const MainDatabase& database,
                                                                               std::string_view recipient,
                                                                               bool unread_only,
                                                                               std::uint32_t limit);

// Marks the messages read in one transaction; unknown ids are skipped. An empty list opens
// nothing.
[[nodiscard]] OfflineResult<void> mark_offline_messages_read(const MainDatabase& database,
                                                             std::span<const std::int64_t> ids);

// Stores an unread message unless the recipient already has `max_unread` unread ones; true when
// stored. The check and the insert are one statement.
[[nodiscard]] OfflineResult<bool> insert_offline_message(const MainDatabase& database, std::string_view recipient,
                                                         std::string_view sender, std::string_view stamp_date,
                                                         std::string_view stamp_time, std::string_view body,
                                                         std::uint32_t max_unread);

// Deletes the oldest message with these stamps and body whose sender equals `sender` under the
// recipient fold; true when one was deleted.
[[nodiscard]] OfflineResult<bool> delete_matching_offline_message(const MainDatabase& database,
                                                                  std::string_view recipient,
                                                                  std::string_view stamp_date,
                                                                  std::string_view stamp_time,
                                                                  std::string_view sender,
                                                                  std::string_view body);

// The same for a delete a linked server passes on: each server stamped its own copy when the write
// reached it, so when no message has these stamps, the oldest with that sender and body goes.
[[nodiscard]] OfflineResult<bool> delete_relayed_offline_message(const MainDatabase& database,
                                                                 std::string_view recipient,
                                                                 std::string_view stamp_date,
                                                                 std::string_view stamp_time,
                                                                 std::string_view sender, std::string_view body);

[[nodiscard]] OfflineResult<void> delete_offline_messages_for_recipient(const MainDatabase& database,
                                                                        std::string_view recipient);

// The private messages the console user received, kept until the operator reads them so that a
// restart loses nothing no one has seen: rows under the empty recipient, which no user name folds
// to, so they stay the console's across its renames and no user who later takes a name the
// console gave up reads them. A row's stamp_date holds when it was received, in milliseconds
// since the Unix epoch, and its stamp_time is empty.
inline constexpr std::string_view kConsoleRecipient = "";

struct ConsoleMessage {
  std::int64_t id = 0;
  std::string sender;
  std::string body;
  std::int64_t time_ms = 0;

  friend bool operator==(const ConsoleMessage&, const ConsoleMessage&) = default;
};

// Keeps the message unless `max_kept` are kept already; its id, or 0 when it was not kept.
[[nodiscard]] OfflineResult<std::int64_t> keep_console_message(const MainDatabase& database, std::string_view sender,
                                                               std::string_view body, std::int64_t time_ms,
                                                               std::uint32_t max_kept);

// The newest `limit` kept messages, oldest first.
[[nodiscard]] OfflineResult<std::vector<ConsoleMessage>> list_console_messages(const MainDatabase& database,
                                                                               std::uint32_t limit);

// The sender's kept messages (the sender compared under the recipient fold) with ids up to
// `up_to_id` were read: they are kept no longer. Later ones stay.
[[nodiscard]] OfflineResult<void> release_console_messages(const MainDatabase& database, std::string_view sender,
                                                           std::int64_t up_to_id);

// The folded recipients with at least one unread message, kept in memory beside main.sqlite (the
// database handle's unread-recipients snapshot), so that a login with nothing waiting for it reads
// no row. Exact at the generation it was read at: the writer connection marks it stale from the
// first change of msgserv_messages on.
struct UnreadRecipients {
  std::unordered_set<std::string> keys;
};

// Whether the recipient has an unread message, from the snapshot alone; none while the snapshot
// is stale or was never read. Never blocks on the store.
std::optional<bool> has_unread_in_memory(const MainDatabase& database, std::string_view recipient);

// Reads the snapshot again when it is stale (on a reader of its own). The caller holds no
// connection of the database. Blocking.
[[nodiscard]] std::expected<void, db::StoreError> refresh_unread_recipients(const MainDatabase& database);

}  // namespace korvane::msgserv_store
