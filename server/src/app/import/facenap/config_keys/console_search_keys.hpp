#pragma once
// The console, level-name and notice keys ([Console] User and Speed, the six [Levels] names,
// [Announcements] Enabled and User, [Other] LoginIMEnabled and LoginIMUser) and the search keys
// ([Server] search and browse limits, [Other] per-owner result cap) of a FaceNap configuration,
// read into the values of the settings record, each absent key keeping its base value, with the
// lines the appliers name in their own refusals. Pure.

#include <cstdint>
#include <optional>
#include <string>

#include "app/import/facenap/config_keys/config_values.hpp"
#include "app/import/facenap/config_keys/share_keys.hpp"
#include "settings/record/open_nap_settings.hpp"

namespace korvane::facenap {

struct ConsoleKeys {
  std::string console_username;
  std::optional<std::uint64_t> console_user_line;
  std::uint8_t console_speed = 0;
  std::optional<std::uint64_t> console_speed_line;
  open_nap_settings::RoleDisplayNames level_names;
  bool level_names_imported = false;             // all six keys present
  std::optional<std::uint64_t> first_level_line;  // the first [Levels] key present
  bool announcement_enabled = false;
  std::string announcement_sender;
  std::optional<std::uint64_t> announcement_user_line;
  bool login_notice_enabled = false;
  std::optional<bool> login_notice_key;  // [Other] LoginIMEnabled: none when absent, false for "0"
  std::string login_message_sender;
  std::optional<std::uint64_t> login_im_user_line;
  friend bool operator==(const ConsoleKeys&, const ConsoleKeys&) = default;
};

[[nodiscard]] ConfigValueResult<ConsoleKeys> read_console_keys(const FaceNapConfig& config,
                                                               const open_nap_settings::OpenNapSettings& base);

struct SearchKeys {
  std::uint32_t search_default_results = 0;
  std::optional<std::uint64_t> def_search_line;
  std::optional<std::uint32_t> combined_query_rate_limit;  // switched on with 1 to 20
  std::uint32_t remote_search_max_results = 0;
  bool remote_search_enabled = false;
  SwitchedValue browse_max_results;
  SwitchedValue remote_browse_max_results;
  SwitchedValue search_owner_result_cap;
  friend bool operator==(const SearchKeys&, const SearchKeys&) = default;
};

[[nodiscard]] ConfigValueResult<SearchKeys> read_search_keys(const FaceNapConfig& config,
                                                             const open_nap_settings::OpenNapSettings& base);

}  // namespace korvane::facenap
