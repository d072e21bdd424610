#pragma once
// Staging a reviewed console import that takes settings or channels: the request file written
// for the next start (with the restore state checked first, and the installation's files and the
// passwords sealed under the application key of main.sqlite, since the file holds them), and its
// files and passwords opened again at that start. Blocking (file system and main.sqlite): the
// apply job runs it on the blocking pool.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "admin/operations/facenap_import/review/preview_records.hpp"
#include "app/import/apply/import_passwords.hpp"
#include "app/import/review/admin_import_error.hpp"
#include "app/import/review/selected_source.hpp"
#include "base/security/application_secret.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::staged_import {

using facenap_review::AdminImportError;

// The restore-state errors when a restore is pending or half done (nothing written);
// "persistence" when the application key cannot be read or a file or password cannot be
// sealed under it; "request-format" when the request cannot be written as JSON; "request-io"
// with the file-system error when its file cannot be written (an earlier request is then left
// as it was). A second call replaces the request.
[[nodiscard]] std::expected<void, AdminImportError> write_staged_import_request(
    const std::filesystem::path& data_root, const db::MainDatabase& database,
    const facenap_review::FaceNapSelection& selection, const import_apply::PreparedPasswords& passwords,
    const import_review::ConfirmedPreview& confirmed, std::string_view actor,
    const backup_restore::AtomicWriteSteps& steps = backup_restore::real_atomic_write_steps());

// The staged files' bytes opened under `key`; "request-format" when one does not open (the
// request was sealed under another key or altered).
[[nodiscard]] std::expected<facenap::ImportFileMap, AdminImportError> open_staged_files(
    const std::map<std::string, std::string>& staged, const security::ApplicationKey& key);

// The staged passwords opened under `key`; "request-format" when one does not open (the request
// was sealed under another key or altered).
[[nodiscard]] std::expected<import_apply::PreparedPasswords, AdminImportError> open_staged_passwords(
    const import_review::StagedPasswords& staged, const security::ApplicationKey& key);

}  // namespace korvane::staged_import
