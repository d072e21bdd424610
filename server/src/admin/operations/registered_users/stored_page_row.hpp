#pragma once
// One row of registered_user_rows as the page reads it: the name key, the id, the balance and the
// three field texts that the storage triggers write (the quote() forms of 14 values in all, each
// text's values joined by ','). The row reads like the joined page query's row, with the same column
// numbers (0 name key, 1 id, 2 username ... 16 rate_updated_at), the same storage classes and the
// same errors for a value of the wrong class, so one mapping serves both. Used by the
// registered-users page reader only.

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "admin/operations/registered_users/registered_users_list_rows.hpp"
#include "storage/db/sqlite_error.hpp"

namespace korvane::registered_users {

// The three stored columns of the online rate, when none of them is NULL.
struct StoredRate {
  double online_rate = 0;
  std::int64_t rate_online = 0;
  std::int64_t rate_updated_at = 0;
};

class StoredPageRow {
 public:
  static constexpr int kColumns = 17;

  // Reads the statement's current row (name key, id, fields, balance, link_fields, rate_fields).
  // The texts and blobs are views into the statement's row or into `scratch`, valid until the
  // statement steps again or the next row is read with the same scratch text. A field text not of
  // the stored form fails as a type error of its column.
  [[nodiscard]] std::expected<void, db::SqliteError> read(sqlite3_stmt* stmt, std::string& scratch);

  // The quick read for the common case, every value of the class its column wants: reads the
  // statement's current row in one pass straight into `out` (all but the online rate; the sealed
  // credential only when the encoding is the SlavaNap one, the only case that reads it) and
  // `rate`, with views as read() gives them. False when some value or text is not of that form;
  // read() and the accessors below then give the same row or the exact error.
  [[nodiscard]] static bool read_plain(sqlite3_stmt* stmt, std::string& scratch, UserListQueryRow& out,
                                       std::optional<StoredRate>& rate);

  [[nodiscard]] std::expected<int, db::SqliteError> storage_class(int column) const;
  [[nodiscard]] std::expected<std::int64_t, db::SqliteError> integer(int column) const;
  [[nodiscard]] std::expected<bool, db::SqliteError> boolean(int column) const;
  [[nodiscard]] std::expected<std::optional<std::int64_t>, db::SqliteError> optional_integer(int column) const;
  [[nodiscard]] std::expected<std::string_view, db::SqliteError> text_view(int column) const;
  [[nodiscard]] std::expected<std::optional<std::string_view>, db::SqliteError> optional_text_view(
      int column) const;
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, db::SqliteError> blob_view(int column) const;
  [[nodiscard]] std::expected<std::optional<std::span<const std::uint8_t>>, db::SqliteError> optional_blob_view(
      int column) const;
  // An INTEGER or REAL value as a double (as sqlite3_column_double gives it).
  [[nodiscard]] double real(int column) const;
  [[nodiscard]] std::string_view column_name(int column) const;

  struct Value {
    int storage = SQLITE_NULL;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view bytes;  // TEXT; BLOB: its bytes, or its hex digits until decoded
    bool hex = false;
  };

 private:
  [[nodiscard]] std::expected<const Value*, db::SqliteError> value(int column, int wanted) const;
  [[nodiscard]] db::SqliteError type_error(int column) const;
  // A blob's bytes, its hex digits decoded into the scratch text the first time.
  [[nodiscard]] std::span<const std::uint8_t> blob_bytes(int column) const;
  // NULL as an empty optional, any other value through the strict reader.
  template <class T>
  [[nodiscard]] std::expected<std::optional<T>, db::SqliteError> optional_column(
      int column, std::expected<T, db::SqliteError> (StoredPageRow::*read)(int) const) const;

  mutable std::array<Value, kColumns> values_{};
  std::string* scratch_ = nullptr;
};

}  // namespace korvane::registered_users
