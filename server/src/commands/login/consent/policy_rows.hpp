#pragma once
// The exactly-one-row reads of stored login policy, each on a statement its caller prepared on
// its own connection: the multi-login section's JSON text, a consent subject's approval and ban
// times, and its count of wrong replies. A statement with other than one parameter fails
// (InvalidParameterCount) before anything is bound; no row is QueryReturnedNoRows, which each
// caller turns into its default; the statement is reset whatever happens.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/sqlite_connection.hpp"
#include "storage/db/statement.hpp"

namespace korvane::login_consent {

inline constexpr std::string_view kReadMultiLoginSection = "SELECT json_value FROM app_settings WHERE section = ?1";
inline constexpr std::string_view kReadConsentStateRow =
    "SELECT approved_at, banned_until FROM login_consent WHERE subject_key = ?1";
inline constexpr std::string_view kReadConsentMistypeCount = "SELECT mistyped FROM login_consent WHERE subject_key = ?1";

// A subject key (or any bytes) bound as a BLOB.
db::BlobView blob_of(std::string_view bytes);

struct ConsentStateRow {
  std::optional<std::int64_t> approved_at;
  std::optional<std::int64_t> banned_until;
  friend bool operator==(const ConsentStateRow&, const ConsentStateRow&) = default;
};

[[nodiscard]] std::expected<std::optional<std::string>, db::SqliteError> read_multi_login_section(
    db::Connection& connection, sqlite3_stmt* statement, std::string_view section);
[[nodiscard]] std::expected<ConsentStateRow, db::SqliteError> read_consent_state_row(db::Connection& connection,
                                                                                     sqlite3_stmt* statement,
                                                                                     std::string_view subject_key);
[[nodiscard]] std::expected<std::int64_t, db::SqliteError> read_consent_mistype_count(db::Connection& connection,
                                                                                      sqlite3_stmt* statement,
                                                                                      std::string_view subject_key);

}  // namespace korvane::login_consent
