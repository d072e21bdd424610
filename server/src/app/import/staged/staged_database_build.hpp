#pragma once
// The staged copy of a console import applied at start: the pre-import backup copied to
// state/facenap-import.sqlite, the imported channels, the settings and then the users, bans and
// linked servers written into the copy, the copy finished as one checked file and moved to
// state/pending-restore.sqlite, from where the restore swap puts it in place of main.sqlite.
// main.sqlite and the backup are never written. Blocking; runs once at start before the service.

#include <expected>
#include <filesystem>
#include <string_view>

#include "app/import/apply/import_passwords.hpp"
#include "app/import/preparation/import_preparation.hpp"
#include "app/import/review/admin_import_error.hpp"

namespace korvane::staged_import {

using facenap_review::AdminImportError;

struct StagingInputs {
  const import_preparation::PreparedImport& prepared;  // prepared against main.sqlite
  const import_apply::PreparedPasswords& passwords;
  std::string_view summary;  // the audit event's details
  std::string_view actor;
  std::filesystem::path backup;  // the pre-import backup's file
  std::filesystem::path staged;  // where the copy is built
  std::filesystem::path data_root;
};

// "staging" when the copy cannot be made, finished or moved; "persistence" or
// "target-not-empty" when it cannot be opened or its key read; "channels" when the channel store
// fails; "changed" when the channels the import replaces in the copy are not the reviewed ones;
// the settings steps' errors ("target-changed", ...); the row write's errors; the restore-state
// errors when a restore appeared meanwhile. What a failure leaves is the caller's to remove.
[[nodiscard]] std::expected<void, AdminImportError> stage_reviewed_import(const StagingInputs& inputs);

}  // namespace korvane::staged_import
