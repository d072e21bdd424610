#include "admin/operations/backup_restore/backup_context.hpp"

#include <cstdio>
#include <string>

#include "admin/operations/backup_restore/backup_files.hpp"

namespace korvane::backup_restore {

BackupContext build_backup_context(db::MainDatabase database,
                                   const std::filesystem::path& data_root,
                                   std::shared_ptr<OperationLogRecorder> recorder) {
  return BackupContext{std::move(recorder), std::move(database), data_root / kBackupsDirName,
                       data_root / kStateDirName};
}

void write_diagnostic_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void record_event(const BackupContext& context, std::string_view name,
                  std::vector<EventField> fields) {
  if (!context.recorder) return;
  if (!context.recorder->record_operation_event(name, std::move(fields))) {
    write_diagnostic_line(std::string("KORVANE_OPERATION_LOG_DEGRADED event=") + std::string(name));
  }
}

}  // namespace korvane::backup_restore
