#pragma once
// The one in-memory record of the console's FaceNap import that every import route shares: the
// folder of the last successful scan, the review kept for the confirmation, the files the last
// preview read and the preview counter, beside the job's state and the file list the status
// shows (the shared holder of the job). Nothing of it is stored: a new server starts empty and
// idle. The lock is held only to copy or replace members, never across a wait.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/operations/backup_restore/import_job_state.hpp"
#include "admin/operations/facenap_import/import_folder_access.hpp"
#include "admin/operations/request_documents/import_records.hpp"

namespace korvane::admin_facenap_import {

using backup_restore::ImportJobShared;
using backup_restore::ImportJobState;

// What a successful preview keeps for the confirmation. The fingerprint is kept in its written
// form: two fingerprints are the same exactly when their written forms are.
struct ImportReview {
  std::filesystem::path folder;
  std::vector<admin::ImportTarget> targets;         // in target order, each once
  std::optional<std::vector<std::string>> channels;  // the channel choice, none when not given
  std::string fingerprint;
  std::uint64_t preview_id = 0;
  friend bool operator==(const ImportReview&, const ImportReview&) = default;
};

// True while the job hashes, writes or restarts.
bool job_is_running(const ImportJobState& job);

// Folder texts compare component by component after lexical normalisation, links unresolved:
// repeated and trailing separators and "." components make no difference, letter case does.
bool same_import_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The request's folder text without Unicode white space at either end, as a path.
std::filesystem::path requested_folder(std::string_view text);

// A reply of the import routes: its status and body ({"error":"<id>"} for the plain errors).
struct ImportReply {
  int status = 200;
  std::string body;  // empty: no body
  friend bool operator==(const ImportReply&, const ImportReply&) = default;
};

class AdminImportState {
 public:
  AdminImportState() : job_(std::make_shared<ImportJobShared>()) {}

  // A copy of every member, for the routes that only read.
  struct Contents {
    std::optional<ImportReview> review;
    std::optional<ScannedFolder> scanned;
    FileSelection file_selection;
    std::uint64_t preview_counter = 0;
    ImportJobState job;
  };
  Contents contents() const;

  // The start of a scan: false while the job runs (nothing changes); otherwise the scanned
  // folder, the review and the file selection are gone.
  [[nodiscard]] bool begin_scan();
  // The end of a successful scan: false while the job runs (nothing changes); otherwise the
  // folder is the scanned one.
  [[nodiscard]] bool finish_scan(ScannedFolder scanned);

  // The end of a successful preview: none while the job runs (nothing changes); otherwise the
  // files and the review are stored and the review gets the next preview id, which is answered.
  [[nodiscard]] std::optional<std::uint64_t> store_preview(ImportReview review, FileSelection files);

  // The start of a preview: while the job runs nothing changes (409 import-running); otherwise
  // the review and the files held are gone, and the scanned folder is answered when the
  // request names it (422 no-folder without a scan, 409 folder-changed for another folder).
  [[nodiscard]] std::expected<ScannedFolder, ImportReply> begin_preview(const std::filesystem::path& folder);

  // The confirmation: the stored review taken out and the job marked as hashing (0 of 0) under
  // one lock, so that two confirmations cannot both start a job. 409 import-running while the
  // job runs; 409 preview-stale without a review, or with another preview id (that review is
  // dropped); 409 folder-changed for another folder (the review stays).
  [[nodiscard]] std::expected<ImportReview, ImportReply> take_review(const std::filesystem::path& folder,
                                                                     std::uint64_t preview_id);

  // The files the last preview read, for the job.
  FileSelection file_selection() const;

  // The end of a job: its final state, and no files held and no review.
  void finish_job(ImportJobState final_state);

  // The job's holder, which the status reads and the job moves on.
  ImportJobShared& job() const { return *job_; }

 private:
  // Under the lock: the file selection and the file list the status shows, together.
  void replace_file_selection(FileSelection files);

  mutable std::mutex mutex_;
  std::optional<ImportReview> review_;
  std::optional<ScannedFolder> scanned_;
  FileSelection file_selection_;
  std::uint64_t preview_counter_ = 0;
  std::shared_ptr<ImportJobShared> job_;
};

// The plain error replies of the import routes.
ImportReply import_unavailable_reply();  // 503 import-unavailable
ImportReply folder_changed_reply();      // 409 folder-changed
ImportReply invalid_request_reply();     // 400 invalid-request
ImportReply import_running_reply();      // 409 import-running
ImportReply preview_stale_reply();       // 409 preview-stale
// 422 with the import error's object.
ImportReply import_error_reply(const ImportErrorObject& error);

}  // namespace korvane::admin_facenap_import
