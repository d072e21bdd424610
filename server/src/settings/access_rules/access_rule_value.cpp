#include "settings/access_rules/access_rule_value.hpp"

#include <array>
#include <bit>
#include <optional>

#include "ascii_case.hpp"
#include "storage/bans/ban_target_address.hpp"
#include "unicode_fold.hpp"

namespace korvane::access_rules {
namespace {

using bans::IpAddress;

constexpr std::size_t kMaxHostNameBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;

std::string address_text(const IpAddress& address) {
  if (address.family == IpAddress::Family::V6) return bans::format_ipv6_canonical(address);
  return std::to_string(address.bytes[0]) + "." + std::to_string(address.bytes[1]) + "." +
         std::to_string(address.bytes[2]) + "." + std::to_string(address.bytes[3]);
}

// The number of leading one bits of an IPv4 mask whose ones all come first; none otherwise.
std::optional<unsigned> netmask_prefix(const IpAddress& mask) {
  const std::uint32_t bits = (std::uint32_t{mask.bytes[0]} << 24) |
                             (std::uint32_t{mask.bytes[1]} << 16) |
                             (std::uint32_t{mask.bytes[2]} << 8) | std::uint32_t{mask.bytes[3]};
  const auto ones = static_cast<unsigned>(std::countl_one(bits));
  if (ones < 32 && (bits << ones) != 0) return std::nullopt;
  return ones;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_label_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-'; }

bool is_host_name(std::string_view name) {
  if (name.size() > kMaxHostNameBytes) return false;
  bool has_letter = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > kMaxLabelBytes) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!is_label_char(c)) return false;
      has_letter = has_letter || is_ascii_letter(c);
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return has_letter;
}

[[nodiscard]] std::expected<AccessRuleValue, AccessRuleValueError> parse_network(std::string_view text,
                                                                    std::size_t slash) {
  const auto address = bans::parse_ip_address(encoding::trim_unicode_space(text.substr(0, slash)));
  if (!address) return std::unexpected(AccessRuleValueError::Invalid);
  const std::string_view suffix = encoding::trim_unicode_space(text.substr(slash + 1));
  const bool v4 = address->family == IpAddress::Family::V4;
  if (const auto prefix = bans::parse_prefix_length(suffix, true)) {
    if (*prefix > (v4 ? 32u : 128u)) return std::unexpected(AccessRuleValueError::Invalid);
    return AccessRuleValue{AccessRuleKind::cidr,
                           address_text(*address) + "/" + std::to_string(*prefix)};
  }
  const auto mask = bans::parse_ipv4_dotted_quad(suffix);
  if (!v4 || !mask) return std::unexpected(AccessRuleValueError::Invalid);
  const auto prefix = netmask_prefix(*mask);
  if (!prefix) return std::unexpected(AccessRuleValueError::Invalid);
  return AccessRuleValue{AccessRuleKind::netmask,
                         address_text(*address) + "/" + std::to_string(*prefix)};
}

}  // namespace

std::string_view access_rule_kind_word(AccessRuleKind kind) {
  static constexpr std::array<std::string_view, 5> kWords = {"hostname", "ipv4", "ipv6", "cidr",
                                                             "netmask"};
  return kWords[static_cast<std::size_t>(kind)];
}

std::string_view message(AccessRuleValueError error) {
  switch (error) {
    case AccessRuleValueError::Required: return "access rule value is required";
    case AccessRuleValueError::Invalid: break;
  }
  return "access rule value is not a valid host, IP, CIDR, or netmask";
}

std::expected<AccessRuleValue, AccessRuleValueError> parse_access_rule_value(
    std::string_view text) {
  const std::string_view trimmed = encoding::trim_unicode_space(text);
  if (trimmed.empty()) return std::unexpected(AccessRuleValueError::Required);
  if (const auto address = bans::parse_ip_address(trimmed)) {
    const bool v4 = address->family == IpAddress::Family::V4;
    return AccessRuleValue{v4 ? AccessRuleKind::ipv4 : AccessRuleKind::ipv6, address_text(*address)};
  }
  if (const std::size_t slash = trimmed.find('/'); slash != std::string_view::npos) {
    return parse_network(trimmed, slash);
  }
  if (!is_host_name(trimmed)) return std::unexpected(AccessRuleValueError::Invalid);
  return AccessRuleValue{AccessRuleKind::hostname, encoding::ascii_lowercase(trimmed)};
}

}  // namespace korvane::access_rules
