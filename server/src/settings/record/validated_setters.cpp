#include "settings/record/validated_setters.hpp"

#include <algorithm>
#include <set>

#include "name_key.hpp"
#include "settings/record/role_labels.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "admin/access/auth/admin_common_password.hpp"
#include "storage/accounts/user_name_rules.hpp"
#include "utf8.hpp"

namespace korvane::open_nap_settings {
namespace {

constexpr std::uint64_t kMaxSessions = 65535;
constexpr std::size_t kMaxDisplayNameCharacters = 253;
constexpr std::size_t kMaxInviteAliasCharacters = 32;
constexpr std::size_t kMaxAcceptPhraseCharacters = 64;
constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::size_t kMaxProtocolLanguageNameLength = 64;

[[nodiscard]] SettingsResult refused() { return std::unexpected(invalid_settings()); }

bool passes_user_name_rules(const OpenNapSettings& settings, std::string_view name) {
  const auto mode = settings.allow_two_byte_username ? accounts::UserNameMode::Extended
                                                     : accounts::UserNameMode::Ascii;
  return accounts::validate_user_name(name, mode).has_value();
}

bool passes_display_label_rules(const OpenNapSettings& settings, std::string_view text) {
  return validate_display_label(text, settings.max_payload).has_value();
}

bool has_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::int32_t c = encoding::next_code_point(text, pos);
    if (c != encoding::kInvalidUtf8 && is_white_space(static_cast<char32_t>(c))) return true;
  }
  return false;
}

bool is_language_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool valid_force_enter_rule(const ForceEnterRule& rule) {
  if (rule.channel_name.empty() || rule.levels.empty()) return false;
  std::vector<ForceEnterLevel> levels = rule.levels;
  std::sort(levels.begin(), levels.end());
  return std::adjacent_find(levels.begin(), levels.end()) == levels.end();
}

}  // namespace

const std::array<std::string_view, 50> kReservedCommandWords = {
    "raw",         "admin",    "a",       "server",    "s",        "kw",      "opsay",
    "o",           "opme",     "opemote", "me",        "emote",    "say",     "wallop",
    "listfriends", "lf",       "announce", "usermode", "um",       "showserver", "ss",
    "banlist",     "ban",      "banip",   "unban",     "banclear", "op",      "deop",
    "oplist",      "voice",    "unvoice", "kick",      "mode",     "whois",   "w",
    "topic",       "drop",     "remove",  "clear",     "part",     "msg",     "limit",
    "level",       "invite",   "motd",    "console",   "ghost",    "version", "help",
    "point"};

SettingsResult with_listener_endpoints(OpenNapSettings settings,
                                       std::vector<ListenerEndpoint> endpoints,
                                       std::vector<ListenerEndpoint> secondary_endpoints,
                                       std::uint64_t max_sessions, LoginTimeout login_timeout) {
  if (max_sessions < 1 || max_sessions > kMaxSessions || login_timeout.is_zero()) return refused();
  settings.endpoints = std::move(endpoints);
  settings.secondary_endpoints = std::move(secondary_endpoints);
  settings.max_sessions = max_sessions;
  settings.login_timeout = login_timeout;
  return settings;
}

SettingsResult with_server_name(OpenNapSettings settings, std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (!passes_display_label_rules(settings, trimmed)) return refused();
  settings.server_fqdn = std::string(trimmed);
  return settings;
}

SettingsResult with_console_username(OpenNapSettings settings, std::string_view name) {
  if (!passes_user_name_rules(settings, name)) return refused();
  settings.console_username = std::string(name);
  return settings;
}

SettingsResult with_login_policy(OpenNapSettings settings, bool allow_unregistered,
                                 std::uint64_t unregistered_level, bool common_password_enabled,
                                 const std::optional<protocol::SecretBytes>& new_password) {
  if (unregistered_level >= 2) return refused();
  if (new_password && !new_password->empty()) {
    auto hashed = admin_auth::hash_common_password(*new_password);
    if (!hashed) return refused();
    settings.retained_common_password_hash = std::move(hashed->text);
  } else if (settings.common_password) {
    settings.retained_common_password_hash = settings.common_password;
  }
  if (common_password_enabled) {
    if (!settings.retained_common_password_hash) return refused();
    settings.common_password = settings.retained_common_password_hash;
  } else {
    settings.common_password.reset();
  }
  settings.allow_unregistered = allow_unregistered;
  settings.unregistered_level = unregistered_level;
  return settings;
}

SettingsResult with_login_notice_settings(OpenNapSettings settings, bool enabled,
                                          std::string_view sender, std::string_view body) {
  if (!passes_user_name_rules(settings, sender)) return refused();
  settings.login_notice_enabled = enabled;
  settings.login_message_sender = std::string(sender);
  settings.login_notice_body = std::string(body);
  return settings;
}

SettingsResult with_announcement_settings(OpenNapSettings settings, bool enabled,
                                          std::uint16_t interval_days, std::uint32_t max_deliveries,
                                          std::string_view sender, std::string_view body) {
  if (interval_days == 0 || max_deliveries == 0) return refused();
  if (!passes_user_name_rules(settings, sender)) return refused();
  settings.announcement_enabled = enabled;
  settings.announcement_interval_days = interval_days;
  settings.announcement_max_deliveries = max_deliveries;
  settings.announcement_sender = std::string(sender);
  settings.announcement_body = std::string(body);
  return settings;
}

SettingsResult with_motd(OpenNapSettings settings, std::string_view motd) {
  settings.motd = std::string(motd);
  return settings;
}

SettingsResult with_display_name(OpenNapSettings settings, std::string_view name) {
  std::string value(trim_white_space(name));
  if (!value.empty()) {
    std::replace(value.begin(), value.end(), ' ', '_');
    if (!passes_display_label_rules(settings, value) ||
        count_characters(value) > kMaxDisplayNameCharacters) {
      return refused();
    }
  }
  settings.display_name = std::move(value);
  return settings;
}

SettingsResult with_invite_alias(OpenNapSettings settings, std::string_view alias) {
  const std::string_view value = trim_white_space(alias);
  if (!value.empty()) {
    if (count_characters(value) > kMaxInviteAliasCharacters || has_white_space(value)) {
      return refused();
    }
    if (value.front() == '>' || value.front() == '~') return refused();
    const std::string folded = encoding::lowercase_chars(value);
    if (std::find(kReservedCommandWords.begin(), kReservedCommandWords.end(), folded) !=
        kReservedCommandWords.end()) {
      return refused();
    }
  }
  settings.invite_alias = std::string(value);
  return settings;
}

SettingsResult with_update_check_settings(OpenNapSettings settings, bool enabled,
                                          std::string_view endpoint) {
  std::string_view value = trim_white_space(endpoint);
  if (value.empty()) value = kDefaultUpdateCheckEndpoint;
  if (!value.starts_with(kHttpsPrefix)) return refused();
  settings.update_check_enabled = enabled;
  settings.update_check_endpoint = std::string(value);
  return settings;
}

SettingsResult with_consent_settings(OpenNapSettings settings, ConsentSettings consent) {
  consent.accept_phrase = std::string(trim_white_space(consent.accept_phrase));
  if (count_characters(consent.accept_phrase) > kMaxAcceptPhraseCharacters ||
      has_control_character(consent.accept_phrase)) {
    return refused();
  }
  if (consent.enabled &&
      (consent.accept_phrase.empty() || trim_white_space(consent.body).empty())) {
    return refused();
  }
  if (consent.mistype_ban_enabled &&
      (consent.mistype_ban_attempts == 0 || consent.mistype_ban_hours == 0)) {
    return refused();
  }
  if (consent.retention_days == 0) return refused();
  settings.consent = std::move(consent);
  return settings;
}

SettingsResult with_force_enter_settings(OpenNapSettings settings, ForceEnterSettings force_enter) {
  std::set<std::string_view> channels;
  for (const ForceEnterRule& rule : force_enter.rules) {
    if (!valid_force_enter_rule(rule)) return refused();
    if (!channels.insert(rule.channel_name).second) return refused();
  }
  settings.force_enter = std::move(force_enter);
  return settings;
}

SettingsResult with_client_block_rules(OpenNapSettings settings, std::vector<ClientBlockRule> rules) {
  const bool all_have_patterns = std::none_of(
      rules.begin(), rules.end(), [](const ClientBlockRule& rule) { return rule.pattern.empty(); });
  if (!all_have_patterns) return refused();
  settings.client_block_rules = std::move(rules);
  return settings;
}

SettingsResult with_level_names(OpenNapSettings settings, RoleDisplayNames names) {
  std::set<std::string> keys;
  for (const std::string& name : names) {
    if (name.empty() || has_control_character(name)) return refused();
    if (!keys.insert(encoding::lowercase_chars(name)).second) return refused();
  }
  settings.role_display_names = std::move(names);
  return settings;
}

RoleDisplayNames clone_level_names(const RoleDisplayNames& names) { return names; }

OpenNapSettings set_protocol_language_name(OpenNapSettings settings, std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  const bool usable = !trimmed.empty() && trimmed.size() <= kMaxProtocolLanguageNameLength &&
                      std::all_of(trimmed.begin(), trimmed.end(), is_language_name_char);
  settings.protocol_language_name = usable ? std::string(trimmed) : std::string();
  return settings;
}

OpenNapSettings set_keyword_file_autojoin(OpenNapSettings settings, bool enabled,
                                          std::string_view prefix) {
  settings.keyword_file_autojoin_enabled = enabled;
  settings.keyword_file_autojoin_prefix = std::string(prefix);
  return settings;
}

SettingsResult with_search_limits(OpenNapSettings settings, const SearchLimits& limits) {
  const auto cap_is_zero = [](const std::optional<std::uint32_t>& cap) { return cap && *cap == 0; };
  if (limits.default_results == 0 || limits.remote_search_max_results == 0) return refused();
  if (cap_is_zero(limits.owner_result_cap) || cap_is_zero(limits.browse_max_results) ||
      cap_is_zero(limits.remote_browse_max_results)) {
    return refused();
  }
  if (limits.combined_query_rate_limit &&
      (*limits.combined_query_rate_limit == 0 || *limits.combined_query_rate_limit > kMaxCombinedQueryRate)) {
    return refused();
  }
  settings.search_default_results = limits.default_results;
  settings.search_owner_result_cap = limits.owner_result_cap;
  settings.remote_search_enabled = limits.remote_search_enabled;
  settings.remote_search_max_results = limits.remote_search_max_results;
  settings.combined_query_rate_limit = limits.combined_query_rate_limit;
  settings.browse_max_results = limits.browse_max_results;
  settings.remote_browse_max_results = limits.remote_browse_max_results;
  return settings;
}

SettingsResult with_share_limits(OpenNapSettings settings, std::optional<std::uint64_t> per_user_cap,
                                 std::optional<std::uint64_t> server_total_cap, bool search_paused) {
  if (per_user_cap == 0u || server_total_cap == 0u) return refused();
  settings.share_per_user_cap = per_user_cap;
  settings.share_server_total_cap = server_total_cap;
  settings.share_search_paused = search_paused;
  return settings;
}

SettingsResult with_chat_flood_settings(OpenNapSettings settings, bool enabled, std::uint32_t window_seconds,
                                        std::uint32_t same_message_count, std::uint32_t total_message_count,
                                        std::uint32_t mute_minutes) {
  if (window_seconds == 0 || same_message_count == 0 || total_message_count == 0 || mute_minutes == 0) {
    return refused();
  }
  settings.chat_flood_enabled = enabled;
  settings.chat_flood_window_seconds = window_seconds;
  settings.chat_flood_same_message_count = same_message_count;
  settings.chat_flood_total_message_count = total_message_count;
  settings.chat_flood_mute_minutes = mute_minutes;
  return settings;
}

SettingsResult with_extended_report(OpenNapSettings settings, bool enabled, bool hide_small_or_hub, bool true_stats,
                                    std::uint16_t port) {
  if (port == 0) return refused();
  settings.extended_report_enabled = enabled;
  settings.extended_report_hide_small_or_hub = hide_small_or_hub;
  settings.extended_report_true_stats = true_stats;
  settings.extended_report_port = port;
  return settings;
}

}  // namespace korvane::open_nap_settings
