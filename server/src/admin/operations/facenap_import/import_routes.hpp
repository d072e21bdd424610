#pragma once
// The admin console's FaceNap import routes under /api/v1/admin/import/facenap: the status (the
// files held, the job, the last import), the folder scan and the folder picker, the preview and
// its confirmation, mounted behind the administrator authentication over one shared route state.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "admin/listener/http/router.hpp"
#include "admin/operations/backup_restore/import_job_state.hpp"
#include "admin/operations/facenap_import/admin_import_state.hpp"
#include "admin/operations/facenap_import/import_apply_access.hpp"
#include "admin/operations/facenap_import/import_folder_access.hpp"
#include "rt/awaitable.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_facenap_import {

inline constexpr std::string_view kRouteImportStatus = "/api/v1/admin/import/facenap";
inline constexpr std::string_view kRouteImportScan = "/api/v1/admin/import/facenap/scan";
inline constexpr std::string_view kRoutePreview = "/api/v1/admin/import/facenap/preview";
inline constexpr std::string_view kRouteApply = "/api/v1/admin/import/facenap/apply";
inline constexpr std::string_view kRouteFolderPicker = "/api/v1/admin/import/facenap/folder-picker";

// Offers the stored linked servers to the running links; true when they took them.
using LinkedServersApplier = std::function<rt::Awaitable<bool>()>;

// What every import route shares: the running server's database and data root, the restart
// hook of the apply job, the folder access, the one import state (created empty), the import's
// writers for the apply job, the running links (none while no link layer runs) and whether the
// server is shutting down, at which the apply job stops before it writes (empty: never).
struct ImportRouteState {
  db::MainDatabase database;
  std::filesystem::path data_root;
  backup_restore::RestartRequest restart;
  std::shared_ptr<const ImportFolderAccess> folders;
  std::shared_ptr<AdminImportState> import_state = std::make_shared<AdminImportState>();
  std::shared_ptr<const ImportApplyAccess> apply;
  LinkedServersApplier links;
  std::function<bool()> stopping;
};

admin_http::Router facenap_import_router(std::shared_ptr<const ImportRouteState> state);

}  // namespace korvane::admin_facenap_import
