// Each schema step's own checks, with the probes and expected column lists they compare with; the
// server links' steps are in link_step_checks.cpp.

#include "storage/db/schema/schema_step_checks.hpp"

#include <array>
#include <span>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "base/json/value_tree.hpp"

#include "storage/db/schema/migration_statements.hpp"
#include "storage/db/schema/schema_forms.hpp"
#include "storage/db/schema/step_check_support.hpp"
#include "storage/db/settings_sections.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "settings/documents/point_settings.hpp"

namespace korvane::db::schema {
namespace {

using enum SchemaObject;

// Consistency probes: each counts rows that break a companion-row rule (healthy: 0), or the one
// settings row that must exist (healthy: 1).
constexpr std::string_view kCountInvalidUserStateRows =
    "SELECT COUNT(*) FROM user_state WHERE user_id IS NULL OR generic_wallop_preference IS NULL OR "
    "generic_wallop_preference NOT IN ('visible', 'hidden')";
constexpr std::string_view kCountUsersWithoutUserState =
    "SELECT COUNT(*) FROM users LEFT JOIN user_state ON user_state.user_id = users.id WHERE "
    "user_state.user_id IS NULL";
constexpr std::string_view kCountUserStateWithoutUser =
    "SELECT COUNT(*) FROM user_state LEFT JOIN users ON users.id = user_state.user_id WHERE "
    "users.id IS NULL";
constexpr std::string_view kCountUsersWithoutUserActivity =
    "SELECT COUNT(*) FROM users LEFT JOIN user_activity ON user_activity.user_id = users.id WHERE "
    "user_activity.user_id IS NULL";
constexpr std::string_view kCountUsersWithoutRegistrationPresence =
    "SELECT COUNT(*) FROM users LEFT JOIN registration_presence ON registration_presence.user_id "
    "= users.id WHERE registration_presence.user_id IS NULL";
constexpr std::string_view kCountRegistrationPresenceWithoutUser =
    "SELECT COUNT(*) FROM registration_presence LEFT JOIN users ON users.id = "
    "registration_presence.user_id WHERE users.id IS NULL";
constexpr std::string_view kCountUsersWithoutPointAccount =
    "SELECT COUNT(*) FROM users LEFT JOIN point_accounts ON point_accounts.user_id = users.id "
    "WHERE point_accounts.user_id IS NULL";
constexpr std::string_view kCountPointAccountsWithoutUser =
    "SELECT COUNT(*) FROM point_accounts LEFT JOIN users ON users.id = point_accounts.user_id "
    "WHERE users.id IS NULL";
constexpr std::string_view kCountUserReadRevisions =
    "SELECT COUNT(*) FROM admin_read_revisions WHERE scope IN ('users', 'bans') AND revision >= 0";
constexpr std::string_view kCountUserActivityObjects =
    "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'user_activity'";
constexpr std::string_view kCountPointLedgerObjects =
    "SELECT COUNT(*) FROM sqlite_schema WHERE name IN ('point_transactions', "
    "'point_transactions_from_history', 'point_transactions_to_history', "
    "'point_history_revisions')";

constexpr std::string_view kVerifiedPointsSection = "points";

constexpr std::array<TableColumn, 2> kUserStateColumns{{
    {"user_id", "BLOB", 1, 1},
    {"generic_wallop_preference", "TEXT", 1, 0},
}};
constexpr std::array<ForeignKey, 1> kUserStateForeignKeys{{
    {"users", "user_id", "id", "NO ACTION", "NO ACTION"},
}};

constexpr std::array<TableColumn, 7> kAuditEventsColumns{{
    {"id", "INTEGER", 0, 1},
    {"occurred_at", "TEXT", 1, 0},
    {"actor", "TEXT", 1, 0},
    {"action", "TEXT", 1, 0},
    {"target", "TEXT", 1, 0},
    {"outcome", "TEXT", 1, 0},
    {"details_json", "TEXT", 1, 0},
}};
constexpr std::array<IndexListEntry, 1> kAuditEventsIndexes{{
    {"audit_events_retention_occurred_at", 0, "c", 0},
}};

constexpr std::array<TableColumn, 7> kMetricBucketsBaseColumns{{
    {"bucket_start_utc", "INTEGER", 1, 1},
    {"bucket_width_seconds", "INTEGER", 1, 2},
    {"cpu_average", "REAL", 1, 0},
    {"cpu_maximum", "REAL", 1, 0},
    {"memory_average", "REAL", 1, 0},
    {"memory_maximum", "INTEGER", 1, 0},
    {"sample_count", "INTEGER", 1, 0},
}};
constexpr std::array<IndexListEntry, 2> kMetricBucketsIndexes{{
    {"metric_buckets_range", 0, "c", 0},
    {"sqlite_autoindex_metric_buckets_1", 1, "pk", 0},
}};

constexpr std::array<std::string_view, 7> kRegisteredChannelColumnsV24{
    "name", "topic", "is_private", "min_level", "sort_order", "member_limit", "operators_json"};
constexpr std::array<std::string_view, 9> kRegisteredChannelColumnsV26{
    "name",         "topic",          "is_private",   "min_level",          "sort_order",
    "member_limit", "operators_json", "is_moderated", "is_topic_changeable"};

// The indicator columns of step 64 as table_info reports them: "name TYPE", nullable.
std::vector<TableColumn> metric_buckets_v64_columns() {
  std::vector<TableColumn> columns(kMetricBucketsBaseColumns.begin(),
                                   kMetricBucketsBaseColumns.end());
  for (const auto& statement : forms::kMetricIndicatorColumns) {
    const std::string_view name = forms::added_column_name(statement);
    columns.push_back({name, forms::added_column(statement).substr(name.size() + 1), 0, 0});
  }
  return columns;
}

// The stored points document must be a JSON object with at least one member.
[[nodiscard]] Check check_points_section_is_object(Connection& c) {
  auto section = read_settings_section_with_revision(c, kVerifiedPointsSection);
  if (!section) {
    if (section.error().kind == SqliteErrorKind::QueryReturnedNoRows) {
      return std::unexpected(invalid_schema());
    }
    return std::unexpected(StoreError(std::move(section.error())));
  }
  if (section->revision < 0) return std::unexpected(invalid_schema());
  const auto document = korvane::json::parse_to_value(section->json);
  if (!document || !document->is_object() || document->as_object().empty()) {
    return std::unexpected(invalid_schema());
  }
  return {};
}

}  // namespace

Check foundation_v1(Connection& c) {
  RETURN_IF_FAILED(require_table_columns(c, "schema_migrations", {"version", "applied_at", "checksum"}));
  RETURN_IF_FAILED(require_table_columns(
      c, "users",
      {"id", "username", "username_key", "username_key_version", "password_hash", "password_kind",
       "level", "enabled", "created_at", "updated_at", "created_by"}));
  RETURN_IF_FAILED(require_table_columns(c, "application_secrets", {"name", "secret", "created_at"}));
  return require_table_columns(c, "admin_access_policy",
                               {"singleton", "exposure", "password_configured"});
}

Check app_settings_v2(Connection& c) {
  return require_table_columns(c, "app_settings",
                               {"section", "revision", "json_value", "updated_at", "updated_by"});
}

Check registered_channels_v4(Connection& c) {
  RETURN_IF_FAILED(require_table_columns(c, "registered_channel_state", {"singleton", "revision"}));
  return require_table_columns(c, "registered_channels",
                               {"name", "topic", "is_private", "min_level", "sort_order"});
}

Check channel_membership_v5(Connection& c) {
  RETURN_IF_FAILED(require_table_columns(
      c, "registered_channels",
      {"name", "topic", "is_private", "min_level", "sort_order", "member_limit"}));
  return require_table_columns(c, "channel_runtime_policy",
                               {"singleton", "revision", "allow_dynamic_create",
                                "max_channels_per_user", "max_channels_total"});
}

Check channel_public_v6(Connection& c) {
  return require_table_columns(c, "channel_runtime_policy",
                               {"singleton", "revision", "allow_dynamic_create",
                                "max_channels_per_user", "max_channels_total",
                                "max_channel_public_bytes"});
}

Check user_state_v8(Connection& c) {
  RETURN_IF_FAILED(check_stored_statement(c, table, "user_state", {sql::v08_s1.text}));
  RETURN_IF_FAILED(check_column_list(c, "user_state", kUserStateColumns));
  RETURN_IF_FAILED(check_foreign_keys(c, "user_state", kUserStateForeignKeys));
  RETURN_IF_FAILED(check_probe_is_zero(c, kCountInvalidUserStateRows));
  RETURN_IF_FAILED(check_probe_is_zero(c, kCountUsersWithoutUserState));
  return check_probe_is_zero(c, kCountUserStateWithoutUser);
}

Check audit_events_v9(Connection& c) {
  RETURN_IF_FAILED(check_stored_statement(c, table, "audit_events", {sql::v09_s1.text}));
  RETURN_IF_FAILED(
      check_stored_statement(c, index, "audit_events_retention_occurred_at", {sql::v09_s2.text}));
  RETURN_IF_FAILED(check_column_list(c, "audit_events", kAuditEventsColumns));
  RETURN_IF_FAILED(check_index_list(c, "audit_events", kAuditEventsIndexes));
  const std::array<IndexColumn, 1> columns{{{0, "occurred_at"}}};
  return check_index_columns(c, "audit_events_retention_occurred_at", columns);
}

Check metric_buckets_v10(Connection& c) {
  auto stored = read_stored_statement(c, table, "metric_buckets");
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::vector<TableColumn> columns;
  if (*stored == forms::metric_buckets_v10()) {
    columns.assign(kMetricBucketsBaseColumns.begin(), kMetricBucketsBaseColumns.end());
  } else if (*stored == forms::metric_buckets_v64()) {
    columns = metric_buckets_v64_columns();
  } else {
    return std::unexpected(invalid_schema());
  }
  RETURN_IF_FAILED(check_stored_statement(c, index, "metric_buckets_range", {sql::v10_s2.text}));
  RETURN_IF_FAILED(check_column_list(c, "metric_buckets", columns));
  RETURN_IF_FAILED(check_index_list(c, "metric_buckets", kMetricBucketsIndexes));
  const std::array<IndexColumn, 2> range{{{0, "bucket_width_seconds"}, {1, "bucket_start_utc"}}};
  RETURN_IF_FAILED(check_index_columns(c, "metric_buckets_range", range));
  const std::array<IndexColumn, 2> key{{{0, "bucket_start_utc"}, {1, "bucket_width_seconds"}}};
  return check_index_columns(c, "sqlite_autoindex_metric_buckets_1", key);
}

Check admin_read_models_v12(Connection& c) {
  auto activity = read_stored_statement(c, table, "user_activity");
  if (!activity) return std::unexpected(std::move(activity.error()));
  auto bans = read_stored_statement(c, table, "ban_entries");
  if (!bans) return std::unexpected(std::move(bans.error()));
  auto bans_index = read_stored_statement(c, index, "ban_entries_banned_at_utc");
  if (!bans_index) return std::unexpected(std::move(bans_index.error()));
  if (*activity) {
    if (**activity != sql::v12_s1.text) return std::unexpected(invalid_schema());
  } else {
    // Step 63 has folded the table into user_link_sync and dropped it.
    auto has_ipv6 = table_has_column(c, "user_link_sync", "last_ipv6");
    if (!has_ipv6) return std::unexpected(std::move(has_ipv6.error()));
    if (!*has_ipv6) return std::unexpected(invalid_schema());
  }
  if (*bans != sql::v12_s3.text || *bans_index != sql::v12_s4.text) {
    return std::unexpected(invalid_schema());
  }
  RETURN_IF_FAILED(require_table_columns(
      c, "ban_entries",
      {"id", "username", "ip_address", "banned_at_utc", "expires_at_utc", "reason"}));
  if (!*activity) return {};
  RETURN_IF_FAILED(require_table_columns(
      c, "user_activity", {"user_id", "transfer_bytes", "last_ip_address", "last_visit_utc"}));
  return check_probe_is_zero(c, kCountUsersWithoutUserActivity);
}

Check admin_read_revisions_v13(Connection& c) {
  RETURN_IF_FAILED(check_stored_statement(c, table, "admin_read_revisions", {sql::v13_s1.text}));
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "admin_read_users_after_insert", {sql::v13_s3.text}));
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "admin_read_users_after_update", {sql::v13_s4.text}));
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "admin_read_users_after_delete", {sql::v13_s5.text}));
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "admin_read_bans_after_insert", {sql::v13_s6.text}));
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "admin_read_bans_after_update", {sql::v13_s7.text}));
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "admin_read_bans_after_delete", {sql::v13_s8.text}));
  return check_count(c, kCountUserReadRevisions, 2);
}

Check registration_presence_v19(Connection& c) {
  RETURN_IF_FAILED(check_stored_statement(c, table, "registration_presence", {sql::v19_s1.text}));
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "registration_presence_after_insert", {sql::v19_s3.text}));
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "registration_presence_after_update", {sql::v19_s4.text}));
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "registration_presence_after_delete", {sql::v19_s5.text}));
  RETURN_IF_FAILED(check_probe_is_zero(c, kCountUsersWithoutRegistrationPresence));
  RETURN_IF_FAILED(check_probe_is_zero(c, kCountRegistrationPresenceWithoutUser));
  return check_foreign_key_integrity(c);
}

Check point_balance_only_v23(Connection& c) {
  RETURN_IF_FAILED(check_stored_statement(c, table, "point_accounts", {sql::v23_s2.text}));
  RETURN_IF_FAILED(check_probe_is_zero(c, kCountPointLedgerObjects));
  RETURN_IF_FAILED(check_points_section_is_object(c));
  RETURN_IF_FAILED(check_probe_is_zero(c, kCountUsersWithoutPointAccount));
  return check_probe_is_zero(c, kCountPointAccountsWithoutUser);
}

Check channel_operators_v24(Connection& c) {
  RETURN_IF_FAILED(require_table_columns(c, "registered_channels", kRegisteredChannelColumnsV24));
  return check_column_definition(c, "registered_channels", "operators_json", "TEXT", 1, "'[]'");
}

Check channel_bans_v25(Connection& c) {
  RETURN_IF_FAILED(require_table_columns(c, "channel_bans", {"channel_name", "ban", "sort_order"}));
  return check_stored_statement(c, table, "channel_bans", {sql::v25_s1.text});
}

Check channel_modes_v26(Connection& c) {
  RETURN_IF_FAILED(require_table_columns(c, "registered_channels", kRegisteredChannelColumnsV26));
  RETURN_IF_FAILED(check_column_definition(c, "registered_channels", "is_moderated", "INTEGER", 1, "0"));
  return check_column_definition(c, "registered_channels", "is_topic_changeable", "INTEGER", 1, "0");
}

Check channel_voices_v27(Connection& c) {
  RETURN_IF_FAILED(require_table_columns(c, "registered_channels", {"voices_json"}));
  return check_column_definition(c, "registered_channels", "voices_json", "TEXT", 1, "'[]'");
}

Check friend_accounts_v28(Connection& c) {
  RETURN_IF_FAILED(require_table_columns(c, "friend_accounts", {"account_id"}));
  RETURN_IF_FAILED(check_stored_statement(c, trigger, "friend_accounts_after_insert", {sql::v28_s2.text}));
  return check_stored_statement(c, trigger, "friend_accounts_after_delete", {sql::v28_s3.text});
}

Check announcement_delivery_v32(Connection& c) {
  return require_table_columns(c, "announcement_delivery",
                               {"subject_key", "sent_count", "last_sent_at"});
}

Check announcement_sender_guard_v33(Connection& c) {
  RETURN_IF_FAILED(check_trigger_present(c, "users_announcement_sender_insert"));
  return check_trigger_present(c, "users_announcement_sender_update");
}

Check client_software_stats_v36(Connection& c) {
  return require_table_columns(c, "client_software_stats",
                               {"normalized_key", "display_name", "login_count"});
}

Check channel_motd_v37(Connection& c) {
  RETURN_IF_FAILED(require_table_columns(c, "registered_channels", {"motd"}));
  return check_column_definition(c, "registered_channels", "motd", "TEXT", 1, "''");
}

Check filename_block_rules_v38(Connection& c) {
  return require_table_columns(c, "filename_block_rules", {"sort_order", "rule_text"});
}

Check msgserv_messages_v41(Connection& c) {
  return require_table_columns(
      c, "msgserv_messages",
      {"id", "recipient", "unread", "stamp_date", "stamp_time", "sender", "body"});
}

Check password_deny_entries_v42(Connection& c) {
  return require_table_columns(c, "password_deny_entries", {"sort_order", "password_text"});
}

Check user_id_deny_entries_v43(Connection& c) {
  return require_table_columns(c, "user_id_deny_entries", {"sort_order", "fragment_text"});
}

Check point_negative_limit_v60(Connection& c) {
  auto document = absent_when_no_row(read_settings_section_json(c, kVerifiedPointsSection));
  if (!document) return std::unexpected(std::move(document.error()));
  if (!*document || !**document) return std::unexpected(invalid_schema());
  const auto settings = open_nap_settings::parse_point_settings(***document);
  if (!settings || !open_nap_settings::point_settings_are_valid(*settings))
    return std::unexpected(invalid_schema());
  return {};
}

Check admin_access_lan_v62(Connection& c) {
  return check_stored_statement(c, table, "admin_access_policy", {forms::admin_access_policy_v62()});
}

Check last_seen_unification_v63(Connection& c) {
  RETURN_IF_FAILED(check_probe_is_zero(c, kCountUserActivityObjects));
  RETURN_IF_FAILED(check_stored_statement(c, table, "user_link_sync", {forms::user_link_sync_v63()}));
  return check_column_definition(c, "user_link_sync", "last_ipv6", "TEXT", 0, std::nullopt);
}

Check metric_kpi_columns_v64(Connection& c) {
  return check_stored_statement(c, table, "metric_buckets", {forms::metric_buckets_v64()});
}

Check user_online_rates_v65(Connection& c) {
  return check_stored_statement(c, table, "user_online_rates", {sql::v65_s1.text});
}

// The registered-user rows' table, the view that forms a row and the triggers that keep them.
struct StoredObject {
  SchemaObject kind;
  SchemaName name;
  const sql::StepStatement* statement;
};

constexpr StoredObject kRegisteredUserRowObjects[] = {
    {table, "registered_user_rows", &sql::v66_s1},
    {view, "registered_user_fields", &sql::v66_s2},
    {trigger, "registered_user_rows_users_insert", &sql::v66_s4},
    {trigger, "registered_user_rows_users_update", &sql::v66_s5},
    {trigger, "registered_user_rows_users_delete", &sql::v66_s6},
    {trigger, "registered_user_rows_registration_presence_insert", &sql::v66_s7},
    {trigger, "registered_user_rows_registration_presence_update", &sql::v66_s8},
    {trigger, "registered_user_rows_registration_presence_key_update", &sql::v66_s9},
    {trigger, "registered_user_rows_registration_presence_delete", &sql::v66_s10},
    {trigger, "registered_user_rows_user_link_sync_insert", &sql::v66_s11},
    {trigger, "registered_user_rows_user_link_sync_update", &sql::v66_s12},
    {trigger, "registered_user_rows_user_link_sync_key_update", &sql::v66_s13},
    {trigger, "registered_user_rows_user_link_sync_delete", &sql::v66_s14},
    {trigger, "registered_user_rows_point_accounts_insert", &sql::v66_s15},
    {trigger, "registered_user_rows_point_accounts_update", &sql::v66_s16},
    {trigger, "registered_user_rows_point_accounts_key_update", &sql::v66_s17},
    {trigger, "registered_user_rows_point_accounts_delete", &sql::v66_s18},
    {trigger, "registered_user_rows_user_online_rates_insert", &sql::v66_s19},
    {trigger, "registered_user_rows_user_online_rates_update", &sql::v66_s20},
    {trigger, "registered_user_rows_user_online_rates_key_update", &sql::v66_s21},
    {trigger, "registered_user_rows_user_online_rates_delete", &sql::v66_s22},
    {trigger, "registered_user_rows_friend_accounts_insert", &sql::v66_s23},
    {trigger, "registered_user_rows_friend_accounts_update", &sql::v66_s24},
    {trigger, "registered_user_rows_friend_accounts_key_update", &sql::v66_s25},
    {trigger, "registered_user_rows_friend_accounts_delete", &sql::v66_s26},
};

Check check_stored_objects(Connection& c, std::span<const StoredObject> objects) {
  for (const StoredObject& object : objects) {
    RETURN_IF_FAILED(check_stored_statement(c, object.kind, object.name, {object.statement->text}));
  }
  return {};
}

Check registered_user_rows_v66(Connection& c) { return check_stored_objects(c, kRegisteredUserRowObjects); }

// The packed rows' table, the view that forms a row and the triggers that keep them; step 66's
// objects are gone.
constexpr StoredObject kRegisteredUserPackedObjects[] = {
    {table, "registered_user_packed", &sql::v67_s2},
    {view, "registered_user_packing", &sql::v67_s3},
    {trigger, "registered_user_packed_users_insert", &sql::v67_s5},
    {trigger, "registered_user_packed_users_update", &sql::v67_s6},
    {trigger, "registered_user_packed_users_delete", &sql::v67_s7},
    {trigger, "registered_user_packed_registration_presence_insert", &sql::v67_s8},
    {trigger, "registered_user_packed_registration_presence_update", &sql::v67_s9},
    {trigger, "registered_user_packed_registration_presence_key_update", &sql::v67_s10},
    {trigger, "registered_user_packed_registration_presence_delete", &sql::v67_s11},
    {trigger, "registered_user_packed_user_link_sync_insert", &sql::v67_s12},
    {trigger, "registered_user_packed_user_link_sync_update", &sql::v67_s13},
    {trigger, "registered_user_packed_user_link_sync_key_update", &sql::v67_s14},
    {trigger, "registered_user_packed_user_link_sync_delete", &sql::v67_s15},
    {trigger, "registered_user_packed_point_accounts_insert", &sql::v67_s16},
    {trigger, "registered_user_packed_point_accounts_update", &sql::v67_s17},
    {trigger, "registered_user_packed_point_accounts_key_update", &sql::v67_s18},
    {trigger, "registered_user_packed_point_accounts_delete", &sql::v67_s19},
    {trigger, "registered_user_packed_user_online_rates_insert", &sql::v67_s20},
    {trigger, "registered_user_packed_user_online_rates_update", &sql::v67_s21},
    {trigger, "registered_user_packed_user_online_rates_key_update", &sql::v67_s22},
    {trigger, "registered_user_packed_user_online_rates_delete", &sql::v67_s23},
    {trigger, "registered_user_packed_friend_accounts_insert", &sql::v67_s24},
    {trigger, "registered_user_packed_friend_accounts_update", &sql::v67_s25},
    {trigger, "registered_user_packed_friend_accounts_key_update", &sql::v67_s26},
    {trigger, "registered_user_packed_friend_accounts_delete", &sql::v67_s27},
};

constexpr std::string_view kCountRegisteredUserRowObjects =
    "SELECT COUNT(*) FROM sqlite_schema WHERE name LIKE 'registered_user_rows%' OR name = "
    "'registered_user_fields'";

Check account_change_orders_v68(Connection& c) {
  return check_stored_statement(c, table, "account_change_orders", {sql::v68_s1.text});
}

Check channel_ban_orders_v69(Connection& c) {
  return check_stored_statement(c, table, "channel_ban_orders", {sql::v69_s1.text});
}

Check channel_setting_orders_v70(Connection& c) {
  return check_stored_statement(c, table, "channel_setting_orders", {sql::v70_s1.text});
}

Check user_state_orders_v71(Connection& c) {
  return check_stored_statement(c, table, "user_state_orders", {sql::v71_s1.text});
}

Check registered_user_packed_v67(Connection& c) {
  RETURN_IF_FAILED(check_probe_is_zero(c, kCountRegisteredUserRowObjects));
  return check_stored_objects(c, kRegisteredUserPackedObjects);
}

}  // namespace korvane::db::schema
