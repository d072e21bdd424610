#pragma once
// BackupContext: what every backup and restore operation receives (the main database handle,
// the backups and state folders, the operation log when it is open), and the small part of the
// operation log those operations write to. Built by the serve start-up and the admin routes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/db/main_database.hpp"

namespace korvane::backup_restore {

inline constexpr std::string_view kBackupEventName = "system.database_backup";
inline constexpr std::string_view kCheckpointIncompleteEventName =
    "system.database_checkpoint_incomplete";
inline constexpr std::string_view kCheckpointFailedEventName = "system.database_checkpoint_failed";

inline constexpr std::string_view kAuditTarget = "main.sqlite";
inline constexpr std::string_view kAuditOutcomeSuccess = "success";
inline constexpr std::string_view kActionBackupManual = "database.backup.manual";
inline constexpr std::string_view kActionRestoreStage = "database.restore.stage";
inline constexpr std::string_view kActionRestoreApplied = "database.restore.applied";

// One field of an operation event: a text or an integer.
struct EventField {
  std::string key;
  std::string text;
  std::int64_t integer = 0;
  bool is_integer = false;

  static EventField of_text(std::string key, std::string text) {
    return {std::move(key), std::move(text), 0, false};
  }
  static EventField of_integer(std::string key, std::int64_t value) {
    return {std::move(key), {}, value, true};
  }
  friend bool operator==(const EventField&, const EventField&) = default;
};

// The operation log as the backup code sees it. The operation-log service implements it; any
// thread may call it.
class OperationLogRecorder {
 public:
  virtual ~OperationLogRecorder() = default;
  // Stamps and stores the event; false when it could not be stored.
  virtual bool record_operation_event(std::string_view name, std::vector<EventField> fields) = 0;
  // Records an administrator's action; reports its own failures.
  virtual void record_audit_action(std::string_view actor, std::string_view action,
                                   std::string_view target) = 0;
};

struct BackupContext {
  std::shared_ptr<OperationLogRecorder> recorder;  // null while the operation log is closed
  db::MainDatabase database;
  std::filesystem::path backups_dir;
  std::filesystem::path state_dir;
};

// Joins the paths only; touches no file.
BackupContext build_backup_context(db::MainDatabase database,
                                   const std::filesystem::path& data_root,
                                   std::shared_ptr<OperationLogRecorder> recorder);

// Writes one diagnostic line (the text and a newline) to standard error.
void write_diagnostic_line(std::string_view line);

// Records an event when the context has a recorder; a failure is reported as the
// "KORVANE_OPERATION_LOG_DEGRADED event=<name>" line.
void record_event(const BackupContext& context, std::string_view name,
                  std::vector<EventField> fields);

}  // namespace korvane::backup_restore
