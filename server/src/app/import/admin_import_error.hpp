#pragma once
// The import's own errors as the admin console shows them: an error of the import run wrapped
// with its report document (the command line's, unchanged), a folder or file refusal of the
// folder reader as its kind, and a channels-file problem with its line, reason and details.
// Pure.

#include "admin/operations/facenap_import/review/import_error.hpp"
#include "app/import/facenap/channels_file.hpp"
#include "app/import/facenap/import_error.hpp"
#include "app/import/facenap/import_folder.hpp"

namespace korvane::facenap_import {

import_review::AdminImportError to_admin_import_error(const facenap::FaceNapImportError& error);
import_review::AdminImportError to_admin_import_error(const facenap::FolderError& error);
import_review::AdminImportError to_admin_import_error(const facenap::FaceNapChannelsError& error);

}  // namespace korvane::facenap_import
