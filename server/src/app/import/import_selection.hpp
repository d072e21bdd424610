#pragma once
// What an admin console import reads and takes outside the file readers and the plan: which
// files of a listed folder a selection reads, the files' names, and the user-id blacklist an
// imported configuration brings. Pure, except the blacklist, which keeps the database handle it
// is given.

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "admin/operations/request_documents/import_records.hpp"
#include "app/import/facenap/import_error.hpp"
#include "app/import/facenap/import_folder.hpp"
#include "storage/policy_lists/user_id_blacklist.hpp"

namespace korvane::facenap_import {

// The files of a listed folder that a selection reads: each selected target's file; with
// settings also "motd"; with channels every channel message file, or with an explicit choice
// (channel names as typed) only those whose channel name, case kept, is one of the chosen names.
facenap::ImportFileChoice selection_file_choice(const std::set<admin::ImportTarget>& targets,
                                                const std::optional<std::set<std::string>>& channels,
                                                const facenap::ImportFolderListing& listing);

std::set<std::string> collect_file_names(const facenap::ImportFileMap& files);

// The distinct texts, first occurrences kept in their order.
std::vector<std::string> first_occurrences(const std::vector<std::string>& texts);

// The imported configuration's fragments, repeats dropped (first kept, order kept), behind a
// new list over the database handle; an empty fragment refuses the whole list (UserIdBlacklist).
[[nodiscard]] std::expected<policy_lists::UserIdBlacklist, facenap::FaceNapImportError>
build_import_user_id_blacklist(db::MainDatabase database, const std::vector<std::string>& fragments);

}  // namespace korvane::facenap_import
