#include "commands/live_settings/live_settings.hpp"

#include <algorithm>

#include "base/lock_rank/lock_rank.hpp"
#include "name_key.hpp"

namespace korvane::live_settings {

namespace {

// A holder's lock is a leaf of the lock order: it is taken only for the copy, and nothing is
// taken under it.
template <class T>
T copy_or(rt::Mutex<T>& cell, T fallback) {
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
  auto copy = cell.with([](T& value) { return value; });
  return copy ? std::move(*copy) : std::move(fallback);
}

}  // namespace

std::string read_console_nick(settings::ConsoleUsernameCell& cell) {
  return copy_or(cell.name, std::string());
}

bool is_console_nick(settings::ConsoleUsernameCell& cell, std::string_view name) {
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
  const auto same = cell.name.with(
      [name](const std::string& console) { return !console.empty() && encoding::same_name_key(console, name); });
  return same.value_or(false);
}

settings::RoleDisplayNames read_level_names(rt::Mutex<settings::RoleDisplayNames>& cell) {
  return copy_or(cell, settings::kBuiltInLevelNames);
}

bool is_level_name(rt::Mutex<settings::RoleDisplayNames>& cell, std::string_view name) {
  const auto any_named = [name](const settings::RoleDisplayNames& names) {
    return std::ranges::any_of(names, [name](const std::string& level) { return encoding::same_name_key(level, name); });
  };
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
  const auto named = cell.with([&](const settings::RoleDisplayNames& names) { return any_named(names); });
  return named ? *named : any_named(settings::kBuiltInLevelNames);
}

std::string read_invite_alias(settings::SharedText& cell) { return copy_or(cell, std::string()); }

settings::ShareLimits read_share_limit_settings(rt::Mutex<settings::ShareLimits>& cell) {
  return copy_or(cell, settings::ShareLimits{});
}

std::shared_ptr<ForceEnterHolder> new_force_enter_holder(settings::ForceEnterSettings record) {
  return std::make_shared<ForceEnterHolder>(std::move(record));
}

settings::ForceEnterSettings read_force_enter_settings(ForceEnterHolder& holder) {
  return copy_or(holder, settings::ForceEnterSettings{});
}

void replace_force_enter_settings(ForceEnterHolder& holder, settings::ForceEnterSettings record) {
  settings::set_force_enter_cell(holder, std::move(record));
}

std::shared_ptr<KeywordAutojoinHolder> new_keyword_autojoin_holder(bool enabled, std::string_view prefix) {
  return std::make_shared<KeywordAutojoinHolder>(settings::KeywordAutojoin{enabled, std::string(prefix)});
}

std::pair<bool, std::string> read_keyword_autojoin_settings(KeywordAutojoinHolder& holder) {
  auto value = copy_or(holder, settings::KeywordAutojoin{true, std::string()});
  return {value.enabled, std::move(value.prefix)};
}

void replace_keyword_autojoin_settings(KeywordAutojoinHolder& holder, bool enabled, std::string_view prefix) {
  settings::set_keyword_autojoin_cell(holder, enabled, prefix);
}

settings::AnnouncementSettings read_announcement_settings(rt::Mutex<settings::AnnouncementSettings>& cell) {
  return copy_or(cell, settings::AnnouncementSettings{});
}

AddressWindowSwitches read_address_window_switches(rt::Mutex<settings::LoginRateLimits>& cell) {
  const auto limits = copy_or(cell, settings::LoginRateLimits{3, 0, true});
  return AddressWindowSwitches{limits.max_connections_per_ip, limits.max_new_logins_per_minute,
                               limits.reconnect_cooldown_enabled};
}

ConnectionLimit connection_limit_applies(rt::Mutex<settings::LoginRateLimits>& cell,
                                         const accounts::LoginAddress& address, std::uint8_t level, bool exempt) {
  constexpr std::uint8_t kUserLevel = 1;
  const std::uint16_t limit = copy_or(cell, settings::LoginRateLimits{0, 0, true}).max_connections_per_ip;
  const bool applies =
      level <= kUserLevel && !accounts::is_private_or_local_address(address) && limit != 0 && !exempt;
  return {applies, limit};
}

bool is_filename_blocked(const filename_blocklist::FilenameBlockList& list, std::string_view file_name) {
  if (!list.enabled()) return false;
  auto rules = list.snapshot();
  return rules && filename_blocklist::first_blocking_rule(*rules, file_name) != nullptr;
}

}  // namespace korvane::live_settings
