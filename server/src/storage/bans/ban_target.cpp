#include "storage/bans/ban_target.hpp"

#include <algorithm>
#include <array>

#include "storage/bans/ban_target_address.hpp"
#include "unicode_fold.hpp"

namespace korvane::bans {
namespace {

// Address wildcards that constrain nothing and so mean the same as "*".
constexpr std::array<std::string_view, 3> kAnyAddressForms{"*.*", "*.*.*", "*.*.*.*"};

bool is_ipv4_pattern_char(char c) {
  return (c >= '0' && c <= '9') || c == '*' || c == '?' || c == '.' || c == '-';
}

}  // namespace

std::string normalize_ban_field(std::optional<std::string_view> value, bool is_address) {
  std::string folded =
      encoding::lowercase_full(encoding::trim_unicode_space(value.value_or(kAnyPattern)));
  if (folded.empty() || folded == kAnyPattern) return std::string(kAnyPattern);
  if (!is_address) return folded;
  if (std::ranges::find(kAnyAddressForms, folded) != kAnyAddressForms.end()) {
    return std::string(kAnyPattern);
  }
  if (auto network = normalize_ipv6_address_or_cidr(folded)) return std::move(*network);
  return folded;
}

std::string_view unquote_ban_target(std::string_view target) {
  std::string_view text = encoding::trim_unicode_space(target);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

bool is_ipv6_ban_target(std::string_view target) {
  std::string_view text = unquote_ban_target(target);
  if (const std::size_t bang = text.find('!'); bang != std::string_view::npos) {
    text = text.substr(bang + 1);
  }
  return normalize_ipv6_address_or_cidr(text).has_value();
}

bool is_ip_pattern(std::string_view text) {
  if (text.find('.') != std::string_view::npos && std::ranges::all_of(text, is_ipv4_pattern_char)) {
    return true;
  }
  return normalize_ipv6_address_or_cidr(text).has_value();
}

BanTargetParts split_ban_target(std::string_view target) {
  if (const std::size_t bang = target.find('!'); bang != std::string_view::npos) {
    return {target.substr(0, bang), target.substr(bang + 1)};
  }
  if (is_ip_pattern(target)) return {kAnyPattern, target};
  return {target, kAnyPattern};
}

BanTargetPair parse_ban_target(std::string_view target) {
  const std::string text = encoding::lowercase_full(encoding::trim_unicode_space(target));
  const auto parts = split_ban_target(text);
  return {normalize_ban_field(parts.username, false), normalize_ban_field(parts.ip_address, true)};
}

std::string normalize_ban_target(std::string_view target) {
  auto pair = parse_ban_target(target);
  pair.username.push_back('!');
  pair.username.append(pair.ip_address);
  return std::move(pair.username);
}

std::string ban_target_key(std::optional<std::string_view> username,
                           std::optional<std::string_view> address) {
  std::string key = normalize_ban_field(username, false);
  key.push_back('!');
  key.append(normalize_ban_field(address, true));
  return key;
}

std::string escape_glob_filter(std::optional<std::string_view> filter) {
  if (!filter) return std::string(kAnyPattern);
  const std::string folded = encoding::lowercase_full(*filter);
  std::string out;
  out.reserve(folded.size());
  for (const char c : folded) {
    if (c == '[') {
      out.append("[[]");
    } else if (c == ']') {
      out.append("[]]");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace korvane::bans
