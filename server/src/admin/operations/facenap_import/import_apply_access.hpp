#pragma once
// What the apply job of the console import needs of the import's writers, as an interface the
// composition root fills (the route tests with a fake): the reviewed import checked again
// against the database, its passwords hashed, and then written at once or staged for the next
// start. Its errors arrive already written as the import's error objects.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "admin/operations/facenap_import/import_folder_access.hpp"

namespace korvane::rt {
class BlockingPool;
}  // namespace korvane::rt

namespace korvane::admin_facenap_import {

// The files the preview read, what it chose, the fingerprint the administrator confirmed (its
// written form) and who confirmed it.
struct ReviewedImportRequest {
  FileSelection files;
  ReviewChoice choice;
  std::string fingerprint;
  std::string actor;
};

// How the work reports itself while it runs, where it may spread its hashing, and whether it is
// to stop before it writes (the server is shutting down; empty: never).
struct ImportJobReport {
  std::function<void(std::uint64_t done, std::uint64_t total)> hashing;
  std::function<void()> writing;
  rt::BlockingPool* pool = nullptr;
  std::function<bool()> stopping;
};

// Written at once: the pre-import backup and the audit event's details (compact JSON).
struct ReviewApplied {
  std::string backup_file;
  std::string details;
};
// Staged for the next start: the server must restart.
struct ReviewStaged {
  friend bool operator==(const ReviewStaged&, const ReviewStaged&) = default;
};
// What the import would overwrite changed since the review; nothing was written.
struct ReviewChanged {
  friend bool operator==(const ReviewChanged&, const ReviewChanged&) = default;
};
// Stopped before writing, the server shutting down; nothing was written.
struct ReviewStopped {
  friend bool operator==(const ReviewStopped&, const ReviewStopped&) = default;
};
using ReviewedImportOutcome =
    std::variant<ReviewApplied, ReviewStaged, ReviewChanged, ReviewStopped, ImportErrorObject>;

class ImportApplyAccess {
 public:
  virtual ~ImportApplyAccess() = default;
  // Blocking: called on the blocking pool, once per job.
  [[nodiscard]] virtual ReviewedImportOutcome run_reviewed_import(const ReviewedImportRequest& request,
                                                                  const ImportJobReport& report) const = 0;
};

}  // namespace korvane::admin_facenap_import
