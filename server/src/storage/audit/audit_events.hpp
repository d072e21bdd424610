#pragma once
// The audit table of main.sqlite: the closed vocabularies of its `action` and `outcome` columns,
// the stand-alone writer of one audit row, and the change counters (admin_read_revisions) that
// the console compares to tell whether a page it shows is stale. Blocking; callers run it on
// the blocking pool. Writers that keep the audit row in their own transaction use the
// statement texts below on their connection.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::audit {

// The actions, in the order of their table; the texts are what the column stores.
enum class AuditAction : std::uint8_t {
  AdminAccessUpdate,
  DatabaseBackupManual,
  DatabaseRestoreStage,
  DatabaseRestoreApplied,
  PointsBalanceAdjust,
  ServerRestart,
  ServerReboot,
  AuthenticationLoginUnregisteredRejected,
  AdminAccessControlUpdate,
  AdminSmtpUpdate,
  AdminBanRemove,
  AdminBanAdd,
  AdminStartupRegistrationUpdate,
  AdminPasswordGenerated,
  AdminPasswordGeneratedSettings,
  AdminPasswordReissueMailed,
  AuthenticationPasswordReissueConsumed,
  AdminPasswordChange,
  AdminPasswordClear,
  AdminSmtpTest,
  AdminRecoveryEmailUpdate,
  AdminPortVerification,
  AdminImportFacenap,
  AdminUserDisconnect,
  AdminUserMuzzle,
  AdminUserCloak,
  AdminUserLevel,
  AdminUserDelete,
  AdminUserRegister,
  AdminFacenapCompatUpdate,
};
inline constexpr std::size_t kAuditActionCount = 30;

enum class AuditOutcome : std::uint8_t { Success, Applied, Rejected, Failure };

// "admin.access.update" ... "admin.facenap_compat.update".
std::string_view audit_action_text(AuditAction action);
// "success", "applied", "rejected", "failure".
std::string_view audit_outcome_text(AuditOutcome outcome);

// An audit row stamped by SQLite with the current UTC time in milliseconds.
inline constexpr std::string_view kInsertAuditEventNow =
    "INSERT INTO audit_events (occurred_at, actor, action, target, outcome, details_json) VALUES "
    "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?1, ?2, ?3, ?4, ?5)";

// Writes one audit row on its own configured connection, outside any transaction. Details that
// are not a JSON object are refused by the table (Storage), like any other SQLite failure; the
// caller decides what a failed audit write means for its own result.
[[nodiscard]] std::expected<void, db::StoreError> record_audit_event(const db::MainDatabase& database,
                                                       std::string_view actor, AuditAction action,
                                                       std::string_view target,
                                                       AuditOutcome outcome,
                                                       std::string_view details_json);

// The scopes that the schema's triggers bump.
inline constexpr std::string_view kUsersReadScope = "users";
inline constexpr std::string_view kBansReadScope = "bans";
inline constexpr std::string_view kLinkedServersReadScope = "linked_servers";

struct AdminReadRevisions {
  std::int64_t users = 0;
  std::int64_t bans = 0;
  friend bool operator==(const AdminReadRevisions&, const AdminReadRevisions&) = default;
};

// Both revisions on one connection; a missing row is Storage.
[[nodiscard]] std::expected<AdminReadRevisions, db::StoreError> read_admin_read_revisions(
    const db::MainDatabase& database);

// One scope's revision on the caller's connection (typically inside the transaction that also
// reads the page's rows); a missing row or a value that is no integer is Storage.
[[nodiscard]] std::expected<std::int64_t, db::StoreError> read_admin_read_revision(db::Connection& connection,
                                                                     std::string_view scope);

// The newest audit row of a FaceNap import ("admin.import.facenap", the highest id, whatever its
// outcome), its three columns as stored.
struct LastImportOutcome {
  std::string occurred_at;
  std::string outcome;
  std::string details_json;
  friend bool operator==(const LastImportOutcome&, const LastImportOutcome&) = default;
};

// No import ever recorded is the store's no-rows error (QueryReturnedNoRows), which a status
// reader tells apart from a failure.
[[nodiscard]] std::expected<LastImportOutcome, db::SqliteError> read_last_import_outcome(db::Connection& connection);

}  // namespace korvane::audit
