#pragma once
// Rules over ban texts and ban records that need no storage: the IPv6 wildcard-pattern test,
// the access-address network, the first ban of a list that applies to a connecting user, and
// whether a ban's times are usable. Pure; stores, login, commands, links and the import call it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::bans {

// One ban as given by a caller before it is stored (from a link, an import or a list of
// stored bans): its patterns may be absent and are not yet in normal form.
struct ImportedBan {
  std::string admin;
  std::string using_value;
  std::string reason;
  std::optional<std::string> username;
  std::optional<std::string> ip_address;
  std::int64_t banned_at = 0;
  std::int64_t expires_at = 0;  // 0 = never
  std::int64_t last_attempt = 0;
  std::int64_t tries = 0;

  friend bool operator==(const ImportedBan&, const ImportedBan&) = default;
};

// The ban that applies, with both patterns in normal form; an empty admin reads "?" and an
// empty reason "n/a".
struct BanMatch {
  std::string admin;
  std::string using_value;
  std::string reason;
  std::string username;
  std::string ip_address;
  std::int64_t banned_at = 0;
  std::int64_t expires_at = 0;
  std::int64_t last_attempt = 0;
  std::int64_t tries = 0;

  friend bool operator==(const BanMatch&, const BanMatch&) = default;
};

// Whether a ban target (trimmed, without surrounding double quotes, its address part after the
// first '!') is an IPv6-style wildcard pattern rather than a plain IPv6 address or network.
bool is_wildcard_address_pattern(std::string_view target);

// An IPv6 address becomes the /64 network that contains it; any other text (IPv4 included) is
// returned trimmed and otherwise unchanged.
std::string normalize_access_address(std::string_view address);

// The first ban of the list, in order, that has not expired at `now` and whose address pattern
// matches the address or whose user pattern matches the user name.
std::optional<BanMatch> find_matching_ban(std::span<const ImportedBan> bans,
                                          std::string_view user_name, std::string_view address,
                                          std::int64_t now);

// Whether all four times and counts are non-negative and banned_at (and expires_at unless 0)
// can be written as ban time text.
bool ban_record_times_valid(const ImportedBan& ban);

}  // namespace korvane::bans
