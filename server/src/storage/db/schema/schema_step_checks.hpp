#pragma once
// Each schema step's own checks: what the step created or changed, in the forms later steps may
// have left it in. They only read; the first difference is InvalidSchema, a SQLite failure
// Storage. Which of them a version's verification runs is the table of schema_verification.cpp,
// their only caller.

#include "storage/db/schema/schema_checks.hpp"

namespace korvane::db::schema {

[[nodiscard]] Check foundation_v1(Connection& connection);
[[nodiscard]] Check app_settings_v2(Connection& connection);
[[nodiscard]] Check registered_channels_v4(Connection& connection);
[[nodiscard]] Check channel_membership_v5(Connection& connection);
[[nodiscard]] Check channel_public_v6(Connection& connection);
[[nodiscard]] Check user_state_v8(Connection& connection);
[[nodiscard]] Check audit_events_v9(Connection& connection);
[[nodiscard]] Check metric_buckets_v10(Connection& connection);
[[nodiscard]] Check admin_read_models_v12(Connection& connection);
[[nodiscard]] Check admin_read_revisions_v13(Connection& connection);
[[nodiscard]] Check linked_servers_v14(Connection& connection);
[[nodiscard]] Check linked_server_revisions_v15(Connection& connection);
[[nodiscard]] Check link_sync_fields_v16(Connection& connection);
[[nodiscard]] Check link_sync_revisions_v17(Connection& connection);
[[nodiscard]] Check link_runtime_settings_v18(Connection& connection);
[[nodiscard]] Check registration_presence_v19(Connection& connection);
[[nodiscard]] Check point_balance_only_v23(Connection& connection);
[[nodiscard]] Check channel_operators_v24(Connection& connection);
[[nodiscard]] Check channel_bans_v25(Connection& connection);
[[nodiscard]] Check channel_modes_v26(Connection& connection);
[[nodiscard]] Check channel_voices_v27(Connection& connection);
[[nodiscard]] Check friend_accounts_v28(Connection& connection);
[[nodiscard]] Check link_redirect_settings_v29(Connection& connection);
[[nodiscard]] Check credential_encoding_v30(Connection& connection);
[[nodiscard]] Check accept_remote_users_v31(Connection& connection);
[[nodiscard]] Check announcement_delivery_v32(Connection& connection);
[[nodiscard]] Check announcement_sender_guard_v33(Connection& connection);
[[nodiscard]] Check client_software_stats_v36(Connection& connection);
[[nodiscard]] Check channel_motd_v37(Connection& connection);
[[nodiscard]] Check filename_block_rules_v38(Connection& connection);
[[nodiscard]] Check sync_blocks_v39(Connection& connection);
[[nodiscard]] Check max_direct_links_v40(Connection& connection);
[[nodiscard]] Check msgserv_messages_v41(Connection& connection);
[[nodiscard]] Check password_deny_entries_v42(Connection& connection);
[[nodiscard]] Check user_id_deny_entries_v43(Connection& connection);
// Steps 44 to 58 have no check; this one proves the tables and columns they added.
[[nodiscard]] Check link_network_build_v59(Connection& connection);
[[nodiscard]] Check point_negative_limit_v60(Connection& connection);
[[nodiscard]] Check guild_peers_v61(Connection& connection);
[[nodiscard]] Check admin_access_lan_v62(Connection& connection);
[[nodiscard]] Check last_seen_unification_v63(Connection& connection);
[[nodiscard]] Check metric_kpi_columns_v64(Connection& connection);
[[nodiscard]] Check user_online_rates_v65(Connection& connection);
[[nodiscard]] Check registered_user_rows_v66(Connection& connection);
[[nodiscard]] Check registered_user_packed_v67(Connection& connection);
[[nodiscard]] Check account_change_orders_v68(Connection& connection);
[[nodiscard]] Check channel_ban_orders_v69(Connection& connection);
[[nodiscard]] Check channel_setting_orders_v70(Connection& connection);
[[nodiscard]] Check user_state_orders_v71(Connection& connection);

}  // namespace korvane::db::schema
