#pragma once
// The backup and restore routes mounted on the administration router: the settings view, a
// manual backup, the restore of a listed generation and the restore of an uploaded file. Each
// request runs its handler as one job on the blocking pool over its own copy of the context.

#include "admin/listener/http/router.hpp"
#include "admin/operations/backup_restore/backup_context.hpp"

namespace korvane::backup_restore {

// GET settings/backup, POST backup/run, POST restore/generation and PUT restore/file. The upload
// is streamed from the connection (no body limit applies to it) to the upload file.
admin_http::Router backup_restore_routes(BackupContext context);

}  // namespace korvane::backup_restore
