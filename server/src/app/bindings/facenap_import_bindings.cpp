#include "app/bindings/facenap_import_bindings.hpp"

#include <ctime>
#include <string>
#include <utility>

#include "admin/operations/facenap_import/import_routes.hpp"
#include "admin/operations/facenap_import/review/preview_records.hpp"
#include "app/import/apply/import_passwords.hpp"
#include "app/import/apply/reviewed_import.hpp"
#include "app/import/facenap/import_file_names.hpp"
#include "app/import/facenap/import_folder.hpp"
#include "app/import/preparation/import_preparation.hpp"
#include "app/import/review/admin_import_error.hpp"
#include "app/import/review/import_error_document.hpp"
#include "app/import/review/import_preview.hpp"
#include "app/import/staged/staged_import_request.hpp"
#include "app/process/serve_services/self_restart.hpp"
#include "base/json/record_reader.hpp"
#include "links/sessions/supervisor/configured_links.hpp"

namespace korvane::main {
namespace {

using admin_facenap_import::FolderScan;
using admin_facenap_import::ImportErrorObject;
using admin_facenap_import::PreparedReview;
using admin_facenap_import::ReviewChoice;
using admin_facenap_import::ScannedChannelList;
using admin_facenap_import::ScannedFolder;
using facenap_review::AdminImportError;

ImportErrorObject error_object(const AdminImportError& error) {
  return ImportErrorObject{facenap_review::import_error_document(error)};
}

ImportErrorObject folder_error_object(const facenap::FolderError& error) {
  return error_object(AdminImportError::of_folder(error));
}

std::expected<ScannedChannelList, ImportErrorObject> list_channels(const std::string& folder,
                                                                   const std::string& file_name) {
  const auto bytes = facenap::read_import_file(folder, file_name);
  if (!bytes) return std::unexpected(folder_error_object(bytes.error()));
  auto listed = facenap_review::list_facenap_channels(*bytes);
  if (!listed) return std::unexpected(error_object(listed.error()));
  return ScannedChannelList{std::move(listed->layout), std::move(listed->channels)};
}

// The scan's files as the folder reader listed them.
facenap::ImportFolderListing listing_of(const ScannedFolder& scanned) {
  facenap::ImportFolderListing listing;
  for (const auto& file : scanned.files) listing.emplace(file.name, facenap::ImportFolderEntry{file.file_name, file.size});
  return listing;
}

class FolderReaderAccess final : public admin_facenap_import::ImportFolderAccess {
 public:
  explicit FolderReaderAccess(db::MainDatabase database) : database_(std::move(database)) {}

  std::expected<FolderScan, ImportErrorObject> scan_folder(const std::filesystem::path& folder) const override {
    const std::string text = folder.string();
    auto scanned = facenap::scan_import_folder(text);
    if (!scanned) return std::unexpected(folder_error_object(scanned.error()));
    const facenap::ImportFolderListing& listing = scanned->listing;
    FolderScan scan;
    scan.left_out = std::move(scanned->left_out);
    scan.files.reserve(listing.size());
    // The listing is keyed by import name, so the files come out in byte order of the names.
    for (const auto& [name, entry] : listing) scan.files.push_back({name, entry.entry_name, entry.size});
    const auto channels = listing.find(std::string(facenap::kChannelsFileName));
    if (channels != listing.end()) scan.channels = list_channels(text, channels->second.entry_name);
    return scan;
  }

  std::expected<PreparedReview, ImportErrorObject> prepare_review(const ScannedFolder& scanned,
                                                                  const ReviewChoice& choice) const override {
    auto computed = import_preparation::compute_import_preview(scanned.folder.string(), listing_of(scanned),
                                                               choice.targets, choice.channels, database_,
                                                               static_cast<std::int64_t>(std::time(nullptr)));
    if (!computed) return std::unexpected(error_object(computed.error()));
    auto preview = import_review::write_import_preview(computed->prepared.preview);
    auto fingerprint = json::write_json(computed->summary);
    if (!preview || !fingerprint) return std::unexpected(ImportErrorObject{R"({"error":"unreadable"})"});
    return PreparedReview{std::move(*preview), std::move(*fingerprint), std::move(computed->files)};
  }

 private:
  db::MainDatabase database_;
};

using admin_facenap_import::ImportJobReport;
using admin_facenap_import::ReviewedImportOutcome;
using admin_facenap_import::ReviewedImportRequest;

// The apply job's side over the running server's database and data root: the confirmed review
// prepared again and compared, the passwords hashed, then the import written at once or staged
// for the next start.
class ReviewedImportWriter final : public admin_facenap_import::ImportApplyAccess {
 public:
  ReviewedImportWriter(db::MainDatabase database, std::filesystem::path data_root)
      : database_(std::move(database)), data_root_(std::move(data_root)) {}

  ReviewedImportOutcome run_reviewed_import(const ReviewedImportRequest& request,
                                            const ImportJobReport& report) const override {
    auto confirmed = json::read_stored<import_review::ConfirmedPreview>(request.fingerprint);
    if (!confirmed) return admin_facenap_import::ReviewChanged{};
    const import_apply::ReviewedFiles reviewed{request.files, request.choice.targets, request.choice.channels};
    auto prepared = import_apply::prepare_confirmed_import(reviewed, database_, *confirmed);
    if (!prepared) return outcome_of(prepared.error());
    const import_apply::PasswordJobs jobs{report.pool, import_apply::password_workers(), {}, report.stopping};
    auto passwords = import_apply::prepare_import_passwords(*prepared, report.hashing, jobs);
    if (!passwords) return outcome_of(passwords.error());
    if (facenap_review::targets_need_restart(request.choice.targets)) {
      auto staged = stage_import(*prepared, *passwords, *confirmed, request.actor);
      if (!staged) return outcome_of(staged.error());
      return admin_facenap_import::ReviewStaged{};
    }
    if (report.writing) report.writing();
    auto applied = import_apply::apply_reviewed_import(reviewed, database_, *passwords, data_root_, *confirmed,
                                                       request.actor);
    if (!applied) return outcome_of(applied.error());
    return admin_facenap_import::ReviewApplied{std::move(applied->backup_file), std::move(applied->summary)};
  }

 private:
  static ReviewedImportOutcome outcome_of(const AdminImportError& error) {
    if (error.kind == facenap_review::AdminImportErrorKind::Changed) return admin_facenap_import::ReviewChanged{};
    if (error.kind == facenap_review::AdminImportErrorKind::Stopped) return admin_facenap_import::ReviewStopped{};
    return error_object(error);
  }

  // The staged request the next start applies.
  std::expected<void, AdminImportError> stage_import(const import_apply::PreparedImport& prepared,
                                                     const import_apply::PreparedPasswords& passwords,
                                                     const import_review::ConfirmedPreview& confirmed,
                                                     std::string_view actor) const {
    return staged_import::write_staged_import_request(data_root_, database_, prepared.selection, passwords, confirmed,
                                                      actor);
  }

  db::MainDatabase database_;
  std::filesystem::path data_root_;
};

}  // namespace

std::shared_ptr<const admin_facenap_import::ImportFolderAccess> facenap_folder_access(db::MainDatabase database) {
  return std::make_shared<const FolderReaderAccess>(std::move(database));
}

void add_facenap_import_routes(admin_router::AdminRouteSources& sources, const lib::AdminRouterInputs& inputs) {
  backup_restore::RestartRequest restart = [database = inputs.database]() -> std::expected<void, std::string> {
    auto started = lib::start_self_restart(database);
    if (!started) return std::unexpected(started.error().message());
    return {};
  };
  admin_facenap_import::ImportRouteState state_value{inputs.database, inputs.data_root, std::move(restart),
                                                     facenap_folder_access(inputs.database)};
  state_value.apply = std::make_shared<const ReviewedImportWriter>(inputs.database, inputs.data_root);
  // A shutdown stops the apply job at its next hash, so that the process ends within a
  // supervisor's stop limit; the apply writes nothing before its hashes are all made.
  if (inputs.shutdown) state_value.stopping = [shutdown = *inputs.shutdown] { return shutdown.is_requested(); };
  // Imported linked servers are offered to the running links at once, as a stored change is.
  if (inputs.service.linked_servers) state_value.links = server_link::link_settings_applier(inputs.service.linked_servers);
  auto state = std::make_shared<const admin_facenap_import::ImportRouteState>(std::move(state_value));
  sources.facenap_import = admin_facenap_import::facenap_import_router(std::move(state));
}

}  // namespace korvane::main
