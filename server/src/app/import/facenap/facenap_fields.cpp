#include "app/import/facenap/facenap_fields.hpp"

#include <charconv>
#include <limits>
#include <limits>

namespace korvane::facenap {
namespace {

constexpr std::uint64_t kCountLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string_view trim_control_bytes(std::string_view bytes) {
  while (!bytes.empty() && static_cast<unsigned char>(bytes.front()) <= 0x20) bytes.remove_prefix(1);
  while (!bytes.empty() && static_cast<unsigned char>(bytes.back()) <= 0x20) bytes.remove_suffix(1);
  return bytes;
}

std::vector<std::string_view> split_facenap_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  split_facenap_fields_into(line, fields);
  return fields;
}

void split_facenap_fields_into(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::string_view rest = trim_control_bytes(line);
  while (!rest.empty()) {
    rest = trim_control_bytes(rest);
    if (rest.empty()) break;
    std::string_view field;
    bool last = false;
    if (rest.front() == '"') {
      const std::size_t close = rest.find('"', 1);
      if (close == std::string_view::npos) {
        // An unclosed quote: the rest is one field, its quote kept.
        field = rest;
        last = true;
      } else {
        field = rest.substr(0, close + 1);
        rest.remove_prefix(close + 1);
      }
    } else {
      const std::size_t space = rest.find(' ');
      if (space == std::string_view::npos) {
        field = rest;
        last = true;
      } else {
        field = rest.substr(0, space);
        rest.remove_prefix(space);
      }
    }
    field = trim_control_bytes(field);
    if (field == "\"") {
      field = {};
    } else if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
      field = field.substr(1, field.size() - 2);
    }
    fields.push_back(field);
    if (last) break;
  }
}

std::optional<std::uint64_t> parse_count_field(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_plain_decimal(text);
}

std::optional<std::uint64_t> parse_plain_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<unsigned>(c - '0');
    if (digit > 9) return std::nullopt;
    // A value past 2^63 - 1 is refused before it could overflow.
    if (value > (kCountLimit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!negative) {
    const auto value = parse_plain_decimal(text);
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(*value);
  }
  // The one value below -(2^63 - 1).
  if (text == "9223372036854775808") return std::numeric_limits<std::int64_t>::min();
  const auto magnitude = parse_plain_decimal(text);
  if (!magnitude) return std::nullopt;
  return -static_cast<std::int64_t>(*magnitude);
}

std::optional<Ipv4Octets> parse_canonical_ipv4(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  Ipv4Octets octets{};
  for (std::size_t part = 0; part < 4; ++part) {
    const std::size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view digits = text.substr(0, dot);
    if (!is_ascii_digits(digits) || digits.size() > 3 || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > 255) return std::nullopt;
    octets[part] = static_cast<std::uint8_t>(value);
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return octets;
}

}  // namespace korvane::facenap
