#include "app/import/facenap/facenap_fields.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace korvane::facenap {
namespace {

constexpr bool is_control_or_blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The first space in [at, end), or end: eight bytes at a time where the byte order allows, since
// most fields end within their first eight bytes and a test per byte mispredicts at each end.
const char* find_space(const char* at, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    while (end - at >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, sizeof word);
      // A zero byte of `spaces` is a space; the lowest flagged byte is always a true one.
      const std::uint64_t spaces = word ^ kSpaces;
      const std::uint64_t flagged = (spaces - kOnes) & ~spaces & kHighBits;
      if (flagged != 0) return at + std::countr_zero(flagged) / 8;
      at += sizeof word;
    }
  }
  while (at != end && *at != ' ') ++at;
  return at;
}

}  // namespace

bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string_view trim_control_bytes(std::string_view bytes) {
  while (!bytes.empty() && is_control_or_blank(bytes.front())) bytes.remove_prefix(1);
  while (!bytes.empty() && is_control_or_blank(bytes.back())) bytes.remove_suffix(1);
  return bytes;
}

std::vector<std::string_view> split_facenap_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  split_facenap_fields_into(line, fields);
  return fields;
}

void split_facenap_fields_into(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  // One pass of byte tests rather than a search call per field: the fields of these files are a
  // few bytes long, shorter than what such a call costs.
  const char* at = line.data();
  const char* end = at + line.size();
  while (end != at && is_control_or_blank(end[-1])) --end;
  while (true) {
    while (at != end && is_control_or_blank(*at)) ++at;
    if (at == end) break;
    if (*at == '"') {
      const char* close = at + 1;
      while (close != end && *close != '"') ++close;
      if (close == end) {
        // An unclosed quote: the rest is one field, its quote kept (a lone quote is empty).
        fields.push_back(end - at == 1 ? std::string_view{} : std::string_view(at, end));
        break;
      }
      fields.emplace_back(at + 1, close);
      at = close + 1;
      continue;
    }
    // A field that does not open with a quote runs to the next space, without the control bytes
    // before it; its start is past every such byte already.
    const char* space = find_space(at, end);
    const char* last = space;
    while (is_control_or_blank(last[-1])) --last;
    fields.emplace_back(at, last);
    at = space;
  }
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
  const char* at = text.data();
  const char* end = at + text.size();
  for (std::size_t part = 0; part < 4; ++part) {
    const char* digits = at;
    unsigned value = 0;
    while (at != end && *at >= '0' && *at <= '9') {
      value = value * 10 + static_cast<unsigned>(*at - '0');
      if (++at - digits > 3) return std::nullopt;
    }
    if (at == digits || (at - digits > 1 && *digits == '0') || value > 255) return std::nullopt;
    octets[part] = static_cast<std::uint8_t>(value);
    // Three parts end at a dot, the last at the end of the text.
    if (part < 3) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    } else if (at != end) {
      return std::nullopt;
    }
  }
  return octets;
}

}  // namespace korvane::facenap
