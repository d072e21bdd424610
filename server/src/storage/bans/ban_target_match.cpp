#include "storage/bans/ban_target_match.hpp"

#include <optional>
#include <string>
#include <vector>

#include "storage/bans/ban_target.hpp"
#include "unicode_fold.hpp"
#include "utf8.hpp"

namespace korvane::bans {
namespace {

// Ill-formed bytes become values above every code point, one per byte value, so that they
// compare equal only to the same byte.
constexpr char32_t kIllFormedBase = 0x110000;

}  // namespace

std::u32string ban_glob_form(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::int32_t cp = encoding::next_code_point(text, pos);
    if (cp != encoding::kInvalidUtf8) {
      out.push_back(static_cast<char32_t>(cp));
      continue;
    }
    for (std::size_t i = start; i < pos; ++i) {
      out.push_back(kIllFormedBase + static_cast<unsigned char>(text[i]));
    }
  }
  return out;
}

namespace {

bool same_prefix(const IpAddress& a, const IpAddress& b, unsigned bits) {
  for (unsigned bit = 0; bit < bits; ++bit) {
    const unsigned mask = 0x80u >> (bit % 8);
    if ((a.bytes[bit / 8] & mask) != (b.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

bool ban_glob_matches(std::string_view text, std::string_view pattern) {
  if (text == kAnyPattern || pattern == kAnyPattern) return false;
  return ban_glob_form_matches(ban_glob_form(encoding::lowercase_full(text)),
                               ban_glob_form(encoding::lowercase_full(pattern)));
}

bool ban_glob_form_matches(std::u32string_view t, std::u32string_view p) {
  std::size_t ti = 0;
  std::size_t pi = 0;
  std::optional<std::size_t> star;
  std::size_t mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == U'?' || p[pi] == t[ti])) {
      ++ti;
      ++pi;
    } else if (pi < p.size() && p[pi] == U'*') {
      star = pi;
      mark = ti;
      ++pi;
    } else if (star) {
      ++mark;
      ti = mark;
      pi = *star + 1;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

std::optional<AddressPattern> parse_address_pattern(std::string_view pattern) {
  const std::string_view trimmed = encoding::trim_unicode_space(pattern);
  if (auto exact = parse_ip_address(trimmed)) {
    const unsigned width = exact->family == IpAddress::Family::V6 ? 128 : 32;
    return AddressPattern{*exact, width};
  }
  const std::size_t slash = trimmed.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto network = parse_ip_address(trimmed.substr(0, slash));
  const auto prefix = parse_prefix_length(trimmed.substr(slash + 1), true);
  if (!network || !prefix) return std::nullopt;
  return AddressPattern{*network, *prefix};
}

AddressMatch address_matches_pattern(const IpAddress& address, std::string_view pattern) {
  const auto parsed = parse_address_pattern(pattern);
  if (!parsed) return AddressMatch::NotAnAddressPattern;
  if (parsed->network.family != address.family) return AddressMatch::DoesNotMatch;
  const unsigned width = parsed->network.family == IpAddress::Family::V6 ? 128 : 32;
  if (parsed->prefix > width) return AddressMatch::NotAnAddressPattern;
  return same_prefix(address, parsed->network, parsed->prefix) ? AddressMatch::Matches
                                                               : AddressMatch::DoesNotMatch;
}

std::optional<Ipv4Range> parse_ipv4_range(std::string_view pattern) {
  const std::size_t dash = pattern.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto low = parse_ipv4_dotted_quad(pattern.substr(0, dash));
  const auto high = parse_ipv4_dotted_quad(pattern.substr(dash + 1));
  if (!low || !high) return std::nullopt;
  return Ipv4Range{ipv4_number(*low), ipv4_number(*high)};
}

std::uint32_t ipv4_number(const IpAddress& address) {
  const auto& b = address.bytes;
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

bool ban_address_matches(std::string_view address, std::string_view pattern) {
  if (normalize_ipv6_address_or_cidr(pattern)) {
    const auto parsed = parse_ip_address(address);
    return parsed && address_matches_pattern(*parsed, pattern) == AddressMatch::Matches;
  }
  if (const auto range = parse_ipv4_range(pattern)) {
    if (const auto value = parse_ipv4_dotted_quad(address)) {
      const std::uint32_t number = ipv4_number(*value);
      return range->low <= number && number <= range->high;
    }
  }
  return ban_glob_matches(address, pattern);
}

}  // namespace korvane::bans
