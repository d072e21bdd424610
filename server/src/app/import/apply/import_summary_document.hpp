#pragma once
// The record a console import leaves in its audit event ("admin.import.facenap"), which the
// import status shows again: the targets, the digests of the files used, the pre-import backup,
// and per section the counts and the line numbers of what was left out or needs a new password.
// It names no user, ban or server. Compact JSON with the keys of every object in byte order;
// a section is there only when the review has it. Pure.

#include <expected>
#include <string>
#include <string_view>

#include "app/import/preparation/import_preparation.hpp"
#include "app/import/review/admin_import_error.hpp"

namespace korvane::import_apply {

// "changed" when the review has a users section that its selection has no users file for.
[[nodiscard]] std::expected<std::string, facenap_review::AdminImportError> build_import_summary(
    const import_preparation::PreparedImport& prepared, std::string_view backup_file);

}  // namespace korvane::import_apply
