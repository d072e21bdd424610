#pragma once
// How the start reports a staged admin import once the staged apply has run: one line on
// standard error for each outcome, and for a failure one audit event in main.sqlite of the data
// root, except when the failed swap could not be undone, which stops the start and writes
// nothing to the database. Blocking (the audit write); called once by the start sequence.

#include <filesystem>
#include <iosfwd>
#include <string>
#include <variant>

#include "app/import/review/admin_import_error.hpp"

namespace korvane::import_preparation {

struct NothingStaged {};
// The staged import's preview no longer matches what was confirmed.
struct StagedNotApplied {};
struct StagedApplied {
  std::string backup_file;  // the pre-import backup made first
};

using StagedImportOutcome = std::variant<NothingStaged, StagedNotApplied, StagedApplied, facenap_review::AdminImportError>;

// True when the start must stop (the swap could not be undone). Other failures are recorded as an
// audit event (actor "facenap-import", target "facenap", outcome "failure", details
// {"error": the import error document}); a failure to record them is reported on `diagnostics`
// and otherwise ignored.
bool report_staged_import_outcome(const StagedImportOutcome& outcome, const std::filesystem::path& data_root,
                                  std::ostream& diagnostics);

}  // namespace korvane::import_preparation
