#include "app/import/preparation/staged_import_report.hpp"

#include <ostream>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "app/import/review/import_error_document.hpp"
#include "base/json/sorted_object.hpp"
#include "storage/audit/audit_events.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::import_preparation {
namespace {

constexpr std::string_view kActor = "facenap-import";
constexpr std::string_view kTarget = "facenap";

bool swap_cannot_be_undone(const facenap_review::AdminImportError& error) {
  return error.kind == facenap_review::AdminImportErrorKind::Import && error.import &&
         error.import->kind == facenap::FaceNapImportErrorKind::SwapUnrecoverable;
}

void record_failure(const std::string& document, const std::filesystem::path& data_root, std::ostream& diagnostics) {
  json::SortedObject details;
  details.raw("error", document);
  // The document is the import's own valid JSON; its wrapping cannot fail.
  const std::string details_json = details.compact().value_or(R"({"error":null})");
  auto database = db::schema::open_main_database(data_root / backup_restore::kMainDatabaseName);
  if (!database) {
    diagnostics << "KORVANE_FACENAP_IMPORT_FAILURE_NOT_RECORDED error=" << database.error().message() << '\n';
    return;
  }
  auto recorded = audit::record_audit_event(*database, kActor, audit::AuditAction::AdminImportFacenap, kTarget,
                                            audit::AuditOutcome::Failure, details_json);
  if (!recorded) {
    diagnostics << "KORVANE_FACENAP_IMPORT_FAILURE_NOT_RECORDED error=" << recorded.error().message() << '\n';
  }
}

}  // namespace

bool report_staged_import_outcome(const StagedImportOutcome& outcome, const std::filesystem::path& data_root,
                                  std::ostream& diagnostics) {
  if (std::holds_alternative<NothingStaged>(outcome)) return false;
  if (std::holds_alternative<StagedNotApplied>(outcome)) {
    diagnostics << "KORVANE_FACENAP_IMPORT_NOT_APPLIED reason=changed\n";
    return false;
  }
  if (const auto* applied = std::get_if<StagedApplied>(&outcome)) {
    diagnostics << "KORVANE_FACENAP_IMPORT_APPLIED backup_file=" << applied->backup_file << '\n';
    return false;
  }
  const auto& error = std::get<facenap_review::AdminImportError>(outcome);
  const std::string document = facenap_review::import_error_document(error);
  diagnostics << "KORVANE_FACENAP_IMPORT_FAILED report=" << document << '\n';
  if (swap_cannot_be_undone(error)) return true;
  record_failure(document, data_root, diagnostics);
  return false;
}

}  // namespace korvane::import_preparation
