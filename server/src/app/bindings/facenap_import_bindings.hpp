#pragma once
// The admin console's FaceNap import routes over the running server: its database and data
// root, the self restart as the apply job's restart hook, and the import's safe folder reader.

#include <memory>

#include "admin/listener/router/admin_router.hpp"
#include "admin/operations/facenap_import/import_folder_access.hpp"
#include "app/process/serve_run/service_bindings.hpp"

namespace korvane::main {

// The folder access of the import routes: the folder checked and listed with the import's
// reader, the channels file, when there is one, read through the same reader and listed; and
// the review of a scanned folder prepared against the database.
std::shared_ptr<const admin_facenap_import::ImportFolderAccess> facenap_folder_access(db::MainDatabase database);

void add_facenap_import_routes(admin_router::AdminRouteSources& sources, const lib::AdminRouterInputs& inputs);

}  // namespace korvane::main
