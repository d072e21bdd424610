#include "admin/operations/backup_restore/backup_error.hpp"

namespace korvane::backup_restore {

std::string_view message(BackupErrorKind kind) {
  switch (kind) {
    case BackupErrorKind::Io:
      return "backup io failed";
    case BackupErrorKind::Sqlite:
      return "backup sqlite failed";
    case BackupErrorKind::Persistence:
      return "backup persistence failed";
    case BackupErrorKind::Manifest:
      return "backup manifest failed";
    case BackupErrorKind::InvalidInput:
      return "backup input is invalid";
    case BackupErrorKind::CheckpointBlocked:
      return "backup checkpoint was blocked by an open connection";
  }
  return "backup io failed";
}

std::string_view BackupError::message() const { return backup_restore::message(kind); }

}  // namespace korvane::backup_restore
