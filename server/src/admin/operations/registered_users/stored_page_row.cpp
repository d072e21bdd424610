#include "admin/operations/registered_users/stored_page_row.hpp"

#include <charconv>
#include <cstring>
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

// Whether every character is a hex digit: byte arithmetic without a branch per character, which
// the compiler turns into vector compares (a sealed credential is a hundred digits and more on
// every row). Kept out of line: inlined into the row reader, the loop is not vectorized.
[[gnu::noinline]] bool all_hex_digits(const char* text, std::size_t size) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  std::uint8_t not_hex = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t c = bytes[i];
    const auto not_decimal = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c - '0') > 9);
    const auto not_letter = static_cast<std::uint8_t>(static_cast<std::uint8_t>((c | 0x20) - 'a') > 5);
    not_hex |= static_cast<std::uint8_t>(not_decimal & not_letter);
  }
  return not_hex == 0;
}

// Reads one field text left to right, one quote() form at a time. A text with a doubled quote
// is unescaped into `scratch`, whose capacity the caller has made at least the length of all the
// row's texts (nothing written is longer than its quoted form), so the views into it stay valid.
// next() takes a value of any class; the typed reads of the quick path take one of their class
// only and fail on any other, leaving the text to be read again through next().
class FieldsReader {
 public:
  FieldsReader(std::string_view text, std::string& scratch)
      : at_(text.data()), end_(text.data() + text.size()), scratch_(scratch) {}

  // The next value and the ',' after it, or the end of the text after the last one.
  bool next(Value& out, bool last) {
    out.hex = false;
    if (null()) {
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
    return separator(last);
  }

  bool integer(std::int64_t& out, bool last) { return plain_integer(out) && separator(last); }

  bool optional_integer(std::optional<std::int64_t>& out, bool last) {
    if (null()) {
      out.reset();
    } else if (!plain_integer(out.emplace())) {
      return false;
    }
    return separator(last);
  }

  bool text(std::string_view& out, bool last) {
    return at_ != end_ && *at_ == '\'' && quoted(out) && encoding::is_valid_utf8(out) && separator(last);
  }

  bool optional_text(std::optional<std::string_view>& out, bool last) {
    if (null()) {
      out.reset();
      return separator(last);
    }
    return text(out.emplace(), last);
  }

  // A blob's hex digits, checked but not decoded.
  bool optional_blob_digits(std::optional<std::string_view>& out, bool last) {
    if (null()) {
      out.reset();
    } else if (end_ - at_ < 2 || at_[0] != 'X' || at_[1] != '\'' || !hex_digits(out.emplace())) {
      return false;
    }
    return separator(last);
  }

 private:
  bool separator(bool last) {
    if (last) return at_ == end_;
    if (at_ == end_ || *at_ != ',') return false;
    ++at_;
    return true;
  }

  bool null() {
    if (end_ - at_ < 4 || std::memcmp(at_, "NULL", 4) != 0) return false;
    at_ += 4;
    return true;
  }

  bool plain_integer(std::int64_t& out) {
    const auto [end, error] = std::from_chars(at_, end_, out);
    if (error != std::errc() || (end != end_ && *end != ',')) return false;
    at_ = end;
    return true;
  }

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

  // Up to the closing quote, every character a hex digit, an even count of them.
  bool hex_digits(std::string_view& out) {
    const char* digits = at_ + 2;
    const char* close = find_quote(digits);
    if (close == end_ || (close - digits) % 2 != 0) return false;
    if (!all_hex_digits(digits, static_cast<std::size_t>(close - digits))) return false;
    out = std::string_view(digits, static_cast<std::size_t>(close - digits));
    at_ = close + 1;
    return true;
  }

  // quote() writes an integer as its digits and a real with a '.' or an exponent, or as Inf.
  bool number(Value& out) {
    if (plain_integer(out.integer)) {
      out.storage = SQLITE_INTEGER;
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
    const void* quote = std::memchr(from, '\'', static_cast<std::size_t>(end_ - from));
    return quote ? static_cast<const char*>(quote) : end_;
  }

  const char* at_;
  const char* end_;
  std::string& scratch_;
};

// A blob's hex digits (checked when read) decoded at the end of `scratch`, which has room for them.
std::span<const std::uint8_t> decode_hex_into(std::string& scratch, std::string_view digits) {
  const std::size_t first = scratch.size();
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    scratch.push_back(static_cast<char>((hex_value(digits[i]) << 4) | hex_value(digits[i + 1])));
  }
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(scratch.data() + first),
                                       scratch.size() - first);
}

// A TEXT or BLOB value's bytes, from its sqlite3_value_text or sqlite3_value_blob pointer.
std::string_view value_bytes(sqlite3_value* value, const void* data) {
  if (!data) return {};
  return std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

void read_statement_column(sqlite3_value* column, Value& out) {
  out.storage = sqlite3_value_type(column);
  out.hex = false;
  out.bytes = {};
  switch (out.storage) {
    case SQLITE_INTEGER: out.integer = sqlite3_value_int64(column); break;
    case SQLITE_FLOAT: out.real = sqlite3_value_double(column); break;
    case SQLITE_TEXT: out.bytes = value_bytes(column, sqlite3_value_text(column)); break;
    case SQLITE_BLOB: out.bytes = value_bytes(column, sqlite3_value_blob(column)); break;
    default: break;
  }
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

bool StoredPageRow::read_plain(sqlite3_stmt* stmt, std::string& scratch, UserListQueryRow& out,
                               std::optional<StoredRate>& rate) {
  sqlite3_value* const key = sqlite3_column_value(stmt, kNameKeyColumn);
  sqlite3_value* const id = sqlite3_column_value(stmt, kIdColumn);
  sqlite3_value* const balance = sqlite3_column_value(stmt, kBalanceStatementColumn);
  if (sqlite3_value_type(key) != SQLITE_TEXT || sqlite3_value_type(id) != SQLITE_BLOB) return false;
  switch (sqlite3_value_type(balance)) {
    case SQLITE_INTEGER: out.balance = sqlite3_value_int64(balance); break;
    case SQLITE_NULL: out.balance.reset(); break;
    default: return false;
  }
  std::array<std::string_view, kFieldTexts.size()> texts;
  std::size_t size = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    sqlite3_value* const text = sqlite3_column_value(stmt, kFieldTexts[i].statement_column);
    if (sqlite3_value_type(text) != SQLITE_TEXT) return false;
    texts[i] = value_bytes(text, sqlite3_value_text(text));
    size += texts[i].size();
  }
  out.name_key = value_bytes(key, sqlite3_value_text(key));
  if (!encoding::is_valid_utf8(out.name_key)) return false;
  const std::string_view id_bytes = value_bytes(id, sqlite3_value_blob(id));
  out.id = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(id_bytes.data()), id_bytes.size());
  scratch.clear();
  if (scratch.capacity() < size) scratch.reserve(size);

  FieldsReader fields(texts[0], scratch);
  std::int64_t friend_account = 0;
  if (!fields.text(out.username, false) || !fields.integer(out.level, false) ||
      !fields.integer(friend_account, true)) {
    return false;
  }
  FieldsReader link(texts[1], scratch);
  std::optional<std::string_view> ciphertext_digits;
  if (!link.optional_text(out.last_ipv6, false) || !link.optional_integer(out.last_seen, false) ||
      !link.optional_integer(out.last_ipv4, false) || !link.optional_integer(out.state_bits, false) ||
      !link.optional_integer(out.downloads, false) || !link.optional_integer(out.uploads, false) ||
      !link.optional_text(out.credential_encoding, false) || !link.optional_blob_digits(ciphertext_digits, true)) {
    return false;
  }
  FieldsReader rate_text(texts[2], scratch);
  Value stored_rate;
  Value online;
  Value updated;
  if (!rate_text.next(stored_rate, false) || !rate_text.next(online, false) || !rate_text.next(updated, true)) {
    return false;
  }
  const auto numeric_or_null = [](const Value& value, bool real_too) {
    return value.storage == SQLITE_NULL || value.storage == SQLITE_INTEGER ||
           (real_too && value.storage == SQLITE_FLOAT);
  };
  if (!numeric_or_null(stored_rate, true) || !numeric_or_null(online, false) || !numeric_or_null(updated, false)) {
    return false;
  }

  out.friend_account = friend_account != 0;
  out.password_ciphertext.reset();
  if (ciphertext_digits && out.credential_encoding == security::kSlavanapCredentialEncoding) {
    out.password_ciphertext = decode_hex_into(scratch, *ciphertext_digits);
  }
  rate.reset();
  if (stored_rate.storage != SQLITE_NULL && online.storage != SQLITE_NULL && updated.storage != SQLITE_NULL) {
    rate = StoredRate{stored_rate.storage == SQLITE_FLOAT ? stored_rate.real : static_cast<double>(stored_rate.integer),
                      online.integer, updated.integer};
  }
  return true;
}

std::span<const std::uint8_t> StoredPageRow::blob_bytes(int column) const {
  Value& stored = values_[static_cast<std::size_t>(column)];
  if (stored.hex) {
    // The digits were checked when the text was read; the scratch text has room for the bytes.
    const auto bytes = decode_hex_into(*scratch_, stored.bytes);
    stored.bytes = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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
