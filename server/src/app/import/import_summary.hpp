#pragma once
// The details of the command-line import's audit event: what was imported, from which files
// (their fingerprints), and which lines were left out or changed, as one compact JSON object
// with its keys in byte order. Pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/facenap_import_plan.hpp"
#include "app/import/facenap_source.hpp"

namespace korvane::facenap_import {

struct ImportSummaryCounts {
  std::string_view backup_file;
  std::uint64_t imported_bans = 0;
  std::uint64_t imported_users = 0;
  std::vector<std::uint64_t> unusable_password_lines;
};

// The users-file issue lines of every kind but an unusable password, in file order.
std::vector<std::uint64_t> skipped_user_lines(const facenap::FaceNapUsersFile& users);

std::string import_summary_json(const FaceNapSource& source, const FaceNapImportPlan& plan,
                                const ImportSummaryCounts& counts);

}  // namespace korvane::facenap_import
