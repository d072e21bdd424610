#include "shares/writer/share_writer_sql.hpp"

#include <sqlite3.h>

#include "shares/repository/share_keyword_index.hpp"
#include "shares/repository/share_rows.hpp"

namespace korvane::share_writer {
namespace {

constexpr std::string_view kSelectSessionKeySql =
    "SELECT session_key FROM share_sessions WHERE session_instance=?1 AND session_generation=?2";
// No RETURNING here: a statement with RETURNING opens a statement journal, which makes the
// keyword index write out its pending entries as a segment of their own in the middle of the
// batch. The new key is the connection's last inserted row id.
constexpr std::string_view kInsertSessionSql =
    "INSERT INTO share_sessions (session_instance, session_generation, owner_key) VALUES (?1, ?2, ?3)";
constexpr std::string_view kSessionOwnerSql = "SELECT owner_key FROM share_sessions WHERE session_key=?1";
constexpr std::string_view kOtherSessionsSql =
    "SELECT EXISTS(SELECT 1 FROM share_sessions WHERE owner_key=?1 AND session_key<>?2)";
constexpr std::string_view kFindShareSql =
    "SELECT created_sequence, counted, size, duplicate FROM shares WHERE session_key=?1 AND filename_hash=?2 AND "
    "filename=?3";

[[nodiscard]] std::expected<StoredShare, db::SqliteError> read_stored_share(const db::Row& row) {
  auto sequence = row.integer(0);
  if (!sequence) return std::unexpected(sequence.error());
  auto counted = row.integer(1);
  if (!counted) return std::unexpected(counted.error());
  auto size = row.integer(2);
  if (!size) return std::unexpected(size.error());
  auto duplicate = row.integer(3);
  if (!duplicate) return std::unexpected(duplicate.error());
  return StoredShare{*sequence, *counted != 0, *size, *duplicate != 0};
}

[[nodiscard]] WriterResult<void> execute_keyword_step(db::Connection& connection, std::string_view sql,
                                                      std::initializer_list<db::SqlValue> values,
                                                      std::string_view stage) {
  auto done = db::execute_statement(connection, sql, values);
  if (!done) return std::unexpected(writer_step_error(done.error(), stage));
  return {};
}

}  // namespace

ShareError writer_step_error(const db::SqliteError& error, std::string_view stage) {
  return ShareError::storage(stage, shares::classify_share_failure(error, shares::ShareStorageFailure::Transaction));
}

ShareError writer_value_error(std::string_view stage) {
  return ShareError::storage(stage, shares::ShareStorageFailure::Transaction);
}

WriterResult<std::optional<std::int64_t>> select_share_session_key(db::Connection& connection,
                                                                  const SessionHandle& session) {
  EncodedSessionHandle encoded(session);
  return query_optional_row(connection, kSelectSessionKeySql,
                            {db::BlobView{encoded.instance}, db::BlobView{encoded.generation}},
                            db::read_integer_column, "select-session-key");
}

WriterResult<std::int64_t> insert_share_session(db::Connection& connection, const SessionHandle& session,
                                               std::string_view owner_key) {
  EncodedSessionHandle encoded(session);
  auto inserted = db::execute_statement(
      connection, kInsertSessionSql,
      {db::BlobView{encoded.instance}, db::BlobView{encoded.generation}, owner_blob(owner_key)});
  if (!inserted) return std::unexpected(writer_step_error(inserted.error(), "insert-session-key"));
  return sqlite3_last_insert_rowid(connection.get());
}

WriterResult<std::string> read_session_owner(db::Connection& connection, std::int64_t session_key) {
  auto owner = db::query_single_row(connection, kSessionOwnerSql, {session_key},
                                    [](const db::Row& row) { return row.blob(0); });
  if (!owner) return std::unexpected(writer_step_error(owner.error(), "session-owner"));
  return std::string(owner->begin(), owner->end());
}

WriterResult<bool> owner_has_other_sessions(db::Connection& connection, std::string_view owner_key,
                                           std::int64_t session_key) {
  auto exists = db::query_single_row(connection, kOtherSessionsSql, {owner_blob(owner_key), session_key},
                                     db::read_boolean_column);
  if (!exists) return std::unexpected(writer_step_error(exists.error(), "probe-siblings"));
  return *exists;
}

WriterResult<std::optional<std::pair<std::int64_t, std::int64_t>>> update_share_counts_row(
    db::Connection& connection, std::string_view update_sql, std::string_view read_sql,
    std::initializer_list<db::SqlValue> values, std::size_t read_values, std::string_view stage) {
  std::span<const db::SqlValue> all(values.begin(), values.size());
  auto changed = db::execute_statement(connection, update_sql, all);
  if (!changed) return std::unexpected(writer_step_error(changed.error(), stage));
  if (*changed == 0) return std::optional<std::pair<std::int64_t, std::int64_t>>();
  auto pair = db::query_single_row(connection, read_sql, all.first(read_values), shares::read_share_integer_pair);
  if (!pair) return std::unexpected(writer_step_error(pair.error(), stage));
  return std::optional<std::pair<std::int64_t, std::int64_t>>(*pair);
}

WriterResult<void> index_share_name(db::Connection& connection, std::int64_t created_sequence, std::string_view name) {
  return execute_keyword_step(connection, shares::kIndexShareNameSql, {created_sequence, name}, "index-share-name");
}

WriterResult<void> unindex_share_name(db::Connection& connection, std::int64_t created_sequence,
                                      std::string_view name) {
  return execute_keyword_step(connection, shares::kUnindexShareNameSql, {created_sequence, name},
                              "unindex-share-name");
}

WriterResult<void> unindex_session_names(db::Connection& connection, std::int64_t session_key) {
  return execute_keyword_step(connection, shares::kUnindexSessionNamesSql, {session_key}, "unindex-session-names");
}

WriterResult<std::optional<StoredShare>> find_stored_share(db::Connection& connection, std::int64_t session_key,
                                                          std::string_view name, std::string_view stage) {
  return query_optional_row(connection, kFindShareSql, {session_key, shares::share_filename_hash(name), name},
                            read_stored_share, stage);
}

}  // namespace korvane::share_writer
