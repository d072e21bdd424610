#pragma once
// StoreError: the one error of every operation on main.sqlite (connection, migrations, stores).
// Any module that touches the main database returns it; callers match on kind() or show message().

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "storage/db/sqlite_error.hpp"

namespace korvane::db {

// In declaration order; the numbers are part of nothing outside the process.
enum class StoreErrorKind : std::uint8_t {
  Storage,
  InvalidAccountInput,
  InvalidPassword,
  PasswordHash,
  InvalidStoredAccount,
  InvalidWallopPreference,
  InvalidSchema,
  PragmaMismatch,
  UnsupportedMigration,
  AccountNotFound,
  BanAlreadyExists,
  InvalidStoredSecret,
  Encryption,
  InvalidCiphertext,
  SyncDeadlineExceeded,
  AuthRevisionClockExhausted,
  PointInitialization,
  ImportTargetNotEmpty,
};

struct PragmaMismatchFields {
  std::string_view setting;   // a fixed text chosen by the code
  std::string_view expected;  // a fixed text chosen by the code
  std::string actual;         // the value read back
  friend bool operator==(const PragmaMismatchFields&, const PragmaMismatchFields&) = default;
};

class StoreError {
 public:
  // A variant without fields. Use the named constructors for the others.
  explicit StoreError(StoreErrorKind kind);
  // A SQLite-layer failure becomes Storage wherever a store passes it on unchanged.
  StoreError(SqliteError sqlite);  // NOLINT(google-explicit-constructor)

  static StoreError pragma_mismatch(std::string_view setting, std::string_view expected,
                                    std::string actual);
  static StoreError unsupported_migration(std::int64_t level);
  static StoreError import_target_not_empty(std::uint64_t users);

  StoreErrorKind kind() const { return kind_; }

  // The display text; Storage's does not include the SQLite text.
  std::string message() const;
  // The variant name with its fields, e.g. UnsupportedMigration(66).
  std::string debug_string() const;
  // Storage's underlying SQLite failure; null for every other variant.
  const SqliteError* source() const { return std::get_if<SqliteError>(&fields_); }
  const PragmaMismatchFields* pragma_fields() const {
    return std::get_if<PragmaMismatchFields>(&fields_);
  }
  // The level of UnsupportedMigration or the count of ImportTargetNotEmpty; 0 otherwise.
  std::int64_t level() const;
  std::uint64_t users() const;

  friend bool operator==(const StoreError&, const StoreError&) = default;

 private:
  StoreErrorKind kind_;
  std::variant<std::monostate, SqliteError, PragmaMismatchFields, std::int64_t, std::uint64_t>
      fields_;
};

// The text written after "error=" in diagnostic lines about the main database: for Storage the
// SQLite failure's own text, for every other variant its message.
std::string describe_store_error(const StoreError& error);

// A SQLite-layer result as a store result: the failure becomes Storage.
template <class T>
[[nodiscard]] std::expected<T, StoreError> as_store_result(std::expected<T, SqliteError> result) {
  if (!result) return std::unexpected(StoreError(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// QueryReturnedNoRows becomes an empty optional; every other failure becomes Storage.
template <class T>
[[nodiscard]] std::expected<std::optional<T>, StoreError> absent_when_no_row(std::expected<T, SqliteError> row) {
  if (row) return std::optional<T>(std::move(*row));
  if (row.error().kind == SqliteErrorKind::QueryReturnedNoRows) return std::optional<T>();
  return std::unexpected(StoreError(std::move(row.error())));
}

// Shorthand for the most frequent refusal of the schema code.
inline StoreError invalid_schema() { return StoreError(StoreErrorKind::InvalidSchema); }

}  // namespace korvane::db
