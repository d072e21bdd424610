#include "storage/bans/ban_target_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "unicode_fold.hpp"

namespace korvane::bans {
namespace {

// Longer than any IPv6 text with a dotted-quad tail (45 characters); anything longer is
// refused before it is copied.
constexpr std::size_t kMaxAddressText = 64;

bool parse_with(int family, std::string_view text, std::uint8_t* out) {
  if (text.empty() || text.size() > kMaxAddressText || text.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::string terminated(text);
  return inet_pton(family, terminated.c_str(), out) == 1;
}

void append_hex_group(std::string& out, unsigned group) {
  char buffer[4];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, group, 16);
  out.append(buffer, result.ptr);
}

void append_dotted_quad(std::string& out, const std::uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out.push_back('.');
    char buffer[3];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, bytes[i]);
    out.append(buffer, result.ptr);
  }
}

}  // namespace

std::optional<unsigned> parse_prefix_length(std::string_view text, bool allow_plus) {
  if (allow_plus && !text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return value;
}

std::optional<IpAddress> parse_ipv4_dotted_quad(std::string_view text) {
  IpAddress address;
  address.family = IpAddress::Family::V4;
  if (!parse_with(AF_INET, text, address.bytes.data())) return std::nullopt;
  return address;
}

std::optional<IpAddress> parse_ipv6_address(std::string_view text) {
  IpAddress address;
  address.family = IpAddress::Family::V6;
  if (!parse_with(AF_INET6, text, address.bytes.data())) return std::nullopt;
  return address;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (auto v4 = parse_ipv4_dotted_quad(text)) return v4;
  return parse_ipv6_address(text);
}

std::string format_ipv6_canonical(const IpAddress& address) {
  const auto& b = address.bytes;
  std::string out;
  constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), b.begin())) {
    out = "::ffff:";
    append_dotted_quad(out, b.data() + 12);
    return out;
  }
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = (b[2 * i] << 8) | b[2 * i + 1];
  // The first longest run of two or more zero groups is written as "::".
  std::size_t best_start = 8;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out.append("::");
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    append_hex_group(out, groups[i]);
  }
  return out;
}

std::optional<std::string> normalize_ipv6_address_or_cidr(std::string_view text) {
  const std::string_view trimmed = encoding::trim_unicode_space(text);
  if (auto address = parse_ipv6_address(trimmed)) return format_ipv6_canonical(*address);
  const std::size_t slash = trimmed.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto network = parse_ipv6_address(trimmed.substr(0, slash));
  const auto prefix = parse_prefix_length(trimmed.substr(slash + 1), false);
  if (!network || !prefix || *prefix > 128) return std::nullopt;
  for (std::size_t bit = *prefix; bit < 128; ++bit) {
    network->bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  }
  std::string out = format_ipv6_canonical(*network);
  out.push_back('/');
  out.append(std::to_string(*prefix));
  return out;
}

}  // namespace korvane::bans
