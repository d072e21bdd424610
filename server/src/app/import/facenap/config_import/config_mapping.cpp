#include "app/import/facenap/config_import/config_mapping.hpp"

#include <utility>

#include "admin/access/auth/admin_common_password.hpp"
#include "app/import/facenap/config_import/config_appliers.hpp"
#include "app/import/facenap/config_keys/console_search_keys.hpp"
#include "app/import/facenap/config_keys/force_enter_keys.hpp"
#include "app/import/facenap/config_keys/server_keys.hpp"
#include "app/import/target/import_target_snapshot.hpp"
#include "settings/record/password_hash_check.hpp"
#include "settings/record/settings_construction.hpp"
#include "settings/record/validated_setters.hpp"

namespace korvane::facenap {

// The known keys, section by section, in checking order; the last two are not counted.
const std::array<IniKeyRef, 156> kKnownConfigKeys = {{
    {"Server", "Ports"}, {"Server", "ReportHost"}, {"Server", "SocketsInterface"}, {"Server", "TimeoutLogin"},
    {"Server", "RegisteredOnly"}, {"Server", "Language"}, {"Server", "MaxConnections"},
    {"Server", "MaxAccept"}, {"Server", "ReconnectDelay"}, {"Server", "LoginPass"}, {"Server", "Stats"},
    {"Server", "MaxHotList"}, {"Server", "MaxIgnoreList"}, {"Server", "MaxClones"},
    {"Server", "MaxSearchesPM"}, {"Server", "DefSearchResults"}, {"Server", "MaxSearchResults"},
    {"Server", "MaxRemoteSearchResults"}, {"Server", "DisableRemoteSearch"}, {"Server", "MaxBrowseResults"},
    {"Server", "MaxRemoteBrowseResults"}, {"Server", "NetworkHub"}, {"Server", "SyncRegistered"},
    {"Server", "SyncBans"}, {"Server", "NoregistLeech"}, {"Server", "NoSaveLeech"}, {"Server", "VersionCheck"},
    {"Console", "User"}, {"Console", "Speed"}, {"Console", "UserMode"},
    {"Log", "Login"}, {"Log", "Search"}, {"Log", "Transfers"},
    {"Servers", "AcceptRemoteUserRegistrations"},
    {"Share", "Allow"}, {"Share", "MaxShare"}, {"Share", "ServerFilesLimit"}, {"Share", "MinShare"},
    {"Share", "MinShareDelay"}, {"Share", "MinShareSize"}, {"Share", "SearchDomShare"},
    {"Share", "SearchSearchBlockShare"}, {"Share", "Local2GlobalLevel"}, {"Share", "EnableRating"},
    {"Share", "AllBlock_NotJoinChannel"}, {"Share", "AllBlock_ExceptForceChannel"},
    {"Share", "AutoBanByFilename"}, {"Share", "AutoBanByFilenameText"}, {"Share", "RatingMod"},
    {"Channels", "AllowCreate"}, {"Channels", "MaxChannels"}, {"Channels", "MaxChannelsTotal"},
    {"Channels", "MaxChatMessage"}, {"Channels", "ShowOperators"}, {"Channels", "PreventShouting"},
    {"Channels", "FloodRepeat"}, {"Channels", "FloodSame"}, {"Channels", "FloodEnabled"},
    {"Channels", "ForceEnter"}, {"Channels", "ForceEnterChannel"}, {"Channels", "ForceEnterFuriwake"},
    {"Channels", "IRCStyle"}, {"Channels", "TimeStamp"}, {"Channels", "ChannelsFuriwakeText"},
    {"Channels", "rtf_enable"}, {"Channels", "SaveChannelLog"}, {"Channels", "ForceEnterChannel2"},
    {"Channels", "ForceEnter_0"}, {"Channels", "ForceEnter_1"}, {"Channels", "ForceEnter_2"},
    {"Channels", "ForceEnter_3"}, {"Channels", "ForceEnter_4"}, {"Channels", "ForceEnter2_0"},
    {"Channels", "ForceEnter2_1"}, {"Channels", "ForceEnter2_2"}, {"Channels", "ForceEnter2_3"},
    {"Channels", "ForceEnter2_4"}, {"Channels", "NoLeechSecret"},
    {"Levels", "Leech"}, {"Levels", "User"}, {"Levels", "Moderator"}, {"Levels", "Admin"}, {"Levels", "Elite"},
    {"Levels", "Console"},
    {"Blocked", "Floodster"}, {"Blocked", "CustomMessage"}, {"Blocked", "UseCustomMessage"},
    {"Blocked", "CustomClient0"}, {"Blocked", "CustomClient1"}, {"Blocked", "CustomClient2"},
    {"Blocked", "CustomClient3"}, {"Blocked", "CustomClient4"}, {"Blocked", "CustomClient5"},
    {"Blocked", "CustomClient6"}, {"Blocked", "CustomClient7"}, {"Blocked", "CustomClient8"},
    {"Blocked", "CustomClient9"}, {"Blocked", "CustomClient10"}, {"Blocked", "CustomClient11"},
    {"Blocked", "CustomClient12"}, {"Blocked", "CustomClient13"}, {"Blocked", "CustomClient14"},
    {"Blocked", "CustomClient15"}, {"Blocked", "CustomClient16"}, {"Blocked", "CustomClient17"},
    {"Blocked", "CustomClient18"}, {"Blocked", "CustomClient19"}, {"Blocked", "CustomClient20"},
    {"Blocked", "CustomClient21"}, {"Blocked", "CustomClient22"}, {"Blocked", "CustomClient23"},
    {"Blocked", "CustomClient24"}, {"Blocked", "CustomClient25"}, {"Blocked", "CustomClient26"},
    {"Blocked", "CustomClient27"}, {"Blocked", "CustomClient28"}, {"Blocked", "CustomClient29"},
    {"Blocked", "CustomClient30"}, {"Blocked", "CustomClient31"},
    {"Announcements", "Enabled"}, {"Announcements", "User"},
    {"NewReport", "Enabled"}, {"NewReport", "Port"}, {"NewReport", "HideHub"}, {"NewReport", "Attest_Enable"},
    {"NewReport", "Attest_Cnt"}, {"NewReport", "Attest_Upload"}, {"NewReport", "Attest_Day"},
    {"NewReport", "Attest_Write"},
    {"Other", "LoginIMUser"}, {"Other", "RestrictSearchResultPerUser"}, {"Other", "MaxSearchResultPerUser"},
    {"Other", "DengonEnabled"}, {"Other", "KankinEnabled"},
    {"Other2", "EnableRedirect"}, {"Other2", "RedirectPort"}, {"Other2", "BlockIdNameEnabled"},
    {"Other2", "KankinEnabled"}, {"Other2", "RedirectedServer"}, {"Other2", "RedirectedServerCheckList"},
    {"Other5", "EnableRating"}, {"Other5", "RatingThreshold"}, {"Other5", "RatingDefault"},
    {"Other5", "RatingSearch"}, {"Other5", "RatingDown"}, {"Other5", "RatingUp"},
    {"Other5", "BlockIdNameEnabled"}, {"Other5", "RatingMod"}, {"Other5", "BlockIdName"},
    {"Other6", "BlockPassword"}, {"Other6", "BlockPasswordLengthEnable"}, {"Other6", "BlockPasswordLength"},
    {"Other7", "CryptID_Enable"}, {"Other7", "CryptID_Key"},
    {"Server", "CheckLoginPass"},
    {"Other", "LoginIMEnabled"}
}};

namespace {

using open_nap_settings::OpenNapSettings;

constexpr std::uint64_t kMillisPerSecond = 1000;

template <class T>
using Result = ConfigValueResult<T>;

// Where the server name came from, for the key and line its refusals name.
enum class NameSource : std::uint8_t { Dynvale, ReportHost, MachineHostName };

struct ChosenName {
  std::string name;
  NameSource source = NameSource::MachineHostName;
};

FaceNapConfigValueError name_refusal(NameSource source, std::optional<std::uint64_t> report_host_line) {
  return reject_server_name_key(source == NameSource::ReportHost ? report_host_line : std::nullopt);
}

Result<void> precheck_known_keys(const FaceNapConfig& document) {
  for (const IniKeyRef key : kKnownConfigKeys) {
    const auto value = locate_config_value(document, key);
    if (!value) continue;
    if (auto checked = precheck_config_value(*value); !checked) return checked;
  }
  return {};
}

std::optional<ChosenName> choose_server_name(const ListenerKeys& listener,
                                             const std::optional<std::string>& dynvale_host_name) {
  if (dynvale_host_name) return ChosenName{*dynvale_host_name, NameSource::Dynvale};
  if (listener.server_name) return ChosenName{*listener.server_name, NameSource::ReportHost};
  if (auto machine = read_machine_host_name()) return ChosenName{std::move(*machine), NameSource::MachineHostName};
  return std::nullopt;
}

// The values the listener keys settle, with the defaults for absent keys.
struct ListenerValues {
  std::vector<open_nap_settings::ListenerEndpoint> endpoints;
  std::uint64_t session_limit = 0;
  open_nap_settings::LoginTimeout login_timeout;
  open_nap_settings::ProtocolLocale locale{};
};

ListenerValues settle_listener_values(const ListenerKeys& keys, const OpenNapSettings& defaults) {
  ListenerValues values;
  values.endpoints = keys.endpoints.value_or(defaults.endpoints);
  values.session_limit = keys.session_limit.value_or(defaults.max_sessions);
  values.login_timeout = keys.login_timeout_seconds ? open_nap_settings::LoginTimeout{*keys.login_timeout_seconds, 0}
                                                    : defaults.login_timeout;
  values.locale = keys.protocol_locale.value_or(defaults.protocol_locale);
  return values;
}

std::vector<std::uint16_t> ports_of(const std::vector<open_nap_settings::ListenerEndpoint>& endpoints) {
  std::vector<std::uint16_t> ports;
  for (const auto& endpoint : endpoints) ports.push_back(endpoint.port);
  return ports;
}

LinkSwitches snapshot_link_switches(const import_target::ImportTargetSnapshot& snapshot) {
  return {.hub_mode = snapshot.link_settings.hub_mode,
          .sync_registered = snapshot.link_settings.sync_registered,
          .sync_bans = snapshot.link_settings.sync_bans,
          .accept_remote_users = snapshot.link_settings.accept_remote_users,
          .cryptid_login_enabled = snapshot.cryptid_login_enabled};
}

json::StoredLogOutputSettings snapshot_log_output(const import_target::ImportTargetSnapshot& snapshot) {
  json::StoredLogOutputSettings log;
  log.login_logout = snapshot.login_logout;
  log.search_requests = snapshot.search_requests;
  log.file_transfers = snapshot.file_transfers;
  log.admin_actions = snapshot.admin_actions;
  log.hidden_notice_modes = snapshot.hidden_notice_modes;
  log.diagnostic_log_expires_at = snapshot.diagnostic_log_expires_at;
  log.diagnostic_log_span = snapshot.diagnostic_log_span;
  return log;
}

// The settings record itself: from the current one when given, else built new; every refusal
// is Rejected on [Server] ReportHost.
Result<OpenNapSettings> build_settings_record(const std::optional<OpenNapSettings>& current, ListenerValues listener,
                                              const ChosenName& name, const LoginKeys& login,
                                              const OpenNapSettings& defaults, const FaceNapConfigValueError& refusal) {
  open_nap_settings::SettingsResult built = std::unexpected(open_nap_settings::invalid_settings());
  if (current) {
    built = open_nap_settings::with_listener_endpoints(open_nap_settings::clone_open_nap_settings(*current),
                                                       std::move(listener.endpoints), {}, listener.session_limit,
                                                       listener.login_timeout);
    if (built) built = open_nap_settings::with_server_name(std::move(*built), name.name);
    if (built) built->protocol_locale = listener.locale;
  } else {
    built = open_nap_settings::new_open_nap_settings(std::move(listener.endpoints), {}, listener.session_limit,
                                                     defaults.max_payload, listener.login_timeout, name.name,
                                                     listener.locale, defaults.allow_unregistered, std::nullopt,
                                                     static_cast<std::uint64_t>(defaults.unregistered_level));
    // The defaults' console user stands until [Console] User names another.
    if (built) built->console_username = defaults.console_username;
  }
  if (!built) return std::unexpected(refusal);
  const bool allow_unregistered = login.allow_unregistered.value_or(built->allow_unregistered);
  const std::uint64_t level =
      login.unregistered_level.value_or(static_cast<std::uint64_t>(built->unregistered_level));
  auto policy = open_nap_settings::with_login_policy(std::move(*built), allow_unregistered, level, false, std::nullopt);
  if (!policy) return std::unexpected(refusal);
  return std::move(*policy);
}

}  // namespace

ConfigValueResult<FaceNapConfigImport> map_facenap_config(const FaceNapConfig& document,
                                                          const std::optional<OpenNapSettings>& current,
                                                          const std::optional<std::string>& dynvale_host_name,
                                                          std::ostream& diagnostics) {
  if (auto checked = precheck_known_keys(document); !checked) return std::unexpected(checked.error());
  auto listener_keys = read_listener_keys(document);
  if (!listener_keys) return std::unexpected(listener_keys.error());

  const auto name = choose_server_name(*listener_keys, dynvale_host_name);
  if (!name) return std::unexpected(key_error({"Server", "ReportHost"}, std::nullopt,
                                              ConfigValueProblem::of(ConfigValueProblemKind::Missing)));
  auto defaults = open_nap_settings::default_open_nap_settings(name->name);
  if (!defaults) {
    if (name->source == NameSource::MachineHostName) {
      return std::unexpected(key_error({"Server", "ReportHost"}, std::nullopt,
                                       ConfigValueProblem::of(ConfigValueProblemKind::Missing)));
    }
    return std::unexpected(name_refusal(name->source, listener_keys->report_host_line));
  }
  const import_target::ImportTargetSnapshot snapshot = import_target::default_import_target_snapshot();
  const ListenerValues listener = settle_listener_values(*listener_keys, *defaults);

  auto login = read_login_keys(document);
  if (!login) return std::unexpected(login.error());
  auto console = read_console_keys(document, *defaults);
  if (!console) return std::unexpected(console.error());
  auto search = read_search_keys(document, *defaults);
  if (!search) return std::unexpected(search.error());

  auto share = read_share_keys(document, *defaults, snapshot.filename_block_rules);
  if (!share) return std::unexpected(share.error());
  const ChannelListenerValues channel_listener{listener.session_limit, listener_keys->max_connections_line,
                                               ports_of(listener.endpoints)};
  auto channels = read_channel_keys(document, *defaults, snapshot.channel_runtime_policy, channel_listener);
  if (!channels) return std::unexpected(channels.error());
  // The ports clients will listen on, also when [Server] Ports is absent and the default port
  // stands: a redirect port may meet neither.
  auto redirect = read_redirect_keys(document, {snapshot.link_settings.meta_ports, snapshot.link_settings.redirect_enabled},
                                     channel_listener.client_ports, channels->extended_report_enabled,
                                     channels->extended_report_port);
  if (!redirect) return std::unexpected(redirect.error());
  auto attest = read_attest_keys(document, defaults->consent, console->login_notice_key);
  if (!attest) return std::unexpected(attest.error());
  auto stats = read_stats_keys(document, *defaults, diagnostics);
  if (!stats) return std::unexpected(stats.error());
  auto blocks = read_block_keys(document, *defaults, snapshot.user_id_blacklist_fragments,
                                snapshot.password_denylist_entries);
  if (!blocks) return std::unexpected(blocks.error());
  auto blocked_clients = read_blocked_client_rules(document);
  if (!blocked_clients) return std::unexpected(blocked_clients.error());
  auto rating = read_rating_keys(document, snapshot.point_settings);
  if (!rating) return std::unexpected(rating.error());

  auto link = read_link_switches(document, login->network_hub, snapshot_link_switches(snapshot));
  if (!link) return std::unexpected(link.error());
  auto cryptid_key = read_cryptid_key(document);
  if (!cryptid_key) return std::unexpected(cryptid_key.error());
  auto log = read_log_keys(document, snapshot_log_output(snapshot));
  if (!log) return std::unexpected(log.error());

  std::optional<std::string> login_pass_hash;
  if (login->login_password) {
    auto hashed = admin_auth::hash_common_password(*login->login_password);
    if (!hashed) return std::unexpected(reject_login_pass_hash(login->login_pass_line));
    login_pass_hash = std::move(hashed->text);
  }

  const FaceNapConfigValueError refusal = name_refusal(name->source, listener_keys->report_host_line);
  auto settings = build_settings_record(current, listener, *name, *login, *defaults, refusal);
  if (!settings) return std::unexpected(settings.error());
  if (current) {
    if (login_pass_hash) {
      auto reparsed = open_nap_settings::parse_password_hash(*login_pass_hash);
      if (!reparsed) return std::unexpected(reject_login_pass_reparse(login->login_pass_line));
      settings->retained_common_password_hash = std::move(*reparsed);
    } else {
      settings->retained_common_password_hash.reset();
    }
  }

  SettingsValue folded = apply_console_keys(*console, std::move(*settings));
  if (folded) folded = apply_search_keys(*search, std::move(*folded));
  if (folded) folded = apply_share_keys(*share, std::move(*folded));
  if (folded) folded = apply_channel_keys(*channels, std::move(*folded));
  if (folded) folded = apply_attest_keys(*attest, std::move(*folded));
  if (folded) folded = apply_stats_keys(*stats, std::move(*folded));
  if (folded) folded = apply_block_keys(*blocks, std::move(*folded));
  if (!folded) return std::unexpected(folded.error());

  const std::size_t client_rules = blocked_clients->rules.size();
  auto ruled = open_nap_settings::with_client_block_rules(std::move(*folded), std::move(blocked_clients->rules));
  if (!ruled) {
    const auto line = blocked_clients->floodster_present ? std::optional(blocked_clients->floodster_line) : std::nullopt;
    return std::unexpected(reject_client_block_rules(line));
  }
  ruled->default_ban_timeout_secs = kImportedBanTimeoutSecs;

  FaceNapConfigImport mapped;
  mapped.listen_endpoints = ruled->endpoints.size();
  mapped.settings = std::move(*ruled);
  mapped.channels = std::move(*channels);
  mapped.rating = *rating;
  mapped.user_id_blacklist_fragments = std::move(blocks->user_id_blacklist_fragments);
  mapped.password_deny_list = std::move(blocks->password_deny_list);
  mapped.filename_block_pieces = std::move(share->filename_block_pieces);
  mapped.filename_block_rules = share->filename_block_rules;
  mapped.filename_block_repeats = share->filename_block_repeats;
  mapped.redirect = std::move(*redirect);
  mapped.log = std::move(*log);
  mapped.cryptid_key = std::move(*cryptid_key);
  mapped.link = *link;
  mapped.imported_keys = count_present_keys(std::span(kKnownConfigKeys).first(kCountedConfigKeys), document);
  mapped.dropped_port_words = listener_keys->endpoints ? listener_keys->dropped_port_words : 0;
  mapped.client_block_rules = client_rules;
  mapped.max_hot_list_unlimited = stats->max_hot_list_unlimited;
  return mapped;
}

}  // namespace korvane::facenap
