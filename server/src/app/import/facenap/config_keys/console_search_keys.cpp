#include "app/import/facenap/config_keys/console_search_keys.hpp"

#include <array>

#include "name_key.hpp"
#include "settings/record/validated_setters.hpp"
#include "storage/accounts/user_name_rules.hpp"
#include "app/import/facenap/config_keys/shared_key_refs.hpp"

namespace korvane::facenap {
namespace {

using Kind = ConfigValueProblemKind;

constexpr std::array<IniKeyRef, 6> kLevelKeys = {{{"Levels", "Leech"},
                                                  {"Levels", "User"},
                                                  {"Levels", "Moderator"},
                                                  {"Levels", "Admin"},
                                                  {"Levels", "Elite"},
                                                  {"Levels", "Console"}}};
constexpr IniKeyRef kAnnouncementsEnabled{"Announcements", "Enabled"};
constexpr IniKeyRef kLoginImEnabled{"Other", "LoginIMEnabled"};

constexpr IniKeyRef kMaxSearchResults{"Server", "MaxSearchResults"};
constexpr IniKeyRef kMaxSearchesPm{"Server", "MaxSearchesPM"};
constexpr IniKeyRef kMaxRemoteSearchResults{"Server", "MaxRemoteSearchResults"};
constexpr IniKeyRef kDisableRemoteSearch{"Server", "DisableRemoteSearch"};
constexpr IniKeyRef kMaxBrowseResults{"Server", "MaxBrowseResults"};
constexpr IniKeyRef kMaxRemoteBrowseResults{"Server", "MaxRemoteBrowseResults"};
constexpr IniKeyRef kRestrictPerUser{"Other", "RestrictSearchResultPerUser"};
constexpr IniKeyRef kMaxPerUser{"Other", "MaxSearchResultPerUser"};

bool is_user_name(std::string_view name) {
  return accounts::validate_user_name(name, accounts::UserNameMode::Extended).has_value();
}

// A sender or console name: present, it must be a user name; else the base stays.
ConfigValueResult<void> read_user_name(const FaceNapConfig& config, IniKeyRef key, std::string& target,
                                       std::optional<std::uint64_t>& line) {
  const auto value = locate_config_value(config, key);
  if (!value) return {};
  if (!is_user_name(value->value)) return std::unexpected(value_error(*value, Kind::UnacceptableUserName));
  target = std::string(value->value);
  line = value->line;
  return {};
}

// A switch the import can take only as off: "0" off, "1" OnlyZeroAccepted.
ConfigValueResult<std::optional<bool>> read_off_only(const FaceNapConfig& config, IniKeyRef key) {
  const auto value = locate_config_value(config, key);
  if (!value) return std::optional<bool>{};
  if (value->value == "1") return std::unexpected(value_error(*value, Kind::OnlyZeroAccepted));
  if (value->value != "0") return std::unexpected(value_error(*value, Kind::NotZeroOrOne));
  return std::optional<bool>(false);
}

ConfigValueResult<void> read_level_names(const FaceNapConfig& config, ConsoleKeys& keys) {
  open_nap_settings::RoleDisplayNames names;
  std::array<std::string, 6> folded;
  std::size_t present = 0;
  for (std::size_t level = 0; level < kLevelKeys.size(); ++level) {
    const auto value = locate_config_value(config, kLevelKeys[level]);
    if (!value) continue;
    if (!keys.first_level_line) keys.first_level_line = value->line;
    if (value->value.empty()) return std::unexpected(value_error(*value, Kind::Empty));
    if (has_control_character(value->value)) return std::unexpected(value_error(*value, Kind::ControlCharacter));
    std::string fold = encoding::lowercase_chars(value->value);
    for (std::size_t earlier = 0; earlier < level; ++earlier) {
      if (!folded[earlier].empty() && folded[earlier] == fold) {
        return std::unexpected(value_error(*value, Kind::RepeatedName));
      }
    }
    folded[level] = std::move(fold);
    names[level] = std::string(value->value);
    ++present;
  }
  if (present == kLevelKeys.size()) {
    keys.level_names = std::move(names);
    keys.level_names_imported = true;
  }
  return {};
}

SwitchedValue switched(const std::optional<std::uint32_t>& value) { return {value.has_value(), value.value_or(0)}; }

}  // namespace

ConfigValueResult<ConsoleKeys> read_console_keys(const FaceNapConfig& config,
                                                 const open_nap_settings::OpenNapSettings& base) {
  ConsoleKeys keys;
  keys.console_username = base.console_username;
  keys.console_speed = base.console_speed;
  keys.level_names = open_nap_settings::clone_level_names(base.role_display_names);
  keys.announcement_enabled = base.announcement_enabled;
  keys.announcement_sender = base.announcement_sender;
  keys.login_notice_enabled = base.login_notice_enabled;
  keys.login_message_sender = base.login_message_sender;

  if (const auto user = locate_config_value(config, kConsoleUser)) {
    if (!is_user_name(user->value)) return std::unexpected(value_error(*user, Kind::UnacceptableUserName));
    if (has_control_character(user->value)) return std::unexpected(value_error(*user, Kind::ControlCharacter));
    if (user->value.find('"') != std::string_view::npos) return std::unexpected(value_error(*user, Kind::DoubleQuote));
    keys.console_username = std::string(user->value);
    keys.console_user_line = user->line;
  }
  if (const auto speed = locate_config_value(config, kConsoleSpeed)) {
    const auto number = read_integer_between(*speed, 0, 255);
    if (!number) return std::unexpected(number.error());
    keys.console_speed = static_cast<std::uint8_t>(*number);
    keys.console_speed_line = speed->line;
  }
  if (auto names = read_level_names(config, keys); !names) return std::unexpected(names.error());
  const auto announcement = read_off_only(config, kAnnouncementsEnabled);
  if (!announcement) return std::unexpected(announcement.error());
  if (*announcement) keys.announcement_enabled = false;
  if (auto sender = read_user_name(config, kAnnouncementsUser, keys.announcement_sender, keys.announcement_user_line);
      !sender) {
    return std::unexpected(sender.error());
  }
  const auto notice = read_off_only(config, kLoginImEnabled);
  if (!notice) return std::unexpected(notice.error());
  keys.login_notice_key = *notice;
  if (*notice) keys.login_notice_enabled = false;
  if (auto sender = read_user_name(config, kLoginImUser, keys.login_message_sender, keys.login_im_user_line); !sender) {
    return std::unexpected(sender.error());
  }
  return keys;
}

ConfigValueResult<SearchKeys> read_search_keys(const FaceNapConfig& config,
                                               const open_nap_settings::OpenNapSettings& base) {
  SearchKeys keys;
  keys.search_default_results = base.search_default_results;
  keys.combined_query_rate_limit = base.combined_query_rate_limit;
  keys.remote_search_max_results = base.remote_search_max_results;
  keys.remote_search_enabled = base.remote_search_enabled;
  keys.browse_max_results = switched(base.browse_max_results);
  keys.remote_browse_max_results = switched(base.remote_browse_max_results);
  keys.search_owner_result_cap = switched(base.search_owner_result_cap);

  const auto def = locate_config_value(config, kDefSearchResults);
  if (def) {
    const auto number = read_positive_u32_key(*def);
    if (!number) return std::unexpected(number.error());
    keys.search_default_results = *number;
    keys.def_search_line = def->line;
  }
  if (const auto max = locate_config_value(config, kMaxSearchResults)) {
    const auto number = read_integer_key(*max);
    if (!number) return std::unexpected(number.error());
    if (def && *number != static_cast<std::int64_t>(keys.search_default_results)) {
      return std::unexpected(value_error(*max, ConfigValueProblem::naming(Kind::DiffersFrom, kDefSearchResults)));
    }
  }
  if (const auto rate = locate_config_value(config, kMaxSearchesPm)) {
    const auto number = read_integer_between(*rate, 1, 20);
    if (!number) return std::unexpected(number.error());
    keys.combined_query_rate_limit = static_cast<std::uint32_t>(*number);
  }
  if (const auto remote = locate_config_value(config, kMaxRemoteSearchResults)) {
    const auto number = read_positive_u32_key(*remote);
    if (!number) return std::unexpected(number.error());
    keys.remote_search_max_results = *number;
  }
  if (const auto disable = locate_config_value(config, kDisableRemoteSearch)) {
    const auto flag = read_flag(*disable);
    if (!flag) return std::unexpected(flag.error());
    keys.remote_search_enabled = !*flag;
  }
  const auto browse = locate_config_value(config, kMaxBrowseResults);
  if (browse) {
    const auto number = read_u32_key(*browse);
    if (!number) return std::unexpected(number.error());
    keys.browse_max_results = {*number != 0, *number};
  }
  if (const auto remote_browse = locate_config_value(config, kMaxRemoteBrowseResults)) {
    const auto number = read_u32_key(*remote_browse);
    if (!number) return std::unexpected(number.error());
    if (browse) {
      const std::uint64_t local = keys.browse_max_results.value;
      if (local != 0 && *number == 0) {
        return std::unexpected(
            value_error(*remote_browse, ConfigValueProblem::naming(Kind::ConflictsWith, kMaxBrowseResults)));
      }
      keys.remote_browse_max_results = {local != 0 && *number < local, *number};
    }
  }
  const auto restrict = read_flag_key(config, kRestrictPerUser);
  if (!restrict) return std::unexpected(restrict.error());
  if (const auto cap = locate_config_value(config, kMaxPerUser)) {
    const auto number = read_integer_key(*cap);
    if (!number) return std::unexpected(number.error());
    if (*restrict && !**restrict) {
      keys.search_owner_result_cap = {false, 0};
    } else if (*restrict) {
      if (*number < 1 || *number > UINT32_MAX) return std::unexpected(value_error(*cap, Kind::OutOfRange));
      keys.search_owner_result_cap = {true, static_cast<std::uint64_t>(*number)};
    }
  }
  return keys;
}

}  // namespace korvane::facenap
