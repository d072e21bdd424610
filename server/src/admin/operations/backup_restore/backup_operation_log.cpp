#include "admin/operations/backup_restore/backup_operation_log.hpp"

#include <algorithm>

#include "state/observability/operation_log/operation_events.hpp"

namespace korvane::backup_restore {
namespace {

const EventField* field_of(const std::vector<EventField>& fields, std::string_view key) {
  auto found = std::find_if(fields.begin(), fields.end(), [&](const EventField& f) { return f.key == key; });
  return found == fields.end() ? nullptr : &*found;
}

class BackupOperationLog final : public OperationLogRecorder {
 public:
  explicit BackupOperationLog(operation_log::OperationLog log) : log_(std::move(log)) {}

  bool record_operation_event(std::string_view name, std::vector<EventField> fields) override {
    std::optional<operation_log::OperationEventKind> event;
    if (name == kBackupEventName) {
      const EventField* outcome = field_of(fields, "outcome");
      auto code = operation_log::BackupOutcome::Failed;
      if (outcome && outcome->text == "created") code = operation_log::BackupOutcome::Created;
      if (outcome && outcome->text == "unchanged") code = operation_log::BackupOutcome::Unchanged;
      event = operation_log::DatabaseBackup{code};
    } else if (name == kCheckpointIncompleteEventName) {
      const EventField* log_frames = field_of(fields, "logFrames");
      const EventField* checkpointed = field_of(fields, "checkpointedFrames");
      event = operation_log::DatabaseCheckpointIncomplete{log_frames ? log_frames->integer : 0,
                                                          checkpointed ? checkpointed->integer : 0};
    } else if (name == kCheckpointFailedEventName) {
      const EventField* error = field_of(fields, "error");
      event = operation_log::DatabaseCheckpointFailed{error ? error->text : std::string()};
    }
    if (!event) return false;
    return operation_log::record_operation_event(*log_, std::move(*event)) == operation_log::kRecorded;
  }

  void record_audit_action(std::string_view actor, std::string_view action, std::string_view target) override {
    operation_log::record_named_audit_action(*log_, actor, action, target, operation_log::AuditOutcomeCode::Success);
  }

 private:
  operation_log::OperationLog log_;
};

}  // namespace

std::shared_ptr<OperationLogRecorder> backup_operation_log(operation_log::OperationLog log) {
  if (!log) return nullptr;
  return std::make_shared<BackupOperationLog>(std::move(log));
}

}  // namespace korvane::backup_restore
