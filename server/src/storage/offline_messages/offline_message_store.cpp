#include "storage/offline_messages/offline_message_store.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"
#include "unicode_fold.hpp"

namespace korvane::msgserv_store {

namespace {

using db::Connection;
using db::Row;
using db::SqliteError;
using db::SqlValue;

constexpr std::string_view kListMessages =
    "SELECT id, unread, stamp_date, stamp_time, sender, body FROM msgserv_messages WHERE "
    "recipient = ?1 AND (?2 = 0 OR unread = 1) ORDER BY id DESC LIMIT ?3";
constexpr std::string_view kMarkRead = "UPDATE msgserv_messages SET unread = 0 WHERE id = ?1";
// One statement, so the count and the insert see the same rows.
constexpr std::string_view kStoreMessage =
    "INSERT INTO msgserv_messages (recipient, unread, stamp_date, stamp_time, sender, body) "
    "SELECT ?1, 1, ?2, ?3, ?4, ?5 WHERE (SELECT COUNT(*) FROM msgserv_messages WHERE recipient = ?1 "
    "AND unread = 1) < ?6";
// The two runs of 18 blanks are part of the statement as the service has always run it.
constexpr std::string_view kFindMatching =
    "SELECT id, sender FROM msgserv_messages                  WHERE recipient = ?1 AND "
    "stamp_date = ?2 AND stamp_time = ?3 AND body = ?4                  ORDER BY id";
// A linked server's delete names the stamps its own copy got; this server stamped its copy when
// the write reached it, so a copy of the same sender and body may carry another second. The third
// column says whether the stamps match as well.
constexpr std::string_view kFindSameBody =
    "SELECT id, sender, stamp_date = ?2 AND stamp_time = ?3 FROM msgserv_messages WHERE recipient = ?1 AND "
    "body = ?4 ORDER BY id";
constexpr std::string_view kDeleteById = "DELETE FROM msgserv_messages WHERE id = ?1";
constexpr std::string_view kDeleteForRecipient = "DELETE FROM msgserv_messages WHERE recipient = ?1";
constexpr std::string_view kKeepConsoleMessage =
    "INSERT INTO msgserv_messages (recipient, unread, stamp_date, stamp_time, sender, body) "
    "SELECT ?1, 1, ?2, '', ?3, ?4 WHERE (SELECT COUNT(*) FROM msgserv_messages WHERE recipient = ?1) < ?5 "
    "RETURNING id";
constexpr std::string_view kListConsoleMessages =
    "SELECT id, stamp_date, sender, body FROM msgserv_messages WHERE recipient = ?1 ORDER BY id DESC LIMIT ?2";
constexpr std::string_view kConsoleSenders =
    "SELECT id, sender FROM msgserv_messages WHERE recipient = ?1 AND id <= ?2 ORDER BY id";
constexpr std::string_view kUnreadRecipients = "SELECT DISTINCT recipient FROM msgserv_messages WHERE unread = 1";

OfflineMessageStoreError sql_error(SqliteError error) {
  return OfflineMessageStoreError::sql(std::move(error));
}

// Transaction steps fail only in SQLite, so their StoreError always carries the SQLite failure.
OfflineMessageStoreError transaction_error(const db::StoreError& error) {
  if (const auto* sqlite = error.source()) return sql_error(*sqlite);
  return OfflineMessageStoreError::open(error);
}

[[nodiscard]] OfflineResult<db::StoreTransaction> begin(Connection& connection, std::string_view sql) {
  auto transaction = db::StoreTransaction::begin(connection, sql);
  if (!transaction) return std::unexpected(transaction_error(transaction.error()));
  return std::move(*transaction);
}

[[nodiscard]] OfflineResult<void> commit(db::StoreTransaction& transaction) {
  if (auto committed = transaction.commit(); !committed) {
    return std::unexpected(transaction_error(committed.error()));
  }
  return {};
}

[[nodiscard]] OfflineResult<db::ConnectionLease> open(const MainDatabase& database, db::Access access) {
  auto connection = database.borrow(access);
  if (!connection) return std::unexpected(OfflineMessageStoreError::open(std::move(connection.error())));
  return std::move(*connection);
}

[[nodiscard]] OfflineResult<void> run(Connection& connection, std::string_view sql,
                                      std::initializer_list<SqlValue> values = {}) {
  auto done = db::execute_statement(connection, sql, values);
  if (!done) return std::unexpected(sql_error(std::move(done.error())));
  return {};
}

[[nodiscard]] std::expected<OfflineMessage, SqliteError> read_message(const Row& row) {
  OfflineMessage message;
  auto id = row.integer(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto unread = row.integer(1);
  if (!unread) return std::unexpected(std::move(unread.error()));
  message.id = *id;
  message.unread = *unread != 0;
  std::string* texts[] = {&message.stamp_date, &message.stamp_time, &message.sender, &message.body};
  for (int column = 2; column < 6; ++column) {
    auto text = row.text(column);
    if (!text) return std::unexpected(std::move(text.error()));
    *texts[column - 2] = std::move(*text);
  }
  return message;
}

}  // namespace

std::string OfflineMessageStoreError::message() const {
  if (const auto* store = open_error()) return db::describe_store_error(*store);
  return std::get<SqliteError>(cause_).to_string();
}

std::string fold_recipient(std::string_view recipient) {
  return encoding::lowercase_full(recipient);
}

OfflineResult<std::vector<OfflineMessage>> list_offline_messages(const MainDatabase& database,
                                                                 std::string_view recipient,
                                                                 bool unread_only, std::uint32_t limit) {
  auto connection = open(database, db::Access::Read);
  if (!connection) return std::unexpected(std::move(connection.error()));
  const std::string key = fold_recipient(recipient);
  auto rows = db::query_rows(*connection, kListMessages,
                             {SqlValue(key), SqlValue(unread_only ? 1 : 0), SqlValue(std::int64_t{limit})},
                             read_message);
  if (!rows) return std::unexpected(sql_error(std::move(rows.error())));
  return std::move(*rows);
}

OfflineResult<void> mark_offline_messages_read(const MainDatabase& database,
                                               std::span<const std::int64_t> ids) {
  if (ids.empty()) return {};
  auto connection = open(database, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto transaction = begin(*connection, db::kBeginDeferred);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto stmt = (*connection)->statement(kMarkRead);
  if (!stmt) return std::unexpected(sql_error(std::move(stmt.error())));
  for (const std::int64_t id : ids) {
    db::detail::ResetOnExit reset(stmt->get());
    const SqlValue values[] = {SqlValue(id)};
    if (auto bound = db::detail::bind_values(*connection, stmt->get(), values); !bound) {
      return std::unexpected(sql_error(std::move(bound.error())));
    }
    auto stepped = db::detail::step(*connection, stmt->get());
    if (!stepped) return std::unexpected(sql_error(std::move(stepped.error())));
  }
  return commit(*transaction);
}

OfflineResult<bool> insert_offline_message(const MainDatabase& database, std::string_view recipient,
                                           std::string_view sender, std::string_view stamp_date,
                                           std::string_view stamp_time, std::string_view body,
                                           std::uint32_t max_unread) {
  auto connection = open(database, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  const std::string key = fold_recipient(recipient);
  auto changed = db::execute_statement(*connection, kStoreMessage,
                                       {SqlValue(key), SqlValue(stamp_date), SqlValue(stamp_time), SqlValue(sender),
                                        SqlValue(body), SqlValue(std::int64_t{max_unread})});
  if (!changed) return std::unexpected(sql_error(std::move(changed.error())));
  return *changed == 1;
}

namespace {

// The oldest row of the recipient with the sender (under the fold), the stamps and the body; with
// `any_stamp`, when none has those stamps, the oldest with that sender and body. Inside the
// caller's transaction.
OfflineResult<std::optional<std::int64_t>> find_matching(Connection& connection, const std::string& key,
                                                         std::string_view stamp_date, std::string_view stamp_time,
                                                         std::string_view sender, std::string_view body,
                                                         bool any_stamp) {
  auto stmt = connection.statement(any_stamp ? kFindSameBody : kFindMatching);
  if (!stmt) return std::unexpected(sql_error(std::move(stmt.error())));
  const SqlValue values[] = {SqlValue(key), SqlValue(stamp_date), SqlValue(stamp_time), SqlValue(body)};
  if (auto bound = db::detail::bind_values(connection, stmt->get(), values); !bound) {
    return std::unexpected(sql_error(std::move(bound.error())));
  }
  const std::string wanted_sender = fold_recipient(sender);
  std::optional<std::int64_t> other_stamp;
  for (;;) {
    auto has_row = db::detail::step(connection, stmt->get());
    if (!has_row) return std::unexpected(sql_error(std::move(has_row.error())));
    if (!*has_row) break;
    const Row row(stmt->get());
    auto id = row.integer(0);
    if (!id) return std::unexpected(sql_error(std::move(id.error())));
    auto row_sender = row.text(1);
    if (!row_sender) return std::unexpected(sql_error(std::move(row_sender.error())));
    if (fold_recipient(*row_sender) != wanted_sender) continue;
    if (!any_stamp) return std::optional<std::int64_t>(*id);
    auto same_stamps = row.integer(2);
    if (!same_stamps) return std::unexpected(sql_error(std::move(same_stamps.error())));
    if (*same_stamps != 0) return std::optional<std::int64_t>(*id);
    if (!other_stamp) other_stamp = *id;
  }
  return other_stamp;
}

OfflineResult<bool> delete_first_match(const MainDatabase& database, std::string_view recipient,
                                       std::string_view stamp_date, std::string_view stamp_time,
                                       std::string_view sender, std::string_view body, bool any_stamp) {
  auto connection = open(database, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // The matching delete reads and then writes: taking the write lock first keeps a commit of
  // another connection between the two from failing the upgrade at once.
  auto transaction = begin(*connection, db::kBeginImmediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto match = find_matching(connection->connection(), fold_recipient(recipient), stamp_date, stamp_time, sender,
                             body, any_stamp);
  if (!match) return std::unexpected(std::move(match.error()));
  // No match: nothing was changed, and leaving rolls the transaction back.
  if (!*match) return false;
  if (auto deleted = run(*connection, kDeleteById, {**match}); !deleted) {
    return std::unexpected(std::move(deleted.error()));
  }
  if (auto committed = commit(*transaction); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return true;
}

}  // namespace

OfflineResult<bool> delete_matching_offline_message(const MainDatabase& database, std::string_view recipient,
                                                    std::string_view stamp_date, std::string_view stamp_time,
                                                    std::string_view sender, std::string_view body) {
  return delete_first_match(database, recipient, stamp_date, stamp_time, sender, body, false);
}

OfflineResult<bool> delete_relayed_offline_message(const MainDatabase& database, std::string_view recipient,
                                                   std::string_view stamp_date, std::string_view stamp_time,
                                                   std::string_view sender, std::string_view body) {
  return delete_first_match(database, recipient, stamp_date, stamp_time, sender, body, true);
}

OfflineResult<void> delete_offline_messages_for_recipient(const MainDatabase& database,
                                                          std::string_view recipient) {
  auto connection = open(database, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  const std::string key = fold_recipient(recipient);
  return run(*connection, kDeleteForRecipient, {key});
}

OfflineResult<std::int64_t> keep_console_message(const MainDatabase& database, std::string_view sender,
                                                 std::string_view body, std::int64_t time_ms, std::uint32_t max_kept) {
  auto connection = open(database, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  const std::string stamp = std::to_string(time_ms);
  auto ids = db::query_rows(*connection, kKeepConsoleMessage,
                            {SqlValue(kConsoleRecipient), SqlValue(stamp), SqlValue(sender),
                             SqlValue(body), SqlValue(std::int64_t{max_kept})},
                            db::read_integer_column);
  if (!ids) return std::unexpected(sql_error(std::move(ids.error())));
  return ids->empty() ? 0 : ids->front();
}

OfflineResult<std::vector<ConsoleMessage>> list_console_messages(const MainDatabase& database, std::uint32_t limit) {
  auto connection = open(database, db::Access::Read);
  if (!connection) return std::unexpected(std::move(connection.error()));
  const auto read = [](const Row& row) -> std::expected<ConsoleMessage, SqliteError> {
    ConsoleMessage message;
    auto id = row.integer(0);
    if (!id) return std::unexpected(std::move(id.error()));
    message.id = *id;
    auto stamp = row.text(1);
    if (!stamp) return std::unexpected(std::move(stamp.error()));
    // A stamp that is no number leaves the time at 0: the message is still shown.
    (void)std::from_chars(stamp->data(), stamp->data() + stamp->size(), message.time_ms);
    std::string* texts[] = {&message.sender, &message.body};
    for (int column = 2; column < 4; ++column) {
      auto text = row.text(column);
      if (!text) return std::unexpected(std::move(text.error()));
      *texts[column - 2] = std::move(*text);
    }
    return message;
  };
  auto rows = db::query_rows(*connection, kListConsoleMessages,
                             {SqlValue(kConsoleRecipient), SqlValue(std::int64_t{limit})}, read);
  if (!rows) return std::unexpected(sql_error(std::move(rows.error())));
  std::reverse(rows->begin(), rows->end());
  return std::move(*rows);
}

OfflineResult<void> release_console_messages(const MainDatabase& database, std::string_view sender,
                                             std::int64_t up_to_id) {
  auto connection = open(database, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // Read and then written: the write lock first, as the matching delete takes it.
  auto transaction = begin(*connection, db::kBeginImmediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  const auto read = [](const Row& row) -> std::expected<std::pair<std::int64_t, std::string>, SqliteError> {
    auto id = row.integer(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto text = row.text(1);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::pair{*id, std::move(*text)};
  };
  auto rows = db::query_rows(*connection, kConsoleSenders, {SqlValue(kConsoleRecipient), SqlValue(up_to_id)}, read);
  if (!rows) return std::unexpected(sql_error(std::move(rows.error())));
  const std::string wanted = fold_recipient(sender);
  for (const auto& [id, row_sender] : *rows) {
    if (fold_recipient(row_sender) != wanted) continue;
    if (auto deleted = run(*connection, kDeleteById, {id}); !deleted) return std::unexpected(std::move(deleted.error()));
  }
  return commit(*transaction);
}

std::optional<bool> has_unread_in_memory(const MainDatabase& database, std::string_view recipient) {
  const auto unread = database.unread_recipients().peek();
  if (!unread) return std::nullopt;
  return unread->keys.contains(fold_recipient(recipient));
}

std::expected<void, db::StoreError> refresh_unread_recipients(const MainDatabase& database) {
  const auto read = [](Connection& connection) -> std::expected<std::shared_ptr<const UnreadRecipients>, db::StoreError> {
    auto keys = db::as_store_result(db::query_rows(connection, kUnreadRecipients, {}, db::read_text_column));
    if (!keys) return std::unexpected(std::move(keys.error()));
    auto unread = std::make_shared<UnreadRecipients>();
    unread->keys.reserve(keys->size());
    for (std::string& key : *keys) unread->keys.insert(std::move(key));
    return std::shared_ptr<const UnreadRecipients>(std::move(unread));
  };
  auto unread = database.unread_recipients().current(
      [&] { return db::run_in_transaction(database, db::Access::Read, read); });
  if (!unread) return std::unexpected(std::move(unread.error()));
  return {};
}

}  // namespace korvane::msgserv_store
