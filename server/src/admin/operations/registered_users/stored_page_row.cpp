#include "admin/operations/registered_users/stored_page_row.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <span>
#include <string_view>
#include <system_error>

#include "utf8.hpp"

namespace korvane::registered_users {

namespace {

// The fixed head of a packed value: the balance slot ('i', 20 characters, ';', or a tag and 21
// spaces), the friend flag, the link segment's offset in 10 digits.
constexpr std::size_t kBalanceSlot = 22;
constexpr std::size_t kFriendAt = kBalanceSlot;
constexpr std::size_t kOffsetAt = kFriendAt + 1;
constexpr std::size_t kOffsetDigits = 10;
constexpr std::size_t kValuesAt = kOffsetAt + kOffsetDigits;

// A TEXT or BLOB value's bytes, from its sqlite3_value_text or sqlite3_value_blob pointer.
std::string_view value_bytes(sqlite3_value* value, const void* data) {
  if (!data) return {};
  return std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// At most 19 decimal digits fit an unsigned 64-bit value whatever they are.
constexpr int kMaxDigits = 19;
constexpr std::uint64_t kInt64Max = 9223372036854775807u;

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The decimal digits from `at` on (1 to 19 of them, no sign), advancing `at` past them. The
// values are short and many, so this plain loop beats a general parser.
bool digits(const char*& at, const char* end, std::uint64_t& out) {
  const char* const first = at;
  std::uint64_t value = 0;
  while (at != end && is_digit(*at)) {
    if (at - first == kMaxDigits) return false;
    value = value * 10 + static_cast<std::uint64_t>(*at - '0');
    ++at;
  }
  out = value;
  return at != first;
}

// An optional '-' and the digits, in the 64-bit signed range.
bool signed_digits(const char*& at, const char* end, std::int64_t& out) {
  const bool negative = at != end && *at == '-';
  if (negative) ++at;
  std::uint64_t magnitude = 0;
  if (!digits(at, end, magnitude) || magnitude > kInt64Max + (negative ? 1 : 0)) return false;
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

// Exactly the digits (and sign) of [first, last) as a 64-bit signed value.
bool whole_number(const char* first, const char* last, std::int64_t& out) {
  return signed_digits(first, last, out) && first == last;
}

// The UTF-8 check with its common case, a text of ASCII only, settled without the call.
bool valid_utf8(std::string_view text) {
  unsigned char bits = 0;
  for (const char c : text) bits |= static_cast<unsigned char>(c);
  return bits < 0x80 || encoding::is_valid_utf8(text);
}

// Reads the tagged values left to right; each read takes a value of its classes only, checking
// every length against the bytes left.
class PackedValues {
 public:
  PackedValues(const char* at, const char* end) : at_(at), end_(end) {}

  [[nodiscard]] std::int64_t position(const char* begin) const { return at_ - begin; }
  [[nodiscard]] bool done() const { return at_ == end_; }

  bool integer(std::int64_t& out) { return tag('i') && signed_digits(at_, end_, out) && tag(';'); }

  bool optional_integer(std::optional<std::int64_t>& out) {
    if (null()) {
      out.reset();
      return true;
    }
    return integer(out.emplace());
  }

  bool text(std::string_view& out) { return bytes('t', out) && valid_utf8(out); }

  bool optional_text(std::optional<std::string_view>& out) {
    if (null()) {
      out.reset();
      return true;
    }
    return text(out.emplace());
  }

  bool blob(std::span<const std::uint8_t>& out) {
    std::string_view raw;
    if (!bytes('b', raw)) return false;
    out = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    return true;
  }

  bool optional_blob(std::optional<std::span<const std::uint8_t>>& out) {
    if (null()) {
      out.reset();
      return true;
    }
    return blob(out.emplace());
  }

  // NULL, an integer or a finite real (quote()'s form), as the double the column reads as.
  bool optional_number(std::optional<double>& out) {
    if (null()) {
      out.reset();
      return true;
    }
    if (at_ != end_ && *at_ == 'i') {
      std::int64_t value = 0;
      if (!integer(value)) return false;
      out = static_cast<double>(value);
      return true;
    }
    if (!tag('r')) return false;
    double value = 0;
    const auto [number_end, error] = std::from_chars(at_, end_, value);
    if (error != std::errc() || number_end == at_ || !std::isfinite(value)) return false;
    at_ = number_end;
    if (!tag(';')) return false;
    out = value;
    return true;
  }

 private:
  bool tag(char wanted) {
    if (at_ == end_ || *at_ != wanted) return false;
    ++at_;
    return true;
  }

  bool null() { return tag('n'); }

  // The tag, the byte length, ':' and that many bytes.
  bool bytes(char wanted, std::string_view& out) {
    std::uint64_t size = 0;
    if (!tag(wanted) || !digits(at_, end_, size) || !tag(':')) return false;
    if (static_cast<std::uint64_t>(end_ - at_) < size) return false;
    out = std::string_view(at_, static_cast<std::size_t>(size));
    at_ += size;
    return true;
  }

  const char* at_;
  const char* end_;
};

}  // namespace

bool read_packed(sqlite3_stmt* stmt, UserListQueryRow& out, std::optional<StoredRate>& rate) {
  sqlite3_value* const key = sqlite3_column_value(stmt, 0);
  sqlite3_value* const packed = sqlite3_column_value(stmt, 1);
  if (sqlite3_value_type(key) != SQLITE_TEXT || sqlite3_value_type(packed) != SQLITE_BLOB) return false;
  out.name_key = value_bytes(key, sqlite3_value_text(key));
  if (!valid_utf8(out.name_key)) return false;
  const std::string_view bytes = value_bytes(packed, sqlite3_value_blob(packed));
  if (bytes.size() < kValuesAt) return false;
  const char* const begin = bytes.data();

  switch (bytes[0]) {
    case 'i': {
      // printf('%020d'): a '-' or a leading '0', then 19 digits.
      std::int64_t balance = 0;
      const char* const first = begin + (bytes[1] == '0' ? 2 : 1);
      if ((bytes[1] != '-' && bytes[1] != '0') || !whole_number(first, begin + kBalanceSlot - 1, balance) ||
          bytes[kBalanceSlot - 1] != ';') {
        return false;
      }
      out.balance = balance;
      break;
    }
    case 'n': out.balance.reset(); break;
    default: return false;  // 'x': a balance of another class
  }
  if (bytes[kFriendAt] != '0' && bytes[kFriendAt] != '1') return false;
  out.friend_account = bytes[kFriendAt] == '1';
  std::int64_t link_offset = 0;
  if (!whole_number(begin + kOffsetAt, begin + kValuesAt, link_offset)) return false;

  PackedValues values(begin + kValuesAt, begin + bytes.size());
  std::optional<double> stored_rate;
  std::optional<std::int64_t> rate_online;
  std::optional<std::int64_t> rate_updated_at;
  if (!values.blob(out.id) || !values.text(out.username) || !values.integer(out.level) ||
      !values.optional_number(stored_rate) || !values.optional_integer(rate_online) ||
      !values.optional_integer(rate_updated_at) || values.position(begin) != link_offset ||
      !values.optional_text(out.last_ipv6) || !values.optional_integer(out.last_seen) ||
      !values.optional_integer(out.last_ipv4) || !values.optional_integer(out.state_bits) ||
      !values.optional_integer(out.downloads) || !values.optional_integer(out.uploads) ||
      !values.optional_text(out.credential_encoding) || !values.optional_blob(out.password_ciphertext) ||
      !values.done()) {
    return false;
  }
  rate.reset();
  if (stored_rate && rate_online && rate_updated_at) rate = StoredRate{*stored_rate, *rate_online, *rate_updated_at};
  return true;
}

}  // namespace korvane::registered_users
