#pragma once
// The write side of the import-facenap command: with no restore half done in the data root and
// the target still empty, a "pre-import" backup of the target is taken, the imported database
// is built from a byte copy of it as state/facenap-import.sqlite (settings, bans, then the users
// with the audit event), finished, renamed to state/pending-restore.sqlite and swapped in as
// main.sqlite by the restore swap, which puts the old database back when the swap fails.
// main.sqlite is never written in place, and the backup is kept whatever happens. Blocking (the
// data root's files and databases); the command runs it on its own thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "admin/operations/backup_restore/staged_restore.hpp"
#include "app/import/facenap/import_error.hpp"
#include "app/import/facenap_import_plan.hpp"
#include "app/import/facenap_source.hpp"
#include "app/import/import_report.hpp"
#include "storage/bans/ban_text_rules.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::facenap_import {

inline constexpr std::string_view kStagedImportName = "facenap-import.sqlite";

// `files` carries the swap's renames and removals (tests make one fail).
[[nodiscard]] std::expected<ImportApplyOutcome, facenap::FaceNapImportError> apply_facenap_import(
    const FaceNapSource& source, const FaceNapImportPlan& plan, const db::MainDatabase& target,
    const std::filesystem::path& data_root,
    const backup_restore::SwapFileSystem& files = backup_restore::real_swap_file_system());

struct StagedImport {
  std::vector<std::uint64_t> unusable_password_lines;
  std::uint64_t imported_users = 0;
  std::uint64_t imported_bans = 0;
};

// Builds the copy at `staged` from the backup and renames it to the pending restore. The caller
// removes what a failure leaves (remove_staged_copy_or_wrap).
[[nodiscard]] std::expected<StagedImport, facenap::FaceNapImportError> write_staged_import(
    const FaceNapSource& source, const FaceNapImportPlan& plan, const std::filesystem::path& backup,
    const std::filesystem::path& staged, const std::filesystem::path& data_root, std::string_view backup_name);

// The users that are not reserved, with the leech activity the plan clears set to 0, written with
// the audit event in one transaction. Result: the users written and, in file order, the lines of
// those without a password.
[[nodiscard]] std::expected<std::pair<std::uint64_t, std::vector<std::uint64_t>>, facenap::FaceNapImportError>
import_users_and_summary(const FaceNapSource& source, const FaceNapImportPlan& plan, const db::MainDatabase& staged,
                         std::string_view backup_name, std::uint64_t imported_bans);

// An address as the link sync rows store it: the first octet in the lowest byte.
std::uint32_t stored_ipv4(const facenap::Ipv4Octets& octets);

// The bans of a bans file as the ban store takes them, in file order.
std::vector<bans::ImportedBan> imported_ban_rows(const facenap::FaceNapBansFile& file);

// Removes the database files at `path`: the error unchanged when that works, else
// StagingNotRemoved naming what is left and carrying the error.
facenap::FaceNapImportError remove_staged_copy_or_wrap(facenap::FaceNapImportError error,
                                                       const std::filesystem::path& path);

// SwapUnrecoverable with the rollback copy and the pending restore that are still there (a path
// whose presence cannot be told counts as there).
facenap::FaceNapImportError swap_unrecoverable_error(std::string text, const std::filesystem::path& data_root,
                                                     std::string backup_name);

}  // namespace korvane::facenap_import
