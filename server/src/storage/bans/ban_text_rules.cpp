#include "storage/bans/ban_text_rules.hpp"

#include <algorithm>

#include "hex_digits.hpp"
#include "storage/bans/ban_target.hpp"
#include "storage/bans/ban_target_address.hpp"
#include "storage/bans/ban_target_match.hpp"
#include "storage/db/utc_time_text.hpp"
#include "unicode_fold.hpp"

namespace korvane::bans {
namespace {

constexpr std::string_view kUnknownAdmin = "?";
constexpr std::string_view kNoReason = "n/a";
constexpr std::string_view kWildcardAddressChars = "*-./:?";
constexpr unsigned kAccessNetworkPrefix = 64;

bool is_wildcard_address_char(char c) {
  return encoding::hex_digit_value(c) >= 0 || kWildcardAddressChars.find(c) != std::string_view::npos;
}

bool is_active(const ImportedBan& ban, std::int64_t now) {
  return ban.expires_at >= 0 && (ban.expires_at == 0 || ban.expires_at >= now);
}

}  // namespace

bool is_wildcard_address_pattern(std::string_view target) {
  const std::string_view text = unquote_ban_target(target);
  const std::size_t bang = text.find('!');
  const std::string_view address = bang == std::string_view::npos ? text : text.substr(bang + 1);
  if (address.find(':') == std::string_view::npos) return false;
  if (normalize_ipv6_address_or_cidr(address)) return false;
  if (bang != std::string_view::npos) return true;
  return std::ranges::all_of(text, is_wildcard_address_char);
}

std::string normalize_access_address(std::string_view address) {
  const std::string_view trimmed = encoding::trim_unicode_space(address);
  if (const auto parsed = parse_ipv6_address(trimmed)) {
    std::string network(trimmed);
    network.append("/" + std::to_string(kAccessNetworkPrefix));
    if (auto normal = normalize_ipv6_address_or_cidr(network)) return std::move(*normal);
    return format_ipv6_canonical(*parsed);
  }
  return std::string(trimmed);
}

std::optional<BanMatch> find_matching_ban(std::span<const ImportedBan> bans,
                                          std::string_view user_name, std::string_view address,
                                          std::int64_t now) {
  for (const ImportedBan& ban : bans) {
    if (!is_active(ban, now)) continue;
    std::string user_pattern = normalize_ban_field(ban.username, false);
    std::string address_pattern = normalize_ban_field(ban.ip_address, true);
    if (!ban_address_matches(address, address_pattern) &&
        !ban_glob_matches(user_name, user_pattern)) {
      continue;
    }
    return BanMatch{
        .admin = ban.admin.empty() ? std::string(kUnknownAdmin) : ban.admin,
        .using_value = ban.using_value,
        .reason = ban.reason.empty() ? std::string(kNoReason) : ban.reason,
        .username = std::move(user_pattern),
        .ip_address = std::move(address_pattern),
        .banned_at = ban.banned_at,
        .expires_at = ban.expires_at,
        .last_attempt = ban.last_attempt,
        .tries = ban.tries,
    };
  }
  return std::nullopt;
}

bool ban_record_times_valid(const ImportedBan& ban) {
  return ban.banned_at >= 0 && ban.expires_at >= 0 && ban.last_attempt >= 0 && ban.tries >= 0 &&
         db::format_utc_seconds(ban.banned_at).has_value() &&
         (ban.expires_at == 0 || db::format_utc_seconds(ban.expires_at).has_value());
}

}  // namespace korvane::bans
