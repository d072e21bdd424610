#pragma once
// ShareError: the one error of the share subsystem, with its kebab-case ids and display texts;
// ShareStorageFailure, the kind of a storage failure found from a SQLite result code; and
// ShareStorageHealth, the cell that keeps a share database's first storage failure for the rest
// of the run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "storage/db/sqlite_error.hpp"

namespace korvane::shares {

enum class ShareStorageFailure : std::uint8_t {
  SqliteFull = 0,
  Io = 1,
  Transaction = 2,
  Commit = 3,
  WriterStopped = 4,
  Schema = 5,
  Integrity = 6,
};

// "SqliteFull", "Io", ...: the kind's name.
std::string_view share_storage_failure_name(ShareStorageFailure failure);
// "share-storage-sqlite-full", ...
std::string_view share_storage_failure_id(ShareStorageFailure failure);

enum class ShareErrorKind : std::uint8_t {
  SessionStale,
  WriterQueueClosed,
  FeatureUnavailable,
  WriterTaskFailed,
  StorageClosed,
  Storage,
  TempIo,
};

struct ShareError {
  ShareErrorKind kind = ShareErrorKind::Storage;
  // Storage and TempIo: the fixed name of the step that failed.
  std::string_view stage;
  // Storage: the kind of the failure.
  ShareStorageFailure failure = ShareStorageFailure::Transaction;
  // TempIo: the path and the operating-system error.
  std::filesystem::path path;
  std::error_code os_error;

  static ShareError of_kind(ShareErrorKind kind) { return ShareError{.kind = kind}; }
  static ShareError storage(std::string_view stage, ShareStorageFailure failure) {
    return ShareError{.kind = ShareErrorKind::Storage, .stage = stage, .failure = failure};
  }
  static ShareError temp_io(std::filesystem::path path, std::string_view stage, std::error_code error) {
    return ShareError{.kind = ShareErrorKind::TempIo, .stage = stage, .path = std::move(path), .os_error = error};
  }

  // The error id shown in diagnostic lines; for Storage it depends only on the failure kind.
  std::string_view error_id() const;
  std::string display() const;

  friend bool operator==(const ShareError&, const ShareError&) = default;
};

// The first storage failure of one share database. Empty while healthy; never emptied again.
class ShareStorageHealth {
 public:
  std::optional<ShareStorageFailure> failure() const;
  // Stores the kind unless one is stored already.
  void record(ShareStorageFailure failure);

 private:
  mutable std::shared_mutex mutex_;
  std::optional<ShareStorageFailure> failure_;
};

void record_share_storage_failure(ShareStorageHealth& health, ShareStorageFailure failure);

// The standard rule: FULL, the I/O and permission codes and the corruption codes decide the
// kind; any other code, and any failure that is not a SQLite result code, takes the default.
ShareStorageFailure classify_share_failure(const db::SqliteError& error, ShareStorageFailure default_kind);
// The rule of opening and configuring a connection: FULL and the corruption codes decide, the
// rest is Io.
ShareStorageFailure classify_share_open_failure(const db::SqliteError& error);

// False for a SQLite result code that speaks of the statement or of the moment rather than of
// the file (a statement too large or too deep, out of memory, interrupted, busy, a constraint):
// such a failure fails its own request and leaves the health cell alone. True for the codes of
// damaged storage (FULL, IOERR, CORRUPT, NOTADB, PERM, READONLY, CANTOPEN) and for every failure
// that is not a SQLite result code (a stored value of the wrong type or size).
bool shows_damaged_share_storage(const db::SqliteError& error);

// Classifies by the standard rule, records the kind when the failure shows damaged storage and
// returns Storage with the stage. The SQLite error itself is dropped.
ShareError share_storage_error(const db::SqliteError& error, ShareStorageHealth& health,
                               ShareStorageFailure default_kind, std::string_view stage);
// The same with the open rule.
ShareError share_open_error(const db::SqliteError& error, ShareStorageHealth& health, std::string_view stage);
// A consistency failure found in a stored value (a negative count, a blob of the wrong length):
// recorded, returned as Storage with the stage.
ShareError share_value_error(ShareStorageHealth& health, ShareStorageFailure kind, std::string_view stage);

}  // namespace korvane::shares
