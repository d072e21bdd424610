#pragma once
// The import error document: how an admin import error is shown to an administrator (the body
// of a refused import request, the failed outcome of the apply job, the scan's "channelsError",
// the start-up report of a staged import). A compact JSON object whose "error" holds the
// kebab-case id, with the kind's details beside it, keys in byte order; an error of the import's
// shared steps shows the command line's report error document unchanged. Pure; cannot fail.

#include <string>

#include "app/import/review/admin_import_error.hpp"

namespace korvane::facenap_review {

std::string import_error_document(const AdminImportError& error);

}  // namespace korvane::facenap_review
