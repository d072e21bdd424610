#include "storage/audit/audit_events.hpp"

#include <array>

#include "storage/db/statement.hpp"

namespace korvane::audit {
namespace {

constexpr std::array<std::string_view, kAuditActionCount> kAuditActionTexts = {
    "admin.access.update",
    "database.backup.manual",
    "database.restore.stage",
    "database.restore.applied",
    "points.balance.adjust",
    "server.restart",
    "server.reboot",
    "authentication.login.unregistered_rejected",
    "admin.access_control.update",
    "admin.smtp.update",
    "admin.ban.remove",
    "admin.ban.add",
    "admin.startup_registration.update",
    "admin.password.generated",
    "admin.password.generated.settings",
    "admin.password.reissue.mailed",
    "authentication.password.reissue.consumed",
    "admin.password.change",
    "admin.password.clear",
    "admin.smtp.test",
    "admin.recovery_email.update",
    "admin.port_verification",
    "admin.import.facenap",
    "admin.user.disconnect",
    "admin.user.muzzle",
    "admin.user.cloak",
    "admin.user.level",
    "admin.user.delete",
    "admin.user.register",
    "admin.facenap_compat.update",
};
static_assert(static_cast<std::size_t>(AuditAction::AdminFacenapCompatUpdate) + 1 ==
              kAuditActionCount);

constexpr std::array<std::string_view, 4> kAuditOutcomeTexts = {"success", "applied", "rejected",
                                                                 "failure"};

constexpr std::string_view kSelectUsersRevision =
    "SELECT revision FROM admin_read_revisions WHERE scope = 'users'";
constexpr std::string_view kSelectBansRevision =
    "SELECT revision FROM admin_read_revisions WHERE scope = 'bans'";
constexpr std::string_view kSelectScopeRevision =
    "SELECT revision FROM admin_read_revisions WHERE scope = ?1";

}  // namespace

std::string_view audit_action_text(AuditAction action) {
  return kAuditActionTexts[static_cast<std::size_t>(action)];
}

std::string_view audit_outcome_text(AuditOutcome outcome) {
  return kAuditOutcomeTexts[static_cast<std::size_t>(outcome)];
}

std::expected<void, db::StoreError> record_audit_event(const db::MainDatabase& database,
                                                       std::string_view actor, AuditAction action,
                                                       std::string_view target,
                                                       AuditOutcome outcome,
                                                       std::string_view details_json) {
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto inserted = db::execute_statement(
      *connection, kInsertAuditEventNow,
      {actor, audit_action_text(action), target, audit_outcome_text(outcome), details_json});
  if (!inserted) return std::unexpected(db::StoreError(std::move(inserted.error())));
  return {};
}

std::expected<AdminReadRevisions, db::StoreError> read_admin_read_revisions(
    const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto users = db::query_single_row(*connection, kSelectUsersRevision, {}, db::read_integer_column);
  if (!users) return std::unexpected(db::StoreError(std::move(users.error())));
  auto bans = db::query_single_row(*connection, kSelectBansRevision, {}, db::read_integer_column);
  if (!bans) return std::unexpected(db::StoreError(std::move(bans.error())));
  return AdminReadRevisions{*users, *bans};
}

std::expected<std::int64_t, db::StoreError> read_admin_read_revision(db::Connection& connection,
                                                                     std::string_view scope) {
  return db::as_store_result(
      db::query_single_row(connection, kSelectScopeRevision, {scope}, db::read_integer_column));
}

std::expected<LastImportOutcome, db::SqliteError> read_last_import_outcome(db::Connection& connection) {
  static constexpr std::string_view kSelectLastImport =
      "SELECT occurred_at, outcome, details_json FROM audit_events WHERE action = ?1 ORDER BY id DESC LIMIT 1";
  const std::string_view action = audit_action_text(AuditAction::AdminImportFacenap);
  return db::query_single_row(connection, kSelectLastImport, {action},
                              [](const db::Row& row) -> std::expected<LastImportOutcome, db::SqliteError> {
                                auto occurred_at = row.text(0);
                                if (!occurred_at) return std::unexpected(std::move(occurred_at.error()));
                                auto outcome = row.text(1);
                                if (!outcome) return std::unexpected(std::move(outcome.error()));
                                auto details = row.text(2);
                                if (!details) return std::unexpected(std::move(details.error()));
                                return LastImportOutcome{std::move(*occurred_at), std::move(*outcome),
                                                         std::move(*details)};
                              });
}

}  // namespace korvane::audit
