#pragma once
// What every command handler of the apply step shares: the failure form (Storage with the step's
// stage, the kind from the standard rule with the default Transaction; the apply step records
// nothing in the health cell), the four operations on share_sessions rows, and the single-row
// queries with an optional answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "storage/db/statement.hpp"
#include "shares/repository/share_error.hpp"
#include "shares/repository/share_values.hpp"
#include "shares/writer/share_writer_command.hpp"

namespace korvane::share_writer {

using shares::ShareError;
using shares::EncodedSessionHandle;

template <class T>
using WriterResult = std::expected<T, ShareError>;

ShareError writer_step_error(const db::SqliteError& error, std::string_view stage);
// A consistency failure of a handler (a negative count, an overflow, a malformed stored value).
ShareError writer_value_error(std::string_view stage);

inline db::BlobView owner_blob(std::string_view owner_key) {
  return db::BlobView{std::span(reinterpret_cast<const std::uint8_t*>(owner_key.data()), owner_key.size())};
}

// The first row read by the reader, none when the query returns no row.
template <class Reader>
[[nodiscard]] auto query_optional_row(db::Connection& connection, std::string_view sql,
                                      std::initializer_list<db::SqlValue> values, Reader&& reader,
                                      std::string_view stage)
    -> WriterResult<std::optional<typename db::detail::ReaderResult<Reader>::value_type>> {
  using Value = typename db::detail::ReaderResult<Reader>::value_type;
  auto row = db::query_single_row(connection, sql, values, std::forward<Reader>(reader));
  if (row) return std::optional<Value>(std::move(*row));
  if (row.error().kind == db::SqliteErrorKind::QueryReturnedNoRows) return std::optional<Value>();
  return std::unexpected(writer_step_error(row.error(), stage));
}

[[nodiscard]] WriterResult<std::optional<std::int64_t>> select_share_session_key(db::Connection& connection,
                                                                               const SessionHandle& session);
[[nodiscard]] WriterResult<std::int64_t> insert_share_session(db::Connection& connection, const SessionHandle& session,
                                                            std::string_view owner_key);
[[nodiscard]] WriterResult<std::string> read_session_owner(db::Connection& connection, std::int64_t session_key);
// session_key 0 when the session has no row, so every row of the owner counts.
[[nodiscard]] WriterResult<bool> owner_has_other_sessions(db::Connection& connection, std::string_view owner_key,
                                                        std::int64_t session_key);

// Moves one share_counts row by an UPDATE (values ?1 instance, ?2 generation, then the
// statement's own) and, when a row matched, reads the pair that `read_sql` gives for it (bound to
// the first `read_values` of the same values); none when the session has no counts row. Used in
// place of UPDATE ... RETURNING, which would make the keyword index write its pending entries
// out mid-batch (see insert_share_session).
[[nodiscard]] WriterResult<std::optional<std::pair<std::int64_t, std::int64_t>>> update_share_counts_row(
    db::Connection& connection, std::string_view update_sql, std::string_view read_sql,
    std::initializer_list<db::SqlValue> values, std::size_t read_values, std::string_view stage);

// The keyword index kept in step with the rows: a name indexed after its row is inserted, removed
// (exactly as indexed) with its row, and every name of a session removed before its rows are.
[[nodiscard]] WriterResult<void> index_share_name(db::Connection& connection, std::int64_t created_sequence,
                                                std::string_view name);
[[nodiscard]] WriterResult<void> unindex_share_name(db::Connection& connection, std::int64_t created_sequence,
                                                  std::string_view name);
[[nodiscard]] WriterResult<void> unindex_session_names(db::Connection& connection, std::int64_t session_key);

// A stored share of a session, looked up by hash and exact name.
struct StoredShare {
  std::int64_t created_sequence = 0;
  bool counted = false;
  std::int64_t size = 0;
  bool duplicate = false;
};
[[nodiscard]] WriterResult<std::optional<StoredShare>> find_stored_share(db::Connection& connection,
                                                                       std::int64_t session_key,
                                                                       std::string_view name, std::string_view stage);

}  // namespace korvane::share_writer
