#include "admin/operations/facenap_import/admin_import_state.hpp"

#include <utility>
#include <variant>

#include "admin/listener/http/error_body.hpp"
#include "unicode_fold.hpp"

namespace korvane::admin_facenap_import {
namespace {

// "/srv/facenap/" and "/srv/./facenap" as "/srv/facenap": normalised, and without the empty
// last component a trailing separator leaves.
std::filesystem::path comparable(const std::filesystem::path& folder) {
  auto normal = folder.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

bool job_is_running(const ImportJobState& job) {
  return std::holds_alternative<backup_restore::import_state::Hashing>(job) ||
         std::holds_alternative<backup_restore::import_state::Writing>(job) ||
         std::holds_alternative<backup_restore::import_state::Restarting>(job);
}

bool same_import_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  // path equality compares element by element, bytes as they are.
  return comparable(a) == comparable(b);
}

std::filesystem::path requested_folder(std::string_view text) {
  return std::filesystem::path(std::string(encoding::trim_unicode_space(text)));
}

AdminImportState::Contents AdminImportState::contents() const {
  std::lock_guard lock(mutex_);
  return Contents{review_, scanned_, file_selection_, preview_counter_, job_->snapshot().job};
}

bool AdminImportState::begin_scan() {
  std::lock_guard lock(mutex_);
  if (job_is_running(job_->snapshot().job)) return false;
  scanned_.reset();
  review_.reset();
  replace_file_selection({});
  return true;
}

bool AdminImportState::finish_scan(ScannedFolder scanned) {
  std::lock_guard lock(mutex_);
  if (job_is_running(job_->snapshot().job)) return false;
  scanned_ = std::move(scanned);
  return true;
}

std::optional<std::uint64_t> AdminImportState::store_preview(ImportReview review, FileSelection files) {
  std::lock_guard lock(mutex_);
  if (job_is_running(job_->snapshot().job)) return std::nullopt;
  replace_file_selection(std::move(files));
  review.preview_id = ++preview_counter_;
  review_ = std::move(review);
  return review_->preview_id;
}

std::expected<ScannedFolder, ImportReply> AdminImportState::begin_preview(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  if (job_is_running(job_->snapshot().job)) return std::unexpected(import_running_reply());
  // From here on the earlier review is gone, whatever this preview gives.
  review_.reset();
  replace_file_selection({});
  if (!scanned_) return std::unexpected(import_error_reply(ImportErrorObject{admin_http::write_error_body("no-folder")}));
  if (!same_import_folder(folder, scanned_->folder)) return std::unexpected(folder_changed_reply());
  return *scanned_;
}

std::expected<ImportReview, ImportReply> AdminImportState::take_review(const std::filesystem::path& folder,
                                                                       std::uint64_t preview_id) {
  std::lock_guard lock(mutex_);
  if (job_is_running(job_->snapshot().job)) return std::unexpected(import_running_reply());
  if (!review_) return std::unexpected(preview_stale_reply());
  if (!same_import_folder(folder, review_->folder)) return std::unexpected(folder_changed_reply());
  ImportReview taken = std::move(*review_);
  review_.reset();
  if (taken.preview_id != preview_id) return std::unexpected(preview_stale_reply());
  job_->start_job();
  return taken;
}

FileSelection AdminImportState::file_selection() const {
  std::lock_guard lock(mutex_);
  return file_selection_;
}

void AdminImportState::finish_job(ImportJobState final_state) {
  std::lock_guard lock(mutex_);
  review_.reset();
  replace_file_selection({});
  job_->set_state(std::move(final_state));
}

void AdminImportState::replace_file_selection(FileSelection files) {
  std::vector<backup_restore::ImportSourceFile> listed;
  listed.reserve(files.size());
  for (const auto& [name, content] : files) listed.push_back({name, content.size()});
  file_selection_ = std::move(files);
  job_->set_files(std::move(listed));
}

namespace {
ImportReply error_reply(int status, std::string_view id) { return ImportReply{status, admin_http::write_error_body(id)}; }
}  // namespace

ImportReply import_unavailable_reply() { return error_reply(503, "import-unavailable"); }
ImportReply folder_changed_reply() { return error_reply(409, "folder-changed"); }
ImportReply invalid_request_reply() { return error_reply(400, "invalid-request"); }
ImportReply import_running_reply() { return error_reply(409, "import-running"); }
ImportReply preview_stale_reply() { return error_reply(409, "preview-stale"); }
ImportReply import_error_reply(const ImportErrorObject& error) { return ImportReply{422, error.json}; }

}  // namespace korvane::admin_facenap_import
