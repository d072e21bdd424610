#pragma once
// BackupError: the one error of every backup and restore operation. Its text is fixed per
// variant and shows nothing of the cause; the cause is kept for tests and debugging only.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "storage/db/sqlite_error.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::backup_restore {

enum class BackupErrorKind : std::uint8_t {
  Io,
  Sqlite,
  Persistence,
  Manifest,
  InvalidInput,
  CheckpointBlocked,
};

struct BackupError {
  BackupErrorKind kind = BackupErrorKind::Io;
  std::string cause;  // never shown to an administrator or written to a diagnostic line

  static BackupError io(const std::error_code& error) {
    return {BackupErrorKind::Io, error.message()};
  }
  static BackupError sqlite(const db::SqliteError& error) {
    return {BackupErrorKind::Sqlite, error.to_string()};
  }
  static BackupError persistence(const db::StoreError& error) {
    return {BackupErrorKind::Persistence, error.debug_string()};
  }
  static BackupError manifest(std::string cause) {
    return {BackupErrorKind::Manifest, std::move(cause)};
  }
  static BackupError invalid_input() { return {BackupErrorKind::InvalidInput, {}}; }
  static BackupError checkpoint_blocked() { return {BackupErrorKind::CheckpointBlocked, {}}; }

  // The fixed text of the variant.
  std::string_view message() const;
};

std::string_view message(BackupErrorKind kind);

}  // namespace korvane::backup_restore
