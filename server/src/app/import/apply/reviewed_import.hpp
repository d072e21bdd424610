#pragma once
// A console import of users, bans and linked servers written into the running server at once:
// the files prepared again against the database and compared with what the administrator
// confirmed, a "pre-import" backup, the summary, and one transaction that writes the users
// with their prepared passwords, the bans, the linked servers and the audit event. Imported
// bans are enforced from the commit on. Imports that take settings or channels are staged for
// the next start instead and refused here. Blocking; the apply job runs it on the blocking pool.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "app/import/apply/import_passwords.hpp"
#include "app/import/facenap_import_apply.hpp"
#include "app/import/preparation/import_preparation.hpp"
#include "base/security/application_secret.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::import_apply {

// The files, targets and channel choice the administrator reviewed.
struct ReviewedFiles {
  const facenap::ImportFileMap& files;
  const facenap_review::ImportTargets& targets;
  const facenap_review::ChannelChoice& channels;
};

// The selection loaded from the files and prepared against the database; "changed" when what
// it would overwrite or leave out is no longer what was confirmed.
[[nodiscard]] std::expected<PreparedImport, AdminImportError> prepare_confirmed_import(
    const ReviewedFiles& reviewed, const db::MainDatabase& database, const import_review::ConfirmedPreview& confirmed);

// The import writer's inputs for a prepared import: its taken users (row ids are their lines)
// with the prepared passwords, its bans and its linked servers, and what each section expects to
// overwrite. "changed" when a taken user has no prepared password.
struct ImportWriteSet {
  facenap_import::ImportPreview preview;
  facenap_import::ImportPlan plan;
  std::map<std::string, facenap_import::ImportCredential> credentials;
};
[[nodiscard]] std::expected<ImportWriteSet, AdminImportError> build_import_write_set(
    const PreparedImport& prepared, const PreparedPasswords& passwords);

// The rows of a prepared import (users with their passwords, bans, linked servers) and its audit
// event ("admin.import.facenap", "applied", the summary as details) written into the database in
// one transaction (BEGIN IMMEDIATE, COMMIT; ROLLBACK on any failure). "changed" when a section
// finds the database other than the review expected, "persistence", "target-not-empty" or
// "link-settings" otherwise.
[[nodiscard]] std::expected<void, AdminImportError> write_reviewed_import(
    const db::MainDatabase& database, const security::ApplicationKey& key, const PreparedImport& prepared,
    const PreparedPasswords& passwords, std::string_view summary, std::string_view actor);

struct AppliedImport {
  std::string backup_file;  // the pre-import backup's file name
  std::string summary;      // the audit event's details
};

// "restart-required" (before anything is read) when settings or channels are among the targets;
// "changed" when the database changed since the review, also when the write itself finds it
// changed (nothing is written then); "backup" when the backup fails; the errors of the
// preparation and of the write otherwise.
[[nodiscard]] std::expected<AppliedImport, AdminImportError> apply_reviewed_import(
    const ReviewedFiles& reviewed, const db::MainDatabase& database, const PreparedPasswords& passwords,
    const std::filesystem::path& data_root, const import_review::ConfirmedPreview& confirmed, std::string_view actor);

}  // namespace korvane::import_apply
