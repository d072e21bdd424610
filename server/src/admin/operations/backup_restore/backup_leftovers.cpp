#include "admin/operations/backup_restore/backup_leftovers.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "admin/operations/backup_restore/generation.hpp"
#include "storage/db/statement.hpp"

namespace korvane::backup_restore {
namespace {

constexpr std::string_view kGenerationPrefix = "main-";
constexpr std::string_view kGenerationExtension = ".sqlite";

// Whether the file opens as a database this server wrote: SQLite reads its header and schema,
// and it carries a schema level (an empty or zero-length file carries none).
bool opens_as_database(const fs::path& path) {
  std::error_code error;
  if (!is_plain_file(path) || fs::file_size(path, error) == 0 || error) return false;
  auto connection = open_read_only_snapshot(path);
  if (!connection) return false;
  auto tables = db::query_single_row(*connection, "SELECT COUNT(*) FROM sqlite_schema", {}, db::read_integer_column);
  auto level = db::read_pragma_integer(*connection, "user_version");
  return tables && level && *level > 0;
}

void remove_leftover(const fs::path& path, std::string_view reason, bool with_manifest,
                     const std::function<void(std::string_view)>& write_line) {
  const std::string name = path.filename().native();
  auto removed = remove_database_family_with_journal(path);
  if (removed && with_manifest) {
    std::error_code error;
    fs::remove(generation_manifest_path(path.parent_path(), name), error);
    if (error) removed = std::unexpected(error);
  }
  if (!removed) {
    write_line("KORVANE_BACKUP_LEFTOVER_REMOVE_FAILED file=" + name + " error=" + removed.error().message());
    return;
  }
  write_line("KORVANE_BACKUP_LEFTOVER_REMOVED file=" + name + " reason=" + std::string(reason));
}

}  // namespace

void remove_backup_leftovers(const fs::path& backups_dir, const std::function<void(std::string_view)>& write_line) {
  if (!path_exists(backups_dir)) return;
  std::error_code error;
  std::vector<fs::path> partial;
  std::vector<fs::path> generations;
  for (fs::directory_iterator it(backups_dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().native();
    if (!name.starts_with(kGenerationPrefix)) continue;
    if (name.ends_with(std::string(kGenerationExtension) + std::string(kPartialSuffix))) partial.push_back(it->path());
    if (name.ends_with(kGenerationExtension)) generations.push_back(it->path());
  }
  if (error) {
    write_line("KORVANE_BACKUP_LEFTOVER_REMOVE_FAILED file=" + backups_dir.filename().native() +
               " error=" + error.message());
    return;
  }
  // In name order, so that the lines read the same on every start.
  std::sort(partial.begin(), partial.end());
  std::sort(generations.begin(), generations.end());
  for (const auto& path : partial) remove_leftover(path, "partial", false, write_line);
  for (const auto& path : generations) {
    const bool has_manifest = is_plain_file(generation_manifest_path(backups_dir, path.filename().native()));
    if (!has_manifest) {
      remove_leftover(path, "no-manifest", false, write_line);
    } else if (!opens_as_database(path)) {
      remove_leftover(path, "not-a-database", true, write_line);
    }
  }
}

}  // namespace korvane::backup_restore
