#include "admin/settings/settings_families/family_documents.hpp"

#include "base/json/record_reader.hpp"

namespace korvane::admin_settings_families {

using json::field;

namespace {
constexpr std::array<std::string_view, 2> kUnregisteredLevelWords = {"user", "leech"};
}  // namespace

std::span<const std::string_view> variant_names(UnregisteredLevel) { return kUnregisteredLevelWords; }

std::string_view unregistered_level_word(std::uint64_t level) { return level == 0 ? "leech" : "user"; }

const json::RecordSpec& record_spec(const LoginSettingsDocument*) {
  using D = LoginSettingsDocument;
  static constexpr std::array kFields = {
      field<&D::allow_unregistered>("allowUnregistered"),
      field<&D::allow_two_byte_username>("allowTwoByteUsername"),
      field<&D::multi_login_enabled>("multiLoginEnabled"),
      field<&D::unregistered_level>("unregisteredLevel"),
      field<&D::common_password_enabled>("commonPasswordEnabled"),
      field<&D::common_password>("commonPassword"),
  };
  static constexpr json::RecordSpec kSpec{"LoginSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const BanSettingsDocument*) {
  using D = BanSettingsDocument;
  static constexpr std::array kFields = {
      field<&D::default_ban_timeout_secs>("defaultBanTimeoutSecs"),
  };
  static constexpr json::RecordSpec kSpec{"BanSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const SearchSettingsDocument*) {
  using D = SearchSettingsDocument;
  static constexpr std::array kFields = {
      field<&D::search_default_results>("searchDefaultResults"),
      field<&D::search_per_owner_result_cap_enabled>("searchPerOwnerResultCapEnabled"),
      field<&D::search_per_owner_result_cap>("searchPerOwnerResultCap"),
      field<&D::remote_search_enabled>("remoteSearchEnabled"),
      field<&D::remote_search_max_results>("remoteSearchMaxResults"),
      field<&D::combined_query_rate_limit_enabled>("combinedQueryRateLimitEnabled"),
      field<&D::combined_query_rate_limit>("combinedQueryRateLimit"),
      field<&D::browse_max_results_enabled>("browseMaxResultsEnabled"),
      field<&D::browse_max_results>("browseMaxResults"),
      field<&D::remote_browse_max_results_enabled>("remoteBrowseMaxResultsEnabled"),
      field<&D::remote_browse_max_results>("remoteBrowseMaxResults"),
  };
  static constexpr json::RecordSpec kSpec{"SearchSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const ShareLimitSettingsDocument*) {
  using D = ShareLimitSettingsDocument;
  static constexpr std::array kFields = {
      field<&D::per_user_cap>("perUserCap", json::Presence::optional),
      field<&D::server_total_cap>("serverTotalCap", json::Presence::optional),
      field<&D::share_search_paused>("shareSearchPaused", json::Presence::defaulted),
  };
  static constexpr json::RecordSpec kSpec{"ShareLimitSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const MinimumShareSettingsDocument*) {
  using D = MinimumShareSettingsDocument;
  static constexpr std::array kFields = {
      field<&D::ban_min_files>("banMinFiles", json::Presence::optional),
      field<&D::ban_min_bytes>("banMinBytes", json::Presence::optional),
      field<&D::leech_min_files>("leechMinFiles", json::Presence::optional),
      field<&D::leech_min_bytes>("leechMinBytes", json::Presence::optional),
      field<&D::grace_secs>("graceSecs"),
      field<&D::ban_combination>("banCombination"),
      field<&D::leech_combination>("leechCombination"),
  };
  static constexpr json::RecordSpec kSpec{"MinimumShareSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const PrivateMessageSettingsDocument*) {
  using D = PrivateMessageSettingsDocument;
  static constexpr std::array kFields = {field<&D::byte_limit>("byteLimit")};
  static constexpr json::RecordSpec kSpec{"PrivateMessageSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const MsgServSettingsDocument*) {
  using D = MsgServSettingsDocument;
  static constexpr std::array kFields = {field<&D::enabled>("enabled")};
  static constexpr json::RecordSpec kSpec{"MsgServSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const ClientBlocklistSettingsDocument*) {
  using D = ClientBlocklistSettingsDocument;
  static constexpr std::array kFields = {field<&D::rules>("rules")};
  static constexpr json::RecordSpec kSpec{"ClientBlocklistSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const ListenerEndpointDocument*) {
  using D = ListenerEndpointDocument;
  static constexpr std::array kFields = {field<&D::address>("address"), field<&D::port>("port")};
  static constexpr json::RecordSpec kSpec{"ListenerEndpointDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const ListenerSettingsDocument*) {
  using D = ListenerSettingsDocument;
  static constexpr std::array kFields = {
      field<&D::endpoints>("endpoints"),
      field<&D::max_sessions, json::UsizeCodec>("maxSessions"),
      field<&D::login_timeout_seconds>("loginTimeoutSeconds"),
      field<&D::max_connections_per_ip>("maxConnectionsPerIp"),
      field<&D::max_new_logins_per_minute>("maxNewLoginsPerMinute"),
      field<&D::reconnect_cooldown_enabled>("reconnectCooldownEnabled"),
      field<&D::listen_ipv6>("listenIpv6", json::Presence::optional_may_be_left_off),
  };
  static constexpr json::RecordSpec kSpec{"ListenerSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const LoggingSettingsDocument*) {
  using D = LoggingSettingsDocument;
  static constexpr std::array kFields = {
      field<&D::retention_days>("retentionDays"),
      field<&D::wallop_server_bans>("wallopServerBans", json::Presence::optional_may_be_left_off),
  };
  static constexpr json::RecordSpec kSpec{"LoggingSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const UserIdBlacklistDocument*) {
  using D = UserIdBlacklistDocument;
  static constexpr std::array kFields = {field<&D::enabled>("enabled"), field<&D::fragments>("fragments")};
  static constexpr json::RecordSpec kSpec{"UserIdBlacklistDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const PasswordRulesSettingsDocument*) {
  using D = PasswordRulesSettingsDocument;
  static constexpr std::array kFields = {
      field<&D::minimum_length_enabled>("minimumLengthEnabled"),
      field<&D::minimum_length>("minimumLength"),
      field<&D::denied_passwords>("deniedPasswords"),
  };
  static constexpr json::RecordSpec kSpec{"PasswordRulesSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const TransferRequestSettingsDocument*) {
  using D = TransferRequestSettingsDocument;
  static constexpr std::array kFields = {
      field<&D::enabled>("enabled"),
      field<&D::window_minutes>("windowMinutes"),
      field<&D::request_count>("requestCount"),
      field<&D::block_duration>("blockDuration"),
      field<&D::block_unit>("blockUnit"),
      field<&D::method>("method", json::Presence::defaulted),
      field<&D::ban_minutes>("banMinutes", json::Presence::defaulted),
  };
  static constexpr json::RecordSpec kSpec{"TransferRequestSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const FilenameBlocklistSettingsDocument*) {
  using D = FilenameBlocklistSettingsDocument;
  static constexpr std::array kFields = {field<&D::rules>("rules"), field<&D::enabled>("enabled")};
  static constexpr json::RecordSpec kSpec{"FilenameBlocklistSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const ChannelSettingsDocument*) {
  using D = ChannelSettingsDocument;
  constexpr auto kDefault = json::Presence::defaulted;
  static constexpr std::array kFields = {
      field<&D::show_operators>("showOperators"),
      field<&D::invite_alias>("inviteAlias"),
      field<&D::policy_revision>("policyRevision"),
      field<&D::user_channel_membership_cap>("userChannelMembershipCap"),
      field<&D::server_channel_count_cap>("serverChannelCountCap"),
      field<&D::channel_message_byte_limit>("channelMessageByteLimit"),
      field<&D::channel_creation_enabled>("channelCreationEnabled"),
      field<&D::anonymous_leech_identity>("anonymousLeechIdentity", kDefault),
      field<&D::anonymous_user_cap>("anonymousUserCap", kDefault),
      field<&D::channel_rtf_enabled>("channelRtfEnabled"),
      field<&D::prepend_channel_hash>("prependChannelHash", kDefault),
      field<&D::listall_for_users>("listallForUsers", kDefault),
      field<&D::keyword_file_autojoin_enabled>("keywordFileAutojoinEnabled"),
      field<&D::keyword_file_autojoin_prefix>("keywordFileAutojoinPrefix"),
      field<&D::force_enter_enabled>("forceEnterEnabled", kDefault),
      field<&D::force_enter_confinement_enabled>("forceEnterConfinementEnabled", kDefault),
      field<&D::force_enter_membership_gate_enabled>("forceEnterMembershipGateEnabled", kDefault),
      field<&D::force_enter_exclude_from_membership_gate>("forceEnterExcludeFromMembershipGate", kDefault),
      field<&D::force_enter_rules>("forceEnterRules", kDefault),
      field<&D::chat_flood_enabled>("chatFloodEnabled"),
      field<&D::chat_flood_window_seconds>("chatFloodWindowSeconds"),
      field<&D::chat_flood_same_message_count>("chatFloodSameMessageCount"),
      field<&D::chat_flood_total_message_count>("chatFloodTotalMessageCount"),
      field<&D::chat_flood_mute_minutes>("chatFloodMuteMinutes"),
      field<&D::chat_timestamp>("chatTimestamp", kDefault),
      field<&D::channel_log_enabled>("channelLogEnabled", kDefault),
      field<&D::channel_log_retention_days>("channelLogRetentionDays", kDefault),
  };
  static constexpr json::RecordSpec kSpec{"ChannelSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

}  // namespace korvane::admin_settings_families
