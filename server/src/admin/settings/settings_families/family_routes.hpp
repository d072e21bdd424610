#pragma once
// The settings family routes under /api/v1/admin/settings/ built here, GET and PUT each: login,
// ban, search, share-limits, minimum-share, private-message, msgserv, client-blocklist, logging
// and the community families (level-names, announcement, consent, open-nap-tls, motd,
// login-notice), transfer-request-limit, channel, user-id-blacklist, password-rules,
// filename-blocklist and the outward families (extended-report, update-check, upnp,
// startup-browser, leech-history, local2global, server-name), protocol-language with its template
// (language_family.hpp), listener (its PUT rebinds the running client listeners); GET only
// console (the console's PUT, console_family.hpp, is mounted with the console session). Each handler reaches the settings
// through the OpenNapSettingsControl installed on the administration router, and the running
// service's parts through the handles installed beside it; the family revision layer in front
// shows the client family revisions.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "admin/listener/http/router.hpp"
#include "admin/settings/settings_families/settings_frame.hpp"
#include "settings/store/operator_notice_settings.hpp"
#include "shares/filename_blocklist/filename_blocklist.hpp"
#include "state/channels/store/channel_runtime_policy.hpp"
#include "storage/policy_lists/password_denylist.hpp"
#include "storage/policy_lists/user_id_blacklist.hpp"

namespace korvane::open_nap_listener {
struct ListenerRegistry;
}

namespace korvane::admin_settings_families {

inline constexpr std::string_view kRouteLogin = "/api/v1/admin/settings/login";
inline constexpr std::string_view kRouteBan = "/api/v1/admin/settings/ban";

inline constexpr std::string_view kRouteSearch = "/api/v1/admin/settings/search";
inline constexpr std::string_view kRouteShareLimits = "/api/v1/admin/settings/share-limits";
inline constexpr std::string_view kRouteMinimumShare = "/api/v1/admin/settings/minimum-share";
inline constexpr std::string_view kRoutePrivateMessage = "/api/v1/admin/settings/private-message";
inline constexpr std::string_view kRouteMsgServ = "/api/v1/admin/settings/msgserv";

inline constexpr std::string_view kRouteClientBlocklist = "/api/v1/admin/settings/client-blocklist";
inline constexpr std::string_view kRouteListener = "/api/v1/admin/settings/listener";
inline constexpr std::string_view kRouteConsole = "/api/v1/admin/settings/console";
inline constexpr std::string_view kRouteTransferRequest = "/api/v1/admin/settings/transfer-request-limit";

inline constexpr std::string_view kRouteLogging = "/api/v1/admin/settings/logging";
inline constexpr std::string_view kRouteChannel = "/api/v1/admin/settings/channel";
inline constexpr std::string_view kRouteFilenameBlocklist = "/api/v1/admin/settings/filename-blocklist";

inline constexpr std::string_view kRouteLevelNames = "/api/v1/admin/settings/level-names";
inline constexpr std::string_view kRouteAnnouncement = "/api/v1/admin/settings/announcement";
inline constexpr std::string_view kRouteConsent = "/api/v1/admin/settings/consent";
inline constexpr std::string_view kRouteOpenNapTls = "/api/v1/admin/settings/open-nap-tls";
inline constexpr std::string_view kRouteMotd = "/api/v1/admin/settings/motd";
inline constexpr std::string_view kRouteLoginNotice = "/api/v1/admin/settings/login-notice";

inline constexpr std::string_view kRouteExtendedReport = "/api/v1/admin/settings/extended-report";
inline constexpr std::string_view kRouteUpdateCheck = "/api/v1/admin/settings/update-check";
inline constexpr std::string_view kRouteUpnp = "/api/v1/admin/settings/upnp";
inline constexpr std::string_view kRouteStartupBrowser = "/api/v1/admin/settings/startup-browser";
inline constexpr std::string_view kRouteLeechHistory = "/api/v1/admin/settings/leech-history";
inline constexpr std::string_view kRouteLocal2Global = "/api/v1/admin/settings/local2global";
inline constexpr std::string_view kRouteServerName = "/api/v1/admin/settings/server-name";

inline constexpr std::string_view kRouteUserIdBlacklist = "/api/v1/admin/settings/user-id-blacklist";
inline constexpr std::string_view kRoutePasswordRules = "/api/v1/admin/settings/password-rules";

// The live lists the user-id-blacklist and password-rules reads copy, installed on the
// administration router as request extensions (both lists are one type, so each has a holder).
struct UserIdBlacklistHandle {
  std::shared_ptr<const policy_lists::UserIdBlacklist> list;
};
struct PasswordDenyListHandle {
  std::shared_ptr<const policy_lists::PasswordDenyList> list;
};

// The running client listeners the listener PUT rebinds, and the settings revision they follow
// (what the listener status shows), installed on the administration router as a request
// extension.
struct ClientListenersHandle {
  std::shared_ptr<open_nap_listener::ListenerRegistry> registry;
  std::shared_ptr<std::atomic<std::uint64_t>> revision;
};

// A connection limit per address above this is refused (0: no limit).
inline constexpr std::uint16_t kMaxConnectionsPerIpLimit = 256;

inline constexpr FamilyIds kLoginIds{"login_settings_unavailable", "invalid_login_settings"};
inline constexpr FamilyIds kBanIds{"ban_settings_unavailable", "invalid_ban_settings"};
inline constexpr FamilyIds kSearchIds{"search_settings_unavailable", "invalid_search_settings"};
inline constexpr FamilyIds kShareLimitIds{"share_limit_settings_unavailable", "invalid_share_limit_settings"};
// The minimum-share family's one check answers 422 "invalid_minimum_share_grace" itself.
inline constexpr FamilyIds kMinimumShareIds{"minimum_share_settings_unavailable", "invalid_minimum_share_grace"};
inline constexpr FamilyIds kPrivateMessageIds{"private_message_settings_unavailable",
                                              "invalid_private_message_settings"};
inline constexpr FamilyIds kMsgServIds{"msgserv_settings_unavailable", "invalid_msgserv_settings"};
inline constexpr FamilyIds kClientBlocklistIds{"client_blocklist_settings_unavailable",
                                               "invalid_client_blocklist_settings"};
inline constexpr FamilyIds kListenerIds{"listener_settings_unavailable", "invalid_listener_settings"};
inline constexpr FamilyIds kConsoleIds{"console_settings_unavailable", "invalid_console_settings"};
inline constexpr FamilyIds kTransferRequestIds{"transfer_request_settings_unavailable",
                                               "invalid_transfer_request_settings"};
inline constexpr FamilyIds kLoggingIds{"logging_settings_unavailable", "invalid_logging_settings"};
inline constexpr FamilyIds kChannelIds{"channel_settings_unavailable", "invalid_channel_settings"};
inline constexpr FamilyIds kFilenameBlocklistIds{"filename_blocklist_settings_unavailable",
                                                 "invalid_filename_blocklist_settings"};
inline constexpr FamilyIds kUserIdBlacklistIds{"user_id_blacklist_unavailable", "invalid_user_id_fragment"};
inline constexpr FamilyIds kPasswordRulesIds{"password_rules_settings_unavailable", "invalid_password_deny_entry"};

// The community families: refusals answered 422.
inline constexpr FamilyIds kLevelNamesIds{"level_names_unavailable", "invalid_level_names", RefusalForm::community};
inline constexpr FamilyIds kAnnouncementIds{"announcement_settings_unavailable", "invalid_announcement_settings",
                                            RefusalForm::community};
inline constexpr FamilyIds kConsentIds{"consent_settings_unavailable", "invalid_consent_settings",
                                       RefusalForm::community};
inline constexpr FamilyIds kOpenNapTlsIds{"open_nap_tls_settings_unavailable", "invalid_open_nap_tls_settings",
                                          RefusalForm::community};
inline constexpr FamilyIds kMotdIds{"motd_settings_unavailable", "invalid_motd_settings", RefusalForm::community};
inline constexpr FamilyIds kLoginNoticeIds{"login_notice_settings_unavailable", "invalid_login_notice_settings",
                                           RefusalForm::community};

// The outward families: a refused document answered 422 once the record is loaded.
inline constexpr FamilyIds kExtendedReportIds{"extended_report_settings_unavailable", "invalid_extended_report_settings",
                                              RefusalForm::community};
inline constexpr FamilyIds kUpdateCheckIds{"update_check_settings_unavailable", "invalid_update_check_endpoint",
                                           RefusalForm::community};
inline constexpr FamilyIds kUpnpIds{"upnp_settings_unavailable", "invalid_upnp_settings", RefusalForm::community};
inline constexpr FamilyIds kStartupBrowserIds{"startup_browser_settings_unavailable",
                                              "invalid_startup_browser_settings", RefusalForm::community};
inline constexpr FamilyIds kLeechHistoryIds{"leech_history_settings_unavailable", "invalid_leech_history_settings",
                                            RefusalForm::community};
inline constexpr FamilyIds kLocal2GlobalIds{"local2global_settings_unavailable", "invalid_local2global_settings",
                                            RefusalForm::community};
inline constexpr FamilyIds kServerNameIds{"server_name_settings_unavailable", "invalid_server_name_settings",
                                          RefusalForm::community};

// The numbers a switched-off search limit shows.
inline constexpr std::uint32_t kOwnerCapDisplay = 1000;
inline constexpr std::uint32_t kCombinedRateDisplay = 6;
inline constexpr std::uint32_t kBrowseCapDisplay = 10000;

// The default ban timeout a PUT may set: 60 s to 2^31 - 1 s, both ends allowed.
inline constexpr std::uint64_t kMinDefaultBanTimeoutSecs = 60;
inline constexpr std::uint64_t kMaxDefaultBanTimeoutSecs = 2147483647;

// The reply documents with the record revision first, keys in the family's order.
admin_http::AdminResponse login_settings_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse ban_settings_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse search_settings_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse share_limit_settings_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse minimum_share_settings_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse private_message_settings_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse msgserv_settings_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse client_blocklist_settings_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse listener_settings_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse console_settings_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse transfer_request_settings_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);

// The reply documents of the two families whose list lives outside the record.
admin_http::AdminResponse user_id_blacklist_reply(const open_nap_settings::LoadedOpenNapSettings& loaded,
                                                  const std::vector<std::string>& fragments);
admin_http::AdminResponse password_rules_reply(const open_nap_settings::LoadedOpenNapSettings& loaded,
                                               const std::vector<std::string>& denied);

// The replies of the families that read the running service: the logging reply with the running
// wallop switch; the channel reply from the record and the channel runtime policy row, answered
// with `status`; the filename block list's own revision, rules and switch (not a tracked family).
admin_http::AdminResponse logging_settings_reply(const open_nap_settings::LoadedOpenNapSettings& loaded,
                                                 bool wallop_server_bans);
admin_http::AdminResponse channel_settings_reply(const open_nap_settings::LoadedOpenNapSettings& loaded,
                                                 const channel::ChannelRuntimePolicy& policy, int status);
admin_http::AdminResponse filename_blocklist_settings_reply(const filename_blocklist::FilenameBlockRules& rules,
                                                            bool enabled);

// The logging family's save: the record and, in the same transaction, the wallop switch; once it
// is committed the switch is published to the running one. Blocking.
[[nodiscard]] std::expected<open_nap_settings::LoadedOpenNapSettings, open_nap_settings::OpenNapSettingsError>
save_and_apply_logging_settings(const open_nap_settings::OpenNapSettingsControl& control,
                                std::uint64_t expected_revision, open_nap_settings::OpenNapSettings settings,
                                std::string_view actor, const open_nap_settings::OperatorNoticeSettings& running,
                                bool wallop_server_bans);

// The replies of the community families; the four that send a text end with its `sentPayload`.
admin_http::AdminResponse level_names_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse announcement_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse consent_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse open_nap_tls_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse motd_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse login_notice_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);

// The replies of the outward families.
admin_http::AdminResponse extended_report_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse update_check_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse upnp_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse startup_browser_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse leech_history_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse local2global_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);
admin_http::AdminResponse server_name_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);

// The server-name family's save for a name chosen elsewhere (the Dynvale primary host): the name
// set on a copy of `loaded` as the family's PUT sets it (the display name kept), saved against
// the loaded revision with `actor` as the editor, and applied. InvalidSettings for a name the
// family refuses, RevisionConflict when another save came first. Blocking.
[[nodiscard]] std::expected<open_nap_settings::LoadedOpenNapSettings, open_nap_settings::OpenNapSettingsError>
save_server_name_step(const open_nap_settings::OpenNapSettingsControl& control,
                      const open_nap_settings::LoadedOpenNapSettings& loaded, std::string_view name,
                      std::string_view actor);

// The outward families, added to the family router. The server-name PUT takes the Dynvale
// handle (dynvale_link::Dynvale) from the request extensions (500 without it).
void add_outward_families(admin_http::Router& router);

// The community families (level-names, announcement, consent, open-nap-tls, motd, login-notice),
// added to the family router.
void add_community_families(admin_http::Router& router);
// The GET-only families and the client block list, added to the family router.
void add_list_and_read_families(admin_http::Router& router);
// The PUTs of user-id-blacklist, password-rules and filename-blocklist, added to the family router.
void add_list_family_puts(admin_http::Router& router);
// The listener family's PUT: the document checked (every address an IP address, no port 0, no
// endpoint twice, max sessions 1 to 65535, a login time-out, at most 256 connections per
// address: 400 "invalid_listener_settings" and nothing saved), the settings saved and applied,
// then the client listeners rebound to the new endpoints. A bind failure keeps the listeners as
// they were and answers 409 {"error":"listener_bind_failed","settingsSaved":true}. Without the
// ClientListenersHandle, 500 before anything is saved.
admin_http::AdminService listener_settings_put_service();
// The channel family's PUT.
admin_http::AdminService channel_settings_put_service();
// The logging, channel and filename-blocklist families, added to the family router.
void add_running_families(admin_http::Router& router);

// Every family route built here, for the admin router to merge.
admin_http::Router settings_family_router();

}  // namespace korvane::admin_settings_families
