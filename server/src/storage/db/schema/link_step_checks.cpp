// The schema steps' checks of the server links: the linked servers and their settings, the link
// sync rows and their triggers, the guild peers, with the probes and column lists they compare with.

#include "storage/db/schema/schema_step_checks.hpp"

#include <array>
#include <string_view>

#include "storage/db/schema/migration_statements.hpp"
#include "storage/db/schema/schema_forms.hpp"
#include "storage/db/schema/step_check_support.hpp"

namespace korvane::db::schema {
namespace {

using enum SchemaObject;

constexpr std::string_view kCountBansWithoutLinkSync =
    "SELECT COUNT(*) FROM ban_entries LEFT JOIN ban_link_sync ON ban_link_sync.ban_id = "
    "ban_entries.id WHERE ban_link_sync.ban_id IS NULL";
constexpr std::string_view kCountUsersWithoutLinkSync =
    "SELECT COUNT(*) FROM users LEFT JOIN user_link_sync ON user_link_sync.user_id = users.id "
    "WHERE user_link_sync.user_id IS NULL";
constexpr std::string_view kCountServerLinkSettingsRow =
    "SELECT COUNT(*) FROM server_link_settings WHERE id = 1";
constexpr std::string_view kCountLinkedServerReadRevision =
    "SELECT COUNT(*) FROM admin_read_revisions WHERE scope = 'linked_servers' AND revision >= 0";

constexpr std::array<std::string_view, 6> kServerLinkSettingsColumnsV39{
    "hub_mode", "sync_bans", "sync_registered", "redirect_enabled", "accept_remote_users",
    "sync_blocks"};
constexpr std::array<std::string_view, 7> kServerLinkSettingsColumnsV40{
    "hub_mode",         "sync_bans",           "sync_registered", "redirect_enabled",
    "accept_remote_users", "sync_blocks",      "max_direct_links"};

}  // namespace

Check linked_servers_v14(Connection& c) {
  return require_table_columns(c, "linked_servers",
                               {"hostname", "port", "enabled", "password_ciphertext"});
}

Check linked_server_revisions_v15(Connection& c) {
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "admin_read_linked_servers_after_insert", {sql::v15_s2.text}));
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "admin_read_linked_servers_after_update", {sql::v15_s3.text}));
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "admin_read_linked_servers_after_delete", {sql::v15_s4.text}));
  return check_count(c, kCountLinkedServerReadRevision, 1);
}

Check link_sync_fields_v16(Connection& c) {
  RETURN_IF_FAILED(check_stored_statement(
      c, table, "user_link_sync",
      {forms::user_link_sync_v16(), forms::user_link_sync_v30(), forms::user_link_sync_v63()}));
  RETURN_IF_FAILED(check_stored_statement(c, table, "ban_link_sync", {sql::v16_s2.text}));
  RETURN_IF_FAILED(require_table_columns(
      c, "user_link_sync",
      {"user_id", "password_ciphertext", "downloads", "uploads", "last_seen", "state_bits",
       "created", "created_by", "last_set_by"}));
  RETURN_IF_FAILED(require_table_columns(c, "ban_link_sync",
                                         {"ban_id", "admin", "banned_at", "expires_at",
                                          "last_attempt", "using_value", "tries"}));
  RETURN_IF_FAILED(check_probe_is_zero(c, kCountUsersWithoutLinkSync));
  return check_probe_is_zero(c, kCountBansWithoutLinkSync);
}

Check link_sync_revisions_v17(Connection& c) {
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "link_sync_users_after_insert", {sql::v17_s1.text}));
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "link_sync_users_after_update", {sql::v17_s2.text}));
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "link_sync_users_after_delete", {sql::v17_s3.text}));
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "link_sync_bans_after_insert", {sql::v17_s4.text}));
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "link_sync_bans_after_update", {sql::v17_s5.text}));
  return check_stored_statement(c, trigger, "link_sync_bans_after_delete", {sql::v17_s6.text});
}

Check link_runtime_settings_v18(Connection& c) {
  RETURN_IF_FAILED(check_stored_statement(
      c, table, "linked_servers",
      {forms::linked_servers_v18(), forms::linked_servers_v29(), forms::linked_servers_v54(),
       forms::linked_servers_v55(), forms::linked_servers_v59()}));
  RETURN_IF_FAILED(check_stored_statement(
      c, table, "server_link_settings",
      {forms::server_link_settings_v18(), forms::server_link_settings_v29(),
       forms::server_link_settings_v31(), forms::server_link_settings_v39(),
       forms::server_link_settings_v40(), forms::server_link_settings_v53()}));
  return check_count(c, kCountServerLinkSettingsRow, 1);
}

Check link_redirect_settings_v29(Connection& c) {
  RETURN_IF_FAILED(check_stored_statement(
      c, table, "linked_servers",
      {forms::linked_servers_v29(), forms::linked_servers_v54(), forms::linked_servers_v55(),
       forms::linked_servers_v59()}));
  return check_stored_statement(
      c, table, "server_link_settings",
      {forms::server_link_settings_v29(), forms::server_link_settings_v31(),
       forms::server_link_settings_v39(), forms::server_link_settings_v40(),
       forms::server_link_settings_v53()});
}

Check credential_encoding_v30(Connection& c) {
  RETURN_IF_FAILED(check_stored_statement(
      c, table, "user_link_sync", {forms::user_link_sync_v30(), forms::user_link_sync_v63()}));
  RETURN_IF_FAILED(require_table_columns(c, "user_link_sync", {"credential_encoding"}));
  return check_column_definition(c, "user_link_sync", "credential_encoding", "TEXT", 1, "'raw'");
}

Check accept_remote_users_v31(Connection& c) {
  RETURN_IF_FAILED(require_table_columns(c, "server_link_settings", {"accept_remote_users"}));
  return check_column_definition(c, "server_link_settings", "accept_remote_users", "INTEGER", 1,
                                 "1");
}

Check sync_blocks_v39(Connection& c) {
  return require_table_columns(c, "server_link_settings", kServerLinkSettingsColumnsV39);
}

Check max_direct_links_v40(Connection& c) {
  return require_table_columns(c, "server_link_settings", kServerLinkSettingsColumnsV40);
}

// Steps 44 to 58 have no verification; this one proves the tables and columns they added.
Check link_network_build_v59(Connection& c) {
  RETURN_IF_FAILED(require_table_columns(c, "registered_channels", {"is_anonymous", "anonymous_label"}));
  RETURN_IF_FAILED(require_table_columns(c, "channel_runtime_policy",
                                         {"anonymous_leech_identity", "anonymous_user_cap"}));
  RETURN_IF_FAILED(require_table_columns(c, "login_consent",
                                         {"subject_key", "approved_at", "mistyped", "banned_until"}));
  RETURN_IF_FAILED(require_table_columns(c, "smtp_settings",
                                         {"singleton", "host", "port", "transport_security",
                                          "auth_mode", "username", "password_ciphertext"}));
  RETURN_IF_FAILED(require_table_columns(c, "access_control_rules",
                                         {"id", "value", "kind", "action", "enabled"}));
  RETURN_IF_FAILED(require_table_columns(c, "access_ban_provenance", {"ban_id", "rule_id"}));
  RETURN_IF_FAILED(require_table_columns(c, "generated_password_settings",
                                         {"singleton", "enabled", "mark_consented",
                                          "secret_ciphertext", "updated_at"}));
  RETURN_IF_FAILED(require_table_columns(c, "account_recovery_emails",
                                         {"user_id", "address", "updated_at", "updated_by"}));
  RETURN_IF_FAILED(require_table_columns(
      c, "password_reissue_pending",
      {"user_id", "temporary_hash", "issued_at", "expires_at", "issued_by"}));
  RETURN_IF_FAILED(require_table_columns(c, "smtp_settings",
                                         {"singleton", "host", "port", "transport_security",
                                          "auth_mode", "username", "password_ciphertext",
                                          "sender_address"}));
  RETURN_IF_FAILED(require_table_columns(c, "server_link_settings",
                                         {"hub_mode", "sync_bans", "sync_registered",
                                          "redirect_enabled", "accept_remote_users", "sync_blocks",
                                          "max_direct_links", "meta_ports"}));
  RETURN_IF_FAILED(require_table_columns(
      c, "linked_servers",
      {"hostname", "port", "enabled", "password_ciphertext", "lan_override_ip", "compression_mode",
       "auto_reconnect", "reconnect_seconds", "redirect_target", "comment", "auth_mode",
       "remote_password_ciphertext"}));
  RETURN_IF_FAILED(require_table_columns(c, "linked_servers", {"alias"}));
  return require_table_columns(c, "linked_servers", {"network_build"});
}

Check guild_peers_v61(Connection& c) {
  return check_stored_statement(c, table, "guild_peers", {sql::v61_s1.text});
}

}  // namespace korvane::db::schema
