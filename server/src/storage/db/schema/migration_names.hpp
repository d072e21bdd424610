#pragma once
// The current schema level of main.sqlite and the names of its 71 migration steps. A step's name
// is what its schema_migrations row holds as checksum. Used by the runner and the history checks.

#include <array>
#include <cstdint>
#include <string_view>

namespace korvane::db::schema {

inline constexpr std::int64_t kCurrentSchemaLevel = 71;

inline constexpr std::array<std::string_view, kCurrentSchemaLevel> kMigrationNames{{
    "foundation-v1",
    "app-settings-v2",
    "protocol-locale-v3",
    "registered-channels-v4",
    "channel-membership-v5",
    "channel-public-v6",
    "login-policy-v7",
    "user-state-v8",
    "audit-events-v9",
    "metric-buckets-v10",
    "log-output-settings-v11",
    "admin-read-models-v12",
    "admin-read-revisions-v13",
    "linked-servers-v14",
    "linked-server-revisions-v15",
    "link-sync-fields-v16",
    "link-sync-revisions-v17",
    "link-runtime-settings-v18",
    "registration-presence-v19",
    "point-ledger-v20",
    "point-ledger-restrictive-fks-v21",
    "point-history-revisions-v22",
    "point-balance-only-v23",
    "channel-operators-v24",
    "channel-bans-v25",
    "channel-modes-v26",
    "channel-voices-v27",
    "friend-accounts-v28",
    "link-redirect-settings-v29",
    "credential-encoding-v30",
    "accept-remote-users-v31",
    "announcement-delivery-v32",
    "announcement-sender-guard-v33",
    "announcement-sender-key-v34",
    "role-label-reservation-v35",
    "client-software-stats-v36",
    "channel-motd-v37",
    "filename-block-rules-v38",
    "sync-blocks-v39",
    "max-direct-links-v40",
    "msgserv-messages-v41",
    "password-deny-entries-v42",
    "user-id-deny-entries-v43",
    "anonymous-channel-v44",
    "anonymous-channel-policy-v45",
    "login-consent-v46",
    "smtp-settings-v47",
    "access-control-rules-v48",
    "access-ban-provenance-v49",
    "generated-password-v50",
    "password-recovery-v51",
    "smtp-sender-v52",
    "meta-ports-v53",
    "link-auth-mode-v54",
    "link-alias-v55",
    "winmx-abolition-v56",
    "max-sessions-ceiling-v57",
    "filename-block-literal-rules-v58",
    "link-network-build-v59",
    "point-negative-limit-v60",
    "guild-peers-v61",
    "admin-access-lan-v62",
    "last-seen-unification-v63",
    "metric-kpi-columns-v64",
    "user-online-rates-v65",
    "registered-user-rows-v66",
    "registered-user-packed-v67",
    "account-change-orders-v68",
    "channel-ban-orders-v69",
    "channel-setting-orders-v70",
    "user-state-orders-v71",
}};

// The name of step `version` (1 to 71); empty for any other number.
constexpr std::string_view migration_name(std::int64_t version) {
  if (version < 1 || version > kCurrentSchemaLevel) return {};
  return kMigrationNames[static_cast<std::size_t>(version - 1)];
}

}  // namespace korvane::db::schema
