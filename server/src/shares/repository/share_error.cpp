#include "shares/repository/share_error.hpp"

#include <mutex>

#include <fmt/format.h>
#include <sqlite3.h>

namespace korvane::shares {

std::string_view share_storage_failure_name(ShareStorageFailure failure) {
  switch (failure) {
    case ShareStorageFailure::SqliteFull: return "SqliteFull";
    case ShareStorageFailure::Io: return "Io";
    case ShareStorageFailure::Transaction: return "Transaction";
    case ShareStorageFailure::Commit: return "Commit";
    case ShareStorageFailure::WriterStopped: return "WriterStopped";
    case ShareStorageFailure::Schema: return "Schema";
    case ShareStorageFailure::Integrity: return "Integrity";
  }
  return "Transaction";
}

std::string_view share_storage_failure_id(ShareStorageFailure failure) {
  switch (failure) {
    case ShareStorageFailure::SqliteFull: return "share-storage-sqlite-full";
    case ShareStorageFailure::Io: return "share-storage-io";
    case ShareStorageFailure::Transaction: return "share-storage-transaction";
    case ShareStorageFailure::Commit: return "share-storage-commit";
    case ShareStorageFailure::WriterStopped: return "share-storage-writer-stopped";
    case ShareStorageFailure::Schema: return "share-storage-schema";
    case ShareStorageFailure::Integrity: return "share-storage-integrity";
  }
  return "share-storage-transaction";
}

std::string_view ShareError::error_id() const {
  switch (kind) {
    case ShareErrorKind::SessionStale: return "share-session-stale";
    case ShareErrorKind::WriterQueueClosed: return "share-writer-queue-closed";
    case ShareErrorKind::FeatureUnavailable: return "share-feature-unavailable";
    case ShareErrorKind::WriterTaskFailed: return "share-writer-task-failed";
    case ShareErrorKind::StorageClosed: return "share-storage-closed";
    case ShareErrorKind::Storage: return share_storage_failure_id(failure);
    case ShareErrorKind::TempIo: return "share-temp-io";
  }
  return "share-storage-transaction";
}

std::string ShareError::display() const {
  switch (kind) {
    case ShareErrorKind::SessionStale: return "the share command session generation is stale or revoked";
    case ShareErrorKind::WriterQueueClosed: return "the bounded share writer queue is closed";
    case ShareErrorKind::FeatureUnavailable: return "the share feature has no remaining session cleanup capacity";
    case ShareErrorKind::WriterTaskFailed: return "the share writer task terminated unexpectedly";
    case ShareErrorKind::StorageClosed: return "the share storage is closed for shutdown";
    case ShareErrorKind::Storage:
      return fmt::format("share storage failed during {} ({})", stage, share_storage_failure_name(failure));
    case ShareErrorKind::TempIo: return fmt::format("share temporary storage I/O failed during {}", stage);
  }
  return {};
}

std::optional<ShareStorageFailure> ShareStorageHealth::failure() const {
  std::shared_lock lock(mutex_);
  return failure_;
}

void ShareStorageHealth::record(ShareStorageFailure failure) {
  std::unique_lock lock(mutex_);
  if (!failure_) failure_ = failure;
}

void record_share_storage_failure(ShareStorageHealth& health, ShareStorageFailure failure) { health.record(failure); }

namespace {

std::optional<ShareStorageFailure> share_failure_by_code(const db::SqliteError& error) {
  if (error.kind != db::SqliteErrorKind::SqliteFailure) return std::nullopt;
  switch (error.primary_code) {
    case SQLITE_FULL: return ShareStorageFailure::SqliteFull;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN: return ShareStorageFailure::Io;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ShareStorageFailure::Integrity;
    default: return std::nullopt;
  }
}

}  // namespace

ShareStorageFailure classify_share_failure(const db::SqliteError& error, ShareStorageFailure default_kind) {
  return share_failure_by_code(error).value_or(default_kind);
}

ShareStorageFailure classify_share_open_failure(const db::SqliteError& error) {
  auto by_code = share_failure_by_code(error);
  if (by_code == ShareStorageFailure::SqliteFull || by_code == ShareStorageFailure::Integrity) return *by_code;
  return ShareStorageFailure::Io;
}

bool shows_damaged_share_storage(const db::SqliteError& error) {
  if (error.kind != db::SqliteErrorKind::SqliteFailure) return true;
  return share_failure_by_code(error).has_value();
}

ShareError share_storage_error(const db::SqliteError& error, ShareStorageHealth& health,
                               ShareStorageFailure default_kind, std::string_view stage) {
  auto kind = classify_share_failure(error, default_kind);
  if (shows_damaged_share_storage(error)) record_share_storage_failure(health, kind);
  return ShareError::storage(stage, kind);
}

ShareError share_open_error(const db::SqliteError& error, ShareStorageHealth& health, std::string_view stage) {
  auto kind = classify_share_open_failure(error);
  if (shows_damaged_share_storage(error)) record_share_storage_failure(health, kind);
  return ShareError::storage(stage, kind);
}

ShareError share_value_error(ShareStorageHealth& health, ShareStorageFailure kind, std::string_view stage) {
  record_share_storage_failure(health, kind);
  return ShareError::storage(stage, kind);
}

}  // namespace korvane::shares
