#include "open_nap_settings/runtime_document.hpp"

#include <array>

#include "json/record_reader.hpp"
#include "json/value_tree.hpp"

namespace korvane::open_nap_settings {

namespace {

using json::also_read_as;
using json::field;
using json::field_unless_default;
using json::Presence;
using json::skipped_field;
using json::WriteRule;
using D = RuntimeDocument;

// The table order is the written order and the order of the array form.
constexpr std::array kFields = {
    field<&D::server_fqdn>("serverFqdn"),
    field<&D::max_sessions, json::UsizeCodec>("maxSessions"),
    field<&D::max_payload, json::UsizeCodec>("maxPayload"),
    field<&D::login_timeout_millis>("loginTimeoutMillis"),
    field<&D::max_connections_per_ip>("maxConnectionsPerIp", Presence::defaulted),
    skipped_field("connectionLimitExceptions"),
    field<&D::max_new_logins_per_minute>("maxNewLoginsPerMinute", Presence::defaulted),
    field<&D::max_new_logins_per_second>("maxNewLoginsPerSecond", Presence::defaulted, WriteRule::omit_when_absent),
    field<&D::reconnect_cooldown_enabled>("reconnectCooldownEnabled", Presence::defaulted),
    field<&D::console_username>("consoleUsername", Presence::defaulted),
    field<&D::console_speed>("consoleSpeed", Presence::defaulted),
    field<&D::protocol_locale>("protocolLocale"),
    field<&D::allow_unregistered>("allowUnregistered"),
    field<&D::common_password>("commonPassword"),
    field<&D::retained_common_password_hash>("retainedCommonPasswordHash", Presence::defaulted),
    field<&D::unregistered_level>("unregisteredLevel"),
    field<&D::login_notice_enabled>("loginNoticeEnabled", Presence::defaulted),
    field<&D::login_message_sender>("loginMessageSender", Presence::defaulted),
    field<&D::login_notice_body>("loginNoticeBody", Presence::defaulted),
    field<&D::motd>("motd", Presence::defaulted),
    field<&D::max_ignore_list_entries>("maxIgnoreListEntries", Presence::defaulted),
    field<&D::max_hotlist_entries>("maxHotlistEntries", Presence::defaulted),
    field<&D::show_operators>("showOperators", Presence::defaulted),
    field<&D::old_op_say>("oldOpSay", Presence::defaulted),
    field<&D::force_invite_command>("forceInviteCommand", Presence::defaulted, WriteRule::omit_when_absent),
    skipped_field("forceInviteModOnly"),
    field<&D::invite_aliases>("inviteAliases", Presence::defaulted, WriteRule::never),
    field<&D::invite_alias>("inviteAlias", Presence::defaulted, WriteRule::omit_when_absent),
    field<&D::search_default_results>("searchDefaultResults", Presence::defaulted),
    field<&D::search_owner_result_cap>("searchOwnerResultCap", Presence::defaulted),
    field<&D::remote_search_enabled>("remoteSearchEnabled", Presence::defaulted),
    field<&D::remote_search_max_results>("remoteSearchMaxResults", Presence::defaulted),
    field<&D::combined_query_rate_limit>("combinedQueryRateLimit", Presence::defaulted),
    field<&D::browse_max_results>("browseMaxResults", Presence::defaulted),
    field<&D::remote_browse_max_results>("remoteBrowseMaxResults", Presence::defaulted),
    field<&D::client_block_rules>("clientBlockRules", Presence::defaulted),
    field<&D::retention_days>("retentionDays", Presence::defaulted),
    field<&D::update_check_enabled>("updateCheckEnabled", Presence::defaulted),
    field<&D::update_check_endpoint>("updateCheckEndpoint", Presence::defaulted),
    skipped_field("portVerificationEndpoint"),
    field<&D::chat_timestamp>("chatTimestamp", Presence::defaulted),
    field<&D::channel_log_enabled>("channelLogEnabled", Presence::defaulted),
    field<&D::channel_log_retention_days>("channelLogRetentionDays", Presence::defaulted),
    field<&D::private_message_byte_limit>("privateMessageByteLimit", Presence::defaulted),
    field<&D::default_ban_timeout_secs>("defaultBanTimeoutSecs", Presence::defaulted),
    field<&D::enable_msgserv>("enableMsgserv", Presence::defaulted),
    field<&D::password_minimum_length_enabled>("passwordMinimumLengthEnabled", Presence::defaulted),
    field<&D::password_minimum_length>("passwordMinimumLength", Presence::defaulted),
    skipped_field("passwordDenylistEnabled"),
    field<&D::user_id_blacklist_enabled>("userIdBlacklistEnabled", Presence::defaulted),
    field<&D::filename_blocklist_enabled>("filenameBlocklistEnabled", Presence::defaulted),
    field<&D::extended_report_enabled>("extendedReportEnabled", Presence::defaulted),
    field<&D::extended_report_port>("extendedReportPort", Presence::defaulted),
    field<&D::extended_report_hide_small_or_hub>("extendedReportHideSmallOrHub", Presence::defaulted),
    field<&D::extended_report_true_stats>("extendedReportTrueStats", Presence::defaulted),
    also_read_as(field<&D::display_name>("displayName", Presence::defaulted), "extendedReportAlias"),
    skipped_field("guildAbbreviation"),
    field<&D::startup_browser_enabled>("startupBrowserEnabled", Presence::defaulted),
    field<&D::upnp_enabled>("upnpEnabled", Presence::defaulted),
    field<&D::protocol_language_name>("protocolLanguageName", Presence::defaulted),
    field<&D::listall_for_users>("listallForUsers", Presence::defaulted),
    skipped_field("restrictOutgoingLinks"),
    skipped_field("outgoingLinkAllowlist"),
    field<&D::transfer_request_limit_enabled>("transferRequestLimitEnabled", Presence::defaulted),
    field<&D::transfer_request_window_minutes>("transferRequestWindowMinutes", Presence::defaulted),
    field<&D::transfer_request_count>("transferRequestCount", Presence::defaulted),
    field<&D::transfer_request_block_duration>("transferRequestBlockDuration", Presence::defaulted),
    field<&D::transfer_request_block_unit>("transferRequestBlockUnit", Presence::defaulted),
    field<&D::transfer_request_block_method>("transferRequestBlockMethod", Presence::defaulted),
    field<&D::transfer_request_ban_minutes>("transferRequestBanMinutes", Presence::defaulted),
    field<&D::share_per_user_cap>("sharePerUserCap", Presence::defaulted),
    field<&D::share_server_total_cap>("shareServerTotalCap", Presence::defaulted),
    field<&D::share_search_paused>("shareSearchPaused", Presence::defaulted),
    field<&D::channel_rtf_enabled>("channelRtfEnabled", Presence::defaulted),
    field<&D::prepend_channel_hash>("prependChannelHash", Presence::defaulted),
    field<&D::keyword_file_autojoin_enabled>("keywordFileAutojoinEnabled", Presence::defaulted),
    field<&D::keyword_file_autojoin_prefix>("keywordFileAutojoinPrefix", Presence::defaulted),
    field<&D::force_enter>("forceEnter", Presence::defaulted),
    field<&D::consent>("consent", Presence::defaulted),
    field<&D::local2global_moderator_only>("local2globalModeratorOnly", Presence::defaulted),
    field<&D::local2global_external_address>("local2globalExternalAddress", Presence::defaulted),
    field<&D::leech_history_persistence>("leechHistoryPersistence", Presence::defaulted),
    field<&D::announcement_enabled>("announcementEnabled"),
    field<&D::announcement_interval_days>("announcementIntervalDays", Presence::defaulted),
    field<&D::announcement_max_deliveries>("announcementMaxDeliveries", Presence::defaulted),
    field<&D::announcement_sender>("announcementSender", Presence::defaulted),
    skipped_field("announcementSenderKey"),
    field<&D::announcement_body>("announcementBody", Presence::defaulted),
    field<&D::announcement_revision>("announcementRevision", Presence::defaulted),
    field<&D::role_display_names>("roleDisplayNames", Presence::defaulted),
    field<&D::role_reserved_keys>("roleReservedKeys", Presence::defaulted),
    field<&D::chat_flood_enabled>("chatFloodEnabled", Presence::defaulted),
    field<&D::chat_flood_window_seconds>("chatFloodWindowSeconds", Presence::defaulted),
    field<&D::chat_flood_same_message_count>("chatFloodSameMessageCount", Presence::defaulted),
    field<&D::chat_flood_total_message_count>("chatFloodTotalMessageCount", Presence::defaulted),
    field<&D::chat_flood_mute_minutes>("chatFloodMuteMinutes", Presence::defaulted),
    field<&D::allow_register>("allowRegister", Presence::defaulted),
    skipped_field("shareErrorInform"),
    field<&D::prevent_shouting>("preventShouting", Presence::defaulted),
    field<&D::allow_two_byte_username>("allowTwoByteUsername", Presence::defaulted),
    field<&D::remote_admin_ok>("remoteAdminOk", Presence::defaulted),
    field<&D::remote_admin_password_hash>("remoteAdminPasswordHash", Presence::defaulted),
    field<&D::block_transfer_port>("blockTransferPort", Presence::defaulted),
    field<&D::blocked_transfer_ports>("blockedTransferPorts", Presence::defaulted),
    field<&D::enable_trap_port>("enableTrapPort", Presence::defaulted),
    field<&D::trap_ports>("trapPorts", Presence::defaulted),
    field<&D::min_share_ban_files>("minShareBanFiles", Presence::defaulted),
    field<&D::min_share_ban_bytes>("minShareBanBytes", Presence::defaulted),
    field<&D::min_share_leech_files>("minShareLeechFiles", Presence::defaulted),
    field<&D::min_share_leech_bytes>("minShareLeechBytes", Presence::defaulted),
    field<&D::min_share_grace_secs>("minShareGraceSecs", Presence::defaulted),
    field<&D::min_share_ban_combination>("minShareBanCombination", Presence::defaulted),
    field<&D::min_share_leech_combination>("minShareLeechCombination", Presence::defaulted),
    skipped_field("minShareTemporaryBan"),
    skipped_field("minShareTemporaryBanSecs"),
    field<&D::allow_share>("allowShare", Presence::defaulted),
    field<&D::block_allow_share>("blockAllowShare", Presence::defaulted),
    field<&D::block_allow_share_admins>("blockAllowShareAdmins", Presence::defaulted),
    field<&D::stats_push_secs>("statsPushSecs", Presence::defaulted),
    field_unless_default<&D::tcp_keepalive>("tcpKeepalive"),
    field_unless_default<&D::client_payload_limits>("clientPayloadLimits"),
    field_unless_default<&D::server_liveness_probe>("serverLivenessProbe"),
    field_unless_default<&D::ncp_hash_proof>("ncpHashProof"),
    field_unless_default<&D::ncp_compression>("ncpCompression"),
    field<&D::drop_search_results>("dropSearchResults", Presence::defaulted),
    field<&D::drop_search_requests>("dropSearchRequests", Presence::defaulted),
    field<&D::drop_browse_results>("dropBrowseResults", Presence::defaulted),
    field<&D::drop_browse_requests>("dropBrowseRequests", Presence::defaulted),
};
static_assert(kFields.size() == 128);

constexpr json::RecordSpec kSpec{"RuntimeDocument", json::UnknownKeys::refuse, kFields};

}  // namespace

const json::RecordSpec& record_spec(const RuntimeDocument*) { return kSpec; }

std::expected<RuntimeDocument, json::ReadError> parse_runtime_document(std::string_view text) {
  return json::read_stored<RuntimeDocument>(text);
}

std::expected<RuntimeDocument, json::ReadError> runtime_document_from_value(
    const boost::json::value& value) {
  return json::read_from_value<RuntimeDocument>(value);
}

std::expected<std::string, json::WriteError> serialize_runtime_document(
    const RuntimeDocument& document) {
  return json::write_json(document);
}

}  // namespace korvane::open_nap_settings
