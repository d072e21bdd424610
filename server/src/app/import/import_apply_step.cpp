#include "app/import/import_apply_step.hpp"

#include "storage/db/statement.hpp"

namespace korvane::facenap_import {

namespace {

ImportApplyError from_store(db::StoreError error) {
  if (error.kind() == db::StoreErrorKind::ImportTargetNotEmpty) {
    return ImportApplyError::target_not_empty(std::move(error));
  }
  return ImportApplyError::of_store(std::move(error));
}

[[nodiscard]] std::expected<void, ImportApplyError> run(db::Connection& connection,
                                                        std::string_view sql) {
  if (auto done = db::execute_batch(connection, sql); !done) {
    return std::unexpected(ImportApplyError::of_store(db::StoreError(std::move(done.error()))));
  }
  return {};
}

}  // namespace

std::expected<void, ImportApplyError> import_apply_step(
    const db::MainDatabase& database, const security::ApplicationKey& key,
    const ImportPreview& preview, const ImportPlan& plan,
    const std::map<std::string, ImportCredential>& credentials, std::string_view details_json,
    std::string_view actor) {
  auto clock = db::begin_auth_revision(database);
  if (!clock) return std::unexpected(ImportApplyError::of_store(std::move(clock.error())));
  auto connection = database.writer();
  if (!connection) return std::unexpected(from_store(std::move(connection.error())));
  if (auto begun = run(*connection, "BEGIN IMMEDIATE"); !begun) return begun;
  auto applied =
      apply_facenap_selection(*connection, key, preview, plan, credentials, details_json, actor);
  if (!applied) {
    db::rollback_if_in_transaction(*connection);
    return applied;
  }
  if (auto committed = run(*connection, "COMMIT"); !committed) {
    db::rollback_if_in_transaction(*connection);
    return committed;
  }
  if (preview.bans && plan.apply_bans) database.ban_index().note_change();
  return {};
}

}  // namespace korvane::facenap_import
