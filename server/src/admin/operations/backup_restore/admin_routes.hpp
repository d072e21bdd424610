#pragma once
// The backup and restore routes of the admin API as handler functions: the settings view, a
// manual backup, restoring a listed generation and restoring an uploaded file. Each handler but
// the upload's is plain blocking code that the admin router runs on the blocking pool after
// authenticating the request; the upload's runs on the request's task and hands its file work
// to the blocking pool. Each answers a status and a JSON body.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "admin/operations/backup_restore/backup_context.hpp"
#include "admin/operations/backup_restore/catalogue.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "base/json/record.hpp"
#include "rt/awaitable.hpp"

namespace korvane::backup_restore {

inline constexpr std::string_view kRouteBackupSettings = "/api/v1/admin/settings/backup";
inline constexpr std::string_view kRouteBackupRun = "/api/v1/admin/backup/run";
inline constexpr std::string_view kRouteRestoreGeneration = "/api/v1/admin/restore/generation";
inline constexpr std::string_view kRouteRestoreFile = admin_http::kStreamedBodyPath;

inline constexpr std::string_view kErrorUnavailable = "backup_restore_unavailable";
inline constexpr std::string_view kErrorInvalidGeneration = "invalid_restore_generation";
inline constexpr std::string_view kErrorInvalidDatabase = "invalid_restore_database";
inline constexpr std::string_view kErrorInvalidUpload = "invalid_restore_upload";
using admin_http::kLoopbackActor;

inline constexpr std::uint64_t kMinimumUploadBytes = 100;

using admin_http::AuthenticatedAdmin;

struct AdminReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;  // empty for 401
  friend bool operator==(const AdminReply&, const AdminReply&) = default;
};

struct RestoreGenerationRequest {
  std::string file_name;
};
const json::RecordSpec& record_spec(const RestoreGenerationRequest*);

// Header fields of a request; names compare without regard to ASCII case.
struct RequestHeaders {
  std::vector<std::pair<std::string, std::string>> fields;
  std::optional<std::string_view> find(std::string_view name) const;
};

// One frame of a streamed request body: data, or trailers (carry nothing here).
struct BodyFrame {
  bool is_data = true;
  std::string bytes;
};
enum class BodyReadError { Broken };

// The request body, pulled frame by frame on the request's task; nothing (an empty optional)
// at its end.
class UploadBody {
 public:
  virtual ~UploadBody() = default;
  [[nodiscard]] virtual rt::Awaitable<std::expected<std::optional<BodyFrame>, BodyReadError>> next() = 0;
};

// GET settings/backup.
AdminReply handle_backup_settings(const BackupContext& context);
// POST backup/run.
AdminReply handle_backup_run(const BackupContext& context, const AuthenticatedAdmin* admin);
// POST restore/generation with the request's Content-Type and body.
AdminReply handle_restore_generation(const BackupContext& context, const AuthenticatedAdmin* admin,
                                     std::string_view content_type, std::string_view body);
// PUT restore/file: the body is the raw database file, refused on its headers before anything
// is read or written, then streamed to the upload file and staged. The checks run on the
// request's task; opening, writing (a batch of pieces per job), flushing and staging run on the
// blocking pool. One upload runs at a time; a second waits for its turn.
rt::Awaitable<AdminReply> receive_restore_upload(std::shared_ptr<const BackupContext> context,
                                                 std::optional<AuthenticatedAdmin> admin,
                                                 RequestHeaders headers, UploadBody& body);
// What the router answers when the blocking job of a handler itself failed.
AdminReply blocking_job_failed_reply();

// A "manual" generation, its audit row and operation-log entry, then the settings view.
[[nodiscard]] std::expected<BackupSettingsView, BackupError> run_manual_backup(
    const BackupContext& context, std::string_view actor);

// JSON forms of the replies.
std::string write_backup_settings_view(const BackupSettingsView& view);
std::string write_restore_reply(bool audit_warning);

// A Content-Length value: optional '+', then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view text);
// A bare generation file name: valid UTF-8, one path component, at least 7 bytes, ending in
// ".sqlite".
bool is_bare_generation_name(std::string_view name);

}  // namespace korvane::backup_restore
