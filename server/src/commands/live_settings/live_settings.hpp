#pragma once
// Reads of the live settings cells that commands use while they run. Each read hands back a copy,
// so no lock is held while a command works with the value; a poisoned cell reads as the fixed
// default named at each function, never as an error.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "storage/accounts/login_address.hpp"
#include "settings/control/live_cells.hpp"
#include "shares/filename_blocklist/filename_blocklist.hpp"

namespace korvane::live_settings {

namespace settings = open_nap_settings;

// Poisoned: empty text.
std::string read_console_nick(settings::ConsoleUsernameCell& cell);
// Whether `name` is the console user's name in any letter case (same_name_key), asked without a
// copy of it. Poisoned or unset: false.
bool is_console_nick(settings::ConsoleUsernameCell& cell, std::string_view name);
// The display names of levels 0 to 5. Poisoned: the built-in names.
settings::RoleDisplayNames read_level_names(rt::Mutex<settings::RoleDisplayNames>& cell);
// Whether `name` is the display name of a level in any letter case (same_name_key), asked
// without a copy of the names. Poisoned: the built-in names are asked.
bool is_level_name(rt::Mutex<settings::RoleDisplayNames>& cell, std::string_view name);
// Poisoned: empty text.
std::string read_invite_alias(settings::SharedText& cell);
// Poisoned: no caps, search not paused.
settings::ShareLimits read_share_limit_settings(rt::Mutex<settings::ShareLimits>& cell);

using ForceEnterHolder = rt::Mutex<settings::ForceEnterSettings>;
std::shared_ptr<ForceEnterHolder> new_force_enter_holder(settings::ForceEnterSettings record);
// Poisoned: no rules, settle 10 s, forced entry off, confinement on, the other switches off.
settings::ForceEnterSettings read_force_enter_settings(ForceEnterHolder& holder);
// Poisoned: the new record is dropped and the holder keeps its last value.
void replace_force_enter_settings(ForceEnterHolder& holder, settings::ForceEnterSettings record);

using KeywordAutojoinHolder = rt::Mutex<settings::KeywordAutojoin>;
std::shared_ptr<KeywordAutojoinHolder> new_keyword_autojoin_holder(bool enabled, std::string_view prefix);
// (switch, prefix). Poisoned: switch on, empty prefix.
std::pair<bool, std::string> read_keyword_autojoin_settings(KeywordAutojoinHolder& holder);
// Poisoned: nothing is stored.
void replace_keyword_autojoin_settings(KeywordAutojoinHolder& holder, bool enabled, std::string_view prefix);

// Poisoned: sender "Announcement", empty body, revision 1, one delivery, every 6 days, off.
settings::AnnouncementSettings read_announcement_settings(rt::Mutex<settings::AnnouncementSettings>& cell);

struct AddressWindowSwitches {
  std::uint16_t first = 3;
  std::uint16_t second = 0;
  bool reconnect_cooldown = true;
  friend bool operator==(const AddressWindowSwitches&, const AddressWindowSwitches&) = default;
};
// (connections per address, new logins per minute, reconnect cooldown). Poisoned: 3, 0, on.
AddressWindowSwitches read_address_window_switches(rt::Mutex<settings::LoginRateLimits>& cell);

struct ConnectionLimit {
  bool applies = false;
  std::uint16_t limit = 0;
  friend bool operator==(const ConnectionLimit&, const ConnectionLimit&) = default;
};
// The per-address connection limit (0 while the cell is poisoned) and whether it applies: to a
// User or Leech from a public address (accounts::is_private_or_local_address is false), with a
// limit above 0, unless the caller exempts the login.
ConnectionLimit connection_limit_applies(rt::Mutex<settings::LoginRateLimits>& cell,
                                         const accounts::LoginAddress& address, std::uint8_t level, bool exempt);

// True when the block list is switched on and one of its rules, tried in order, blocks the file
// name (CP932 bytes). The rules are matched on a snapshot, outside the list's lock. Poisoned:
// false, nothing is blocked.
bool is_filename_blocked(const filename_blocklist::FilenameBlockList& list, std::string_view file_name);

}  // namespace korvane::live_settings
