// The verification after each schema step as data: one table of (version, check) rows and the
// loop that runs the rows a version's verification takes.

#include "storage/db/schema/schema_verification.hpp"

#include <algorithm>

#include "storage/db/schema/schema_step_checks.hpp"

namespace korvane::db::schema {
namespace {

// Steps 34 and 35 replace the triggers of step 33 and add no check of their own.
[[nodiscard]] Check nothing_of_its_own(Connection&) { return {}; }

// Whether later verifications run a check again.
enum class Reach : bool {
  own_version,    // only the verification of its own version runs it
  later_versions  // so does every later verification from kFirstChainVersion on
};

struct VersionCheck {
  std::int64_t version;
  Check (*check)(Connection&);
  Reach reach;
};

// Before this version each verification proves only its own step; from it on each one also
// runs the lasting checks of the versions before it, so the one of the current level proves the
// whole schema.
constexpr std::int64_t kFirstChainVersion = 16;

// In version order, which is the order they run in. A version has a verification exactly when
// it has a row; a version with several rows runs them in turn.
constexpr VersionCheck kVersionChecks[] = {
    {1, foundation_v1, Reach::own_version},
    {2, app_settings_v2, Reach::own_version},
    {4, registered_channels_v4, Reach::own_version},
    {5, channel_membership_v5, Reach::own_version},
    {6, channel_membership_v5, Reach::own_version},
    {6, channel_public_v6, Reach::own_version},
    {8, user_state_v8, Reach::own_version},
    {9, audit_events_v9, Reach::later_versions},
    {10, metric_buckets_v10, Reach::later_versions},
    {12, admin_read_models_v12, Reach::own_version},
    {13, admin_read_revisions_v13, Reach::own_version},
    {14, linked_servers_v14, Reach::own_version},
    {15, linked_server_revisions_v15, Reach::own_version},
    {16, link_sync_fields_v16, Reach::later_versions},
    {17, link_sync_revisions_v17, Reach::later_versions},
    {18, link_runtime_settings_v18, Reach::later_versions},
    {19, registration_presence_v19, Reach::later_versions},
    {23, point_balance_only_v23, Reach::later_versions},
    {24, channel_operators_v24, Reach::later_versions},
    {25, channel_bans_v25, Reach::later_versions},
    {26, channel_modes_v26, Reach::later_versions},
    {27, channel_voices_v27, Reach::later_versions},
    {28, friend_accounts_v28, Reach::later_versions},
    {29, link_redirect_settings_v29, Reach::later_versions},
    {30, credential_encoding_v30, Reach::later_versions},
    {31, accept_remote_users_v31, Reach::later_versions},
    {32, announcement_delivery_v32, Reach::later_versions},
    {33, announcement_sender_guard_v33, Reach::later_versions},
    {34, nothing_of_its_own, Reach::later_versions},
    {35, nothing_of_its_own, Reach::later_versions},
    {36, client_software_stats_v36, Reach::later_versions},
    {37, channel_motd_v37, Reach::later_versions},
    {38, filename_block_rules_v38, Reach::later_versions},
    {39, sync_blocks_v39, Reach::later_versions},
    {40, max_direct_links_v40, Reach::later_versions},
    {41, msgserv_messages_v41, Reach::later_versions},
    {42, password_deny_entries_v42, Reach::later_versions},
    {43, user_id_deny_entries_v43, Reach::later_versions},
    {59, link_network_build_v59, Reach::later_versions},
    {60, point_negative_limit_v60, Reach::later_versions},
    {61, guild_peers_v61, Reach::later_versions},
    {62, admin_access_lan_v62, Reach::later_versions},
    {63, last_seen_unification_v63, Reach::later_versions},
    {64, metric_kpi_columns_v64, Reach::later_versions},
    {65, user_online_rates_v65, Reach::later_versions},
    // Step 67 replaces every object of step 66.
    {66, registered_user_rows_v66, Reach::own_version},
    {67, registered_user_packed_v67, Reach::later_versions},
    {68, account_change_orders_v68, Reach::later_versions},
    {69, channel_ban_orders_v69, Reach::later_versions},
    {70, channel_setting_orders_v70, Reach::later_versions},
    {71, user_state_orders_v71, Reach::later_versions},
};

static_assert(std::ranges::is_sorted(kVersionChecks, {}, &VersionCheck::version));

[[nodiscard]] bool has_verification(std::int64_t version) {
  return std::ranges::any_of(kVersionChecks,
                             [version](const VersionCheck& row) { return row.version == version; });
}

[[nodiscard]] bool runs_in(const VersionCheck& row, std::int64_t version) {
  if (row.version == version) return true;
  return version >= kFirstChainVersion && row.version < version &&
         row.reach == Reach::later_versions;
}

}  // namespace

Check verify_after_step(Connection& connection, std::int64_t version) {
  if (!has_verification(version)) return {};
  for (const VersionCheck& row : kVersionChecks) {
    if (row.version > version) break;
    if (!runs_in(row, version)) continue;
    if (auto checked = row.check(connection); !checked) return checked;
  }
  return {};
}

Check verify_user_online_rates_v65(Connection& connection) {
  return verify_after_step(connection, 65);
}

Check verify_user_state_orders_v71(Connection& connection) {
  return verify_after_step(connection, 71);
}

}  // namespace korvane::db::schema
