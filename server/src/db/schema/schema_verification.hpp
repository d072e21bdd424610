#pragma once
// The verification that follows each schema version: it proves that the objects the version
// created or changed are present in the expected form (and that the companion rows are there).
// Later verifications run earlier ones first, so the one of version 65 proves the whole schema.
// Called by the migration runner inside its transaction; they only read.

#include <cstdint>

#include "db/schema/schema_checks.hpp"

namespace korvane::db::schema {

[[nodiscard]] Check verify_foundation_v1(Connection& connection);
[[nodiscard]] Check verify_app_settings_v2(Connection& connection);
[[nodiscard]] Check verify_registered_channels_v4(Connection& connection);
[[nodiscard]] Check verify_channel_membership_v5(Connection& connection);
[[nodiscard]] Check verify_channel_public_v6(Connection& connection);
[[nodiscard]] Check verify_user_state_v8(Connection& connection);
[[nodiscard]] Check verify_audit_events_v9(Connection& connection);
[[nodiscard]] Check verify_metric_buckets_v10(Connection& connection);
[[nodiscard]] Check verify_admin_read_models_v12(Connection& connection);
[[nodiscard]] Check verify_admin_read_revisions_v13(Connection& connection);
[[nodiscard]] Check verify_linked_servers_v14(Connection& connection);
[[nodiscard]] Check verify_linked_server_revisions_v15(Connection& connection);
[[nodiscard]] Check verify_link_sync_fields_v16(Connection& connection);
[[nodiscard]] Check verify_link_sync_revisions_v17(Connection& connection);
[[nodiscard]] Check verify_link_runtime_settings_v18(Connection& connection);
[[nodiscard]] Check verify_registration_presence_v19(Connection& connection);
[[nodiscard]] Check verify_point_balance_only_v23(Connection& connection);
[[nodiscard]] Check verify_channel_operators_v24(Connection& connection);
[[nodiscard]] Check verify_channel_bans_v25(Connection& connection);
[[nodiscard]] Check verify_channel_modes_v26(Connection& connection);
[[nodiscard]] Check verify_channel_voices_v27(Connection& connection);
[[nodiscard]] Check verify_friend_accounts_v28(Connection& connection);
[[nodiscard]] Check verify_link_redirect_settings_v29(Connection& connection);
[[nodiscard]] Check verify_credential_encoding_v30(Connection& connection);
[[nodiscard]] Check verify_accept_remote_users_v31(Connection& connection);
[[nodiscard]] Check verify_announcement_delivery_v32(Connection& connection);
[[nodiscard]] Check verify_announcement_sender_guard_v33(Connection& connection);
[[nodiscard]] Check verify_client_software_stats_v36(Connection& connection);
[[nodiscard]] Check verify_channel_motd_v37(Connection& connection);
[[nodiscard]] Check verify_filename_block_rules_v38(Connection& connection);
[[nodiscard]] Check verify_sync_blocks_v39(Connection& connection);
[[nodiscard]] Check verify_max_direct_links_v40(Connection& connection);
[[nodiscard]] Check verify_msgserv_messages_v41(Connection& connection);
[[nodiscard]] Check verify_password_deny_entries_v42(Connection& connection);
[[nodiscard]] Check verify_user_id_deny_entries_v43(Connection& connection);
[[nodiscard]] Check verify_link_network_build_v59(Connection& connection);
[[nodiscard]] Check verify_point_negative_limit_v60(Connection& connection);
[[nodiscard]] Check verify_guild_peers_v61(Connection& connection);
[[nodiscard]] Check verify_admin_access_lan_v62(Connection& connection);
[[nodiscard]] Check verify_last_seen_unification_v63(Connection& connection);
[[nodiscard]] Check verify_metric_kpi_columns_v64(Connection& connection);
[[nodiscard]] Check verify_user_online_rates_v65(Connection& connection);

// The check that the runner runs after step `version`, applied or skipped; null for a step
// without one.
using Verification = Check (*)(Connection&);
Verification verification_after_step(std::int64_t version);

}  // namespace korvane::db::schema
