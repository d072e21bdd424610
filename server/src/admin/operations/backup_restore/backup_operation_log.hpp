#pragma once
// The operation log behind the backup code's recorder: backups and checkpoints as their system
// events, and the backup and restore actions as audit actions. Any thread may call it.

#include <memory>

#include "admin/operations/backup_restore/backup_context.hpp"
#include "state/observability/operation_log/operation_log.hpp"

namespace korvane::backup_restore {

// None without a log.
std::shared_ptr<OperationLogRecorder> backup_operation_log(operation_log::OperationLog log);

}  // namespace korvane::backup_restore
