#include "admin/operations/registered_users/stored_page_row.hpp"

#include <charconv>
#include <limits>
#include <system_error>

#include "base/security/credential_form.hpp"
#include "hex_digits.hpp"
#include "utf8.hpp"

namespace korvane::registered_users {

namespace {

constexpr int kNameKeyColumn = 0;
constexpr int kIdColumn = 1;

constexpr int kBalanceColumn = 4;  // of the row; the statement's column 3 holds it as stored
constexpr int kBalanceStatementColumn = 3;

// The statement's three field texts and the row columns each holds, in order.
struct FieldText {
  int statement_column;
  std::string_view name;
  std::span<const int> columns;
};
constexpr int kFieldsColumns[] = {2, 3, 5};
constexpr int kLinkColumns[] = {6, 7, 8, 9, 10, 11, 12, 13};
constexpr int kRateColumns[] = {14, 15, 16};
constexpr std::array<FieldText, 3> kFieldTexts = {{
    {2, "fields", kFieldsColumns},
    {4, "link_fields", kLinkColumns},
    {5, "rate_fields", kRateColumns},
}};

// The names of the joined page query's columns, for the type errors.
constexpr std::array<std::string_view, StoredPageRow::kColumns> kColumnNames = {
    "username_key", "id",        "username",  "level",       "balance",      "friend_account",
    "last_ipv6",    "last_seen", "last_ipv4", "state_bits",  "downloads",    "uploads",
    "credential_encoding",       "password_ciphertext",      "online_rate",  "rate_online",
    "rate_updated_at",
};

int hex_value(char c) { return encoding::hex_digit_value(c); }

using Value = StoredPageRow::Value;

// Reads one field text left to right, one quote() form at a time. A text with a doubled quote
// is unescaped into `scratch`, whose capacity the caller has made at least the length of all the
// row's texts (nothing written is longer than its quoted form), so the views into it stay valid.
class FieldsReader {
 public:
  FieldsReader(std::string_view text, std::string& scratch)
      : at_(text.data()), end_(text.data() + text.size()), scratch_(scratch) {}

  // The next value and the ',' after it, or the end of the text after the last one.
  bool next(Value& out, bool last) {
    out.hex = false;
    if (end_ - at_ >= 4 && std::string_view(at_, 4) == "NULL") {
      at_ += 4;
      out.storage = SQLITE_NULL;
    } else if (at_ != end_ && *at_ == '\'') {
      if (!quoted(out.bytes)) return false;
      out.storage = SQLITE_TEXT;
    } else if (end_ - at_ >= 2 && at_[0] == 'X' && at_[1] == '\'') {
      if (!hex_digits(out.bytes)) return false;
      out.storage = SQLITE_BLOB;
      out.hex = true;
    } else if (!number(out)) {
      return false;
    }
    if (last) return at_ == end_;
    if (at_ == end_ || *at_ != ',') return false;
    ++at_;
    return true;
  }

 private:
  bool quoted(std::string_view& out) {
    const char* start = ++at_;
    const char* close = find_quote(start);
    if (close == end_) return false;
    if (close + 1 == end_ || close[1] != '\'') {
      out = std::string_view(start, static_cast<std::size_t>(close - start));
      at_ = close + 1;
      return true;
    }
    const std::size_t first = scratch_.size();
    for (;;) {
      scratch_.append(start, close);
      if (close + 1 == end_ || close[1] != '\'') break;
      scratch_.push_back('\'');
      start = close + 2;
      close = find_quote(start);
      if (close == end_) return false;
    }
    at_ = close + 1;
    out = std::string_view(scratch_).substr(first);
    return true;
  }

  bool hex_digits(std::string_view& out) {
    const char* digits = at_ + 2;
    const char* close = digits;
    while (close != end_ && hex_value(*close) >= 0) ++close;
    if (close == end_ || *close != '\'' || (close - digits) % 2 != 0) return false;
    out = std::string_view(digits, static_cast<std::size_t>(close - digits));
    at_ = close + 1;
    return true;
  }

  // quote() writes an integer as its digits and a real with a '.' or an exponent, or as Inf.
  bool number(Value& out) {
    const auto [end, error] = std::from_chars(at_, end_, out.integer);
    if (error == std::errc() && (end == end_ || *end == ',')) {
      out.storage = SQLITE_INTEGER;
      at_ = end;
      return true;
    }
    const auto [real_end, real_error] = std::from_chars(at_, end_, out.real);
    if (real_end == at_ || (real_end != end_ && *real_end != ',')) return false;
    if (real_error == std::errc::result_out_of_range) {
      out.real = *at_ == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else if (real_error != std::errc()) {
      return false;
    }
    out.storage = SQLITE_FLOAT;
    at_ = real_end;
    return true;
  }

  const char* find_quote(const char* from) const {
    while (from != end_ && *from != '\'') ++from;
    return from;
  }

  const char* at_;
  const char* end_;
  std::string& scratch_;
};

void read_statement_column(sqlite3_value* column, Value& out) {
  out.storage = sqlite3_value_type(column);
  out.hex = false;
  out.bytes = {};
  switch (out.storage) {
    case SQLITE_INTEGER: out.integer = sqlite3_value_int64(column); break;
    case SQLITE_FLOAT: out.real = sqlite3_value_double(column); break;
    case SQLITE_TEXT: {
      const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(column));
      if (data) out.bytes = std::string_view(data, static_cast<std::size_t>(sqlite3_value_bytes(column)));
      break;
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_value_blob(column));
      if (data) out.bytes = std::string_view(data, static_cast<std::size_t>(sqlite3_value_bytes(column)));
      break;
    }
    default: break;
  }
}

bool is_text(const Value& value) { return value.storage == SQLITE_TEXT && encoding::is_valid_utf8(value.bytes); }

bool take_optional_text(const Value& value, std::optional<std::string_view>& out) {
  if (value.storage == SQLITE_NULL) {
    out.reset();
    return true;
  }
  if (!is_text(value)) return false;
  out = value.bytes;
  return true;
}

bool take_optional_integer(const Value& value, std::optional<std::int64_t>& out) {
  if (value.storage == SQLITE_NULL) {
    out.reset();
    return true;
  }
  if (value.storage != SQLITE_INTEGER) return false;
  out = value.integer;
  return true;
}

}  // namespace

std::expected<void, db::SqliteError> StoredPageRow::read(sqlite3_stmt* stmt, std::string& scratch) {
  // Through the column values: one call into the statement per column instead of three (the
  // connection is this thread's alone while the page is read).
  read_statement_column(sqlite3_column_value(stmt, kNameKeyColumn), values_[kNameKeyColumn]);
  read_statement_column(sqlite3_column_value(stmt, kIdColumn), values_[kIdColumn]);
  read_statement_column(sqlite3_column_value(stmt, kBalanceStatementColumn), values_[kBalanceColumn]);
  std::array<Value, kFieldTexts.size()> texts;
  std::size_t size = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    read_statement_column(sqlite3_column_value(stmt, kFieldTexts[i].statement_column), texts[i]);
    if (texts[i].storage != SQLITE_TEXT) {
      return std::unexpected(db::SqliteError::column_type(kFieldTexts[i].statement_column,
                                                          std::string(kFieldTexts[i].name), texts[i].storage));
    }
    size += texts[i].bytes.size();
  }
  scratch.clear();
  if (scratch.capacity() < size) scratch.reserve(size);
  scratch_ = &scratch;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const FieldText& field = kFieldTexts[i];
    FieldsReader reader(texts[i].bytes, scratch);
    for (std::size_t at = 0; at < field.columns.size(); ++at) {
      const int column = field.columns[at];
      if (!reader.next(values_[static_cast<std::size_t>(column)], at + 1 == field.columns.size())) {
        return std::unexpected(
            db::SqliteError::column_type(field.statement_column, std::string(field.name), SQLITE_TEXT));
      }
    }
  }
  return {};
}

bool StoredPageRow::plain_row(UserListQueryRow& out, std::optional<StoredRate>& rate) const {
  const auto& v = values_;
  const bool plain = is_text(v[0]) && v[1].storage == SQLITE_BLOB && is_text(v[2]) && v[3].storage == SQLITE_INTEGER &&
                     take_optional_integer(v[4], out.balance) && v[5].storage == SQLITE_INTEGER &&
                     take_optional_text(v[6], out.last_ipv6) && take_optional_integer(v[7], out.last_seen) &&
                     take_optional_integer(v[8], out.last_ipv4) && take_optional_integer(v[9], out.state_bits) &&
                     take_optional_integer(v[10], out.downloads) && take_optional_integer(v[11], out.uploads) &&
                     take_optional_text(v[12], out.credential_encoding) &&
                     (v[13].storage == SQLITE_NULL || v[13].storage == SQLITE_BLOB);
  if (!plain) return false;
  const bool rate_null = v[14].storage == SQLITE_NULL || v[15].storage == SQLITE_NULL || v[16].storage == SQLITE_NULL;
  const auto numeric_or_null = [](const Value& value, bool real_too) {
    return value.storage == SQLITE_NULL || value.storage == SQLITE_INTEGER ||
           (real_too && value.storage == SQLITE_FLOAT);
  };
  if (!numeric_or_null(v[14], true) || !numeric_or_null(v[15], false) || !numeric_or_null(v[16], false)) return false;
  out.name_key = v[0].bytes;
  out.id = blob_bytes(1);
  out.username = v[2].bytes;
  out.level = v[3].integer;
  out.friend_account = v[5].integer != 0;
  out.password_ciphertext.reset();
  if (v[13].storage == SQLITE_BLOB && out.credential_encoding == security::kSlavanapCredentialEncoding) {
    out.password_ciphertext = blob_bytes(13);
  }
  rate.reset();
  if (!rate_null) rate = StoredRate{real(14), v[15].integer, v[16].integer};
  return true;
}

std::span<const std::uint8_t> StoredPageRow::blob_bytes(int column) const {
  Value& stored = values_[static_cast<std::size_t>(column)];
  if (stored.hex) {
    // The digits were checked when the text was read; the scratch text has room for the bytes.
    const std::size_t first = scratch_->size();
    for (std::size_t i = 0; i + 1 < stored.bytes.size(); i += 2) {
      scratch_->push_back(static_cast<char>((hex_value(stored.bytes[i]) << 4) | hex_value(stored.bytes[i + 1])));
    }
    stored.bytes = std::string_view(*scratch_).substr(first);
    stored.hex = false;
  }
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(stored.bytes.data()),
                                       stored.bytes.size());
}

db::SqliteError StoredPageRow::type_error(int column) const {
  return db::SqliteError::column_type(column, std::string(column_name(column)),
                                      values_[static_cast<std::size_t>(column)].storage);
}

std::expected<const StoredPageRow::Value*, db::SqliteError> StoredPageRow::value(int column, int wanted) const {
  if (column < 0 || column >= kColumns) return std::unexpected(db::SqliteError::column_index(column));
  const Value& stored = values_[static_cast<std::size_t>(column)];
  if (stored.storage != wanted) return std::unexpected(type_error(column));
  return &stored;
}

template <class T>
std::expected<std::optional<T>, db::SqliteError> StoredPageRow::optional_column(
    int column, std::expected<T, db::SqliteError> (StoredPageRow::*read)(int) const) const {
  auto storage = storage_class(column);
  if (!storage) return std::unexpected(std::move(storage.error()));
  if (*storage == SQLITE_NULL) return std::optional<T>();
  auto value = (this->*read)(column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(*value);
}

std::expected<int, db::SqliteError> StoredPageRow::storage_class(int column) const {
  if (column < 0 || column >= kColumns) return std::unexpected(db::SqliteError::column_index(column));
  return values_[static_cast<std::size_t>(column)].storage;
}

std::expected<std::int64_t, db::SqliteError> StoredPageRow::integer(int column) const {
  auto stored = value(column, SQLITE_INTEGER);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return (*stored)->integer;
}

std::expected<bool, db::SqliteError> StoredPageRow::boolean(int column) const {
  auto stored = integer(column);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return *stored != 0;
}

std::expected<std::optional<std::int64_t>, db::SqliteError> StoredPageRow::optional_integer(int column) const {
  return optional_column(column, &StoredPageRow::integer);
}

std::expected<std::string_view, db::SqliteError> StoredPageRow::text_view(int column) const {
  auto stored = value(column, SQLITE_TEXT);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!encoding::is_valid_utf8((*stored)->bytes)) return std::unexpected(db::SqliteError::utf8(column));
  return (*stored)->bytes;
}

std::expected<std::optional<std::string_view>, db::SqliteError> StoredPageRow::optional_text_view(
    int column) const {
  return optional_column(column, &StoredPageRow::text_view);
}

std::expected<std::span<const std::uint8_t>, db::SqliteError> StoredPageRow::blob_view(int column) const {
  auto stored = value(column, SQLITE_BLOB);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return blob_bytes(column);
}

std::expected<std::optional<std::span<const std::uint8_t>>, db::SqliteError> StoredPageRow::optional_blob_view(
    int column) const {
  return optional_column(column, &StoredPageRow::blob_view);
}

double StoredPageRow::real(int column) const {
  if (column < 0 || column >= kColumns) return 0;
  const Value& stored = values_[static_cast<std::size_t>(column)];
  return stored.storage == SQLITE_FLOAT ? stored.real : static_cast<double>(stored.integer);
}

std::string_view StoredPageRow::column_name(int column) const {
  if (column < 0 || column >= kColumns) return {};
  return kColumnNames[static_cast<std::size_t>(column)];
}

}  // namespace korvane::registered_users
