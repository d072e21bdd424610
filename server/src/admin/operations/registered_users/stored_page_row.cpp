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

// Exactly the digits of [first, last) as an integer of type T.
template <class T>
bool whole_number(const char* first, const char* last, T& out) {
  const auto [end, error] = std::from_chars(first, last, out);
  return error == std::errc() && end == last;
}

// Reads the tagged values left to right; each read takes a value of its classes only, checking
// every length against the bytes left.
class PackedValues {
 public:
  PackedValues(const char* at, const char* end) : at_(at), end_(end) {}

  [[nodiscard]] std::size_t position(const char* begin) const { return static_cast<std::size_t>(at_ - begin); }
  [[nodiscard]] bool done() const { return at_ == end_; }

  bool integer(std::int64_t& out) {
    if (!tag('i')) return false;
    return terminated_number(out);
  }

  bool optional_integer(std::optional<std::int64_t>& out) {
    if (null()) {
      out.reset();
      return true;
    }
    return integer(out.emplace());
  }

  bool text(std::string_view& out) { return bytes('t', out) && encoding::is_valid_utf8(out); }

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
    if (!terminated_number(value) || !std::isfinite(value)) return false;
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

  // A number up to the ';' that ends it.
  template <class T>
  bool terminated_number(T& out) {
    const auto [end, error] = std::from_chars(at_, end_, out);
    if (error != std::errc() || end == at_ || end == end_ || *end != ';') return false;
    at_ = end + 1;
    return true;
  }

  // The tag, the byte length, ':' and that many bytes.
  bool bytes(char wanted, std::string_view& out) {
    if (!tag(wanted)) return false;
    std::size_t size = 0;
    const auto [end, error] = std::from_chars(at_, end_, size);
    if (error != std::errc() || end == at_ || end == end_ || *end != ':') return false;
    const char* data = end + 1;
    if (static_cast<std::size_t>(end_ - data) < size) return false;
    out = std::string_view(data, size);
    at_ = data + size;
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
  if (!encoding::is_valid_utf8(out.name_key)) return false;
  const std::string_view bytes = value_bytes(packed, sqlite3_value_blob(packed));
  if (bytes.size() < kValuesAt) return false;
  const char* const begin = bytes.data();

  switch (bytes[0]) {
    case 'i': {
      std::int64_t balance = 0;
      if (!whole_number(begin + 1, begin + kBalanceSlot - 1, balance) || bytes[kBalanceSlot - 1] != ';') return false;
      out.balance = balance;
      break;
    }
    case 'n': out.balance.reset(); break;
    default: return false;  // 'x': a balance of another class
  }
  if (bytes[kFriendAt] != '0' && bytes[kFriendAt] != '1') return false;
  out.friend_account = bytes[kFriendAt] == '1';
  std::size_t link_offset = 0;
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
