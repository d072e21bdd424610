#pragma once
// What a backup stopped part way leaves in backups/ (a kill or a power cut during the copy): the
// copy under its temporary name, a generation file without its manifest, or one that does not
// open as a database; such files are never listed, pruned or restored. The serve start-up removes
// them before the backup task starts, each with its sidecars and one diagnostic line. Blocking
// file work for the blocking pool.

#include <filesystem>
#include <functional>
#include <string_view>

namespace korvane::backup_restore {

// Removes the leftovers, writing "KORVANE_BACKUP_LEFTOVER_REMOVED file=<name> reason=<partial|
// no-manifest|not-a-database>" for each, or "KORVANE_BACKUP_LEFTOVER_REMOVE_FAILED file=<name>
// error=<text>" when one cannot be removed. Files of other names are left alone.
void remove_backup_leftovers(const std::filesystem::path& backups_dir,
                             const std::function<void(std::string_view)>& write_line);

}  // namespace korvane::backup_restore
