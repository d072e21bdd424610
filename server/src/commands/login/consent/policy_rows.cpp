#include "commands/login/consent/policy_rows.hpp"

#include <sqlite3.h>

#include <array>
#include <span>

namespace korvane::login_consent {
namespace {

// One bound value: a statement with any other parameter count fails before it is bound.
template <class Reader>
db::detail::ReaderResult<Reader> read_one_row(db::Connection& connection, sqlite3_stmt* statement,
                                              db::SqlValue value, Reader reader) {
  const int parameters = sqlite3_bind_parameter_count(statement);
  if (parameters != 1) return std::unexpected(db::SqliteError::parameter_count(1, parameters));
  const std::array<db::SqlValue, 1> values{value};
  return db::query_prepared_single_row(connection, statement, values, reader);
}

}  // namespace

db::BlobView blob_of(std::string_view bytes) {
  return db::BlobView{std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())};
}

std::expected<std::optional<std::string>, db::SqliteError> read_multi_login_section(db::Connection& connection,
                                                                                    sqlite3_stmt* statement,
                                                                                    std::string_view section) {
  return read_one_row(connection, statement, section, db::read_optional_text_column);
}

std::expected<ConsentStateRow, db::SqliteError> read_consent_state_row(db::Connection& connection,
                                                                       sqlite3_stmt* statement,
                                                                       std::string_view subject_key) {
  return read_one_row(connection, statement, blob_of(subject_key),
                      [](const db::Row& row) -> std::expected<ConsentStateRow, db::SqliteError> {
                        auto approved = row.optional_integer(0);
                        if (!approved) return std::unexpected(std::move(approved.error()));
                        auto banned = row.optional_integer(1);
                        if (!banned) return std::unexpected(std::move(banned.error()));
                        return ConsentStateRow{*approved, *banned};
                      });
}

std::expected<std::int64_t, db::SqliteError> read_consent_mistype_count(db::Connection& connection,
                                                                        sqlite3_stmt* statement,
                                                                        std::string_view subject_key) {
  return read_one_row(connection, statement, blob_of(subject_key), db::read_integer_column);
}

}  // namespace korvane::login_consent
