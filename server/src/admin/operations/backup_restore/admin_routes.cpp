#include "admin/operations/backup_restore/admin_routes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/operations/backup_restore/staged_restore.hpp"
#include "ascii_case.hpp"
#include "utf8.hpp"
#include "base/json/request_body.hpp"
#include "base/json/writer.hpp"
#include "rt/sync/async_mutex.hpp"

namespace korvane::backup_restore {

namespace {

namespace fs = std::filesystem;

constexpr std::array kRestoreRequestFields = {
    json::field<&RestoreGenerationRequest::file_name>("fileName"),
};
constexpr json::RecordSpec kRestoreRequestSpec{"RestoreGenerationRequest", json::UnknownKeys::refuse,
                                               kRestoreRequestFields};

constexpr std::size_t kSqliteHeaderBytes = 100;
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};

AdminReply json_reply(int status, std::string body) {
  return AdminReply{status, "application/json", std::move(body)};
}
AdminReply error_reply(int status, std::string_view id) {
  return json_reply(status, admin_http::write_error_body(id));
}
AdminReply unavailable() { return error_reply(503, kErrorUnavailable); }
AdminReply invalid_upload() { return error_reply(400, kErrorInvalidUpload); }
AdminReply unauthorized() { return AdminReply{401, "", ""}; }


// Staging's reply: InvalidInput is the administrator's file or name, the rest is ours.
AdminReply staging_reply(const std::expected<bool, BackupError>& staged) {
  if (staged) return json_reply(200, write_restore_reply(*staged));
  if (staged.error().kind == BackupErrorKind::InvalidInput) {
    return error_reply(400, kErrorInvalidDatabase);
  }
  return unavailable();
}

std::uint32_t big_endian(const std::array<std::uint8_t, kSqliteHeaderBytes>& bytes,
                         std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[offset + i];
  return value;
}

bool sqlite_header_fits(const std::array<std::uint8_t, kSqliteHeaderBytes>& header,
                        std::uint64_t declared) {
  if (std::memcmp(header.data(), kSqliteMagic.data(), kSqliteMagic.size()) != 0) return false;
  const std::uint32_t raw_page_size = big_endian(header, 16, 2);
  const std::uint64_t page_size = raw_page_size == 1 ? 65536 : raw_page_size;
  const bool power_of_two = page_size >= 512 && page_size <= 65536 &&
                            (page_size & (page_size - 1)) == 0;
  if (!power_of_two) return false;
  const std::uint64_t page_count = big_endian(header, 28, 4);
  return page_count != 0 && page_size * page_count == declared;
}

// The upload file. Its family is removed by `discard`, on the blocking pool, when the request
// ends; dropped without that (the request's task ended early) it is only closed.
class UploadFile {
 public:
  explicit UploadFile(fs::path path) : path_(std::move(path)) {}
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;
  ~UploadFile() { close(); }

  bool open() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
  }
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool sync_and_close() {
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return synced && closed;
  }
  void discard() {
    close();
    discard_database_family(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  fs::path path_;
  int fd_ = -1;
};

// The running total and the SQLite header of an upload, checked piece by piece as it arrives.
class UploadCheck {
 public:
  explicit UploadCheck(std::uint64_t declared) : declared_(declared) {}

  // False as soon as the body is longer than declared or its header is wrong.
  bool take(std::string_view chunk) {
    total_ += chunk.size();
    if (total_ > declared_) return false;
    if (header_filled_ < kSqliteHeaderBytes) {
      const std::size_t take = std::min(kSqliteHeaderBytes - header_filled_, chunk.size());
      std::memcpy(header_.data() + header_filled_, chunk.data(), take);
      header_filled_ += take;
      if (header_filled_ == kSqliteHeaderBytes) {
        if (!sqlite_header_fits(header_, declared_)) return false;
        header_checked_ = true;
      }
    }
    return true;
  }
  bool complete() const { return total_ == declared_ && header_checked_; }

 private:
  std::uint64_t declared_;
  std::uint64_t total_ = 0;
  std::array<std::uint8_t, kSqliteHeaderBytes> header_{};
  std::size_t header_filled_ = 0;
  bool header_checked_ = false;
};

enum class UploadOutcome { Written, Invalid, Unavailable };

// Pieces gathered into one blocking write: large enough that a job per batch costs little, small
// enough that an upload holds little of itself in memory.
constexpr std::size_t kUploadBatchBytes = 1024 * 1024;

rt::Awaitable<bool> run_upload_job(std::function<bool()> job) {
  auto done = co_await admin_http::run_store_job(std::move(job));
  co_return done && *done;
}

// Streams the body into the opened file, then flushes and closes it.
rt::Awaitable<UploadOutcome> stream_upload(UploadBody& body, std::shared_ptr<UploadFile> file,
                                           std::uint64_t declared) {
  UploadCheck check(declared);
  std::string batch;
  for (;;) {
    auto frame = co_await body.next();
    if (!frame) co_return UploadOutcome::Invalid;
    if (!frame->has_value()) break;
    if (!(*frame)->is_data) continue;
    if (!check.take((*frame)->bytes)) co_return UploadOutcome::Invalid;
    batch += (*frame)->bytes;
    if (batch.size() >= kUploadBatchBytes) {
      std::function<bool()> write = [file, bytes = std::move(batch)] { return file->write(bytes); };
      batch = std::string();
      const bool written = co_await run_upload_job(std::move(write));
      if (!written) co_return UploadOutcome::Unavailable;
    }
  }
  if (!check.complete()) co_return UploadOutcome::Invalid;
  std::function<bool()> finish = [file, bytes = std::move(batch)] {
    return file->write(bytes) && file->sync_and_close();
  };
  const bool finished = co_await run_upload_job(std::move(finish));
  co_return finished ? UploadOutcome::Written : UploadOutcome::Unavailable;
}

rt::Awaitable<void> discard_upload(std::shared_ptr<UploadFile> file) {
  std::function<bool()> discard = [file] {
    file->discard();
    return true;
  };
  (void)co_await run_upload_job(std::move(discard));
}

// One upload at a time: they share the upload file.
rt::AsyncMutex<bool>& upload_turns() {
  static rt::AsyncMutex<bool> turns(false);
  return turns;
}

}  // namespace

const json::RecordSpec& record_spec(const RestoreGenerationRequest*) { return kRestoreRequestSpec; }

std::optional<std::string_view> RequestHeaders::find(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (encoding::equal_ignoring_ascii_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_bare_generation_name(std::string_view name) {
  return encoding::is_valid_utf8(name) && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
         name.size() >= 7 && name.ends_with(".sqlite");
}

std::string write_restore_reply(bool audit_warning) {
  json::Writer writer;
  writer.begin_object();
  writer.key("restartRequired");
  writer.boolean(true);
  writer.key("auditWarning");
  writer.boolean(audit_warning);
  writer.end_object();
  return writer.finish().value_or(std::string());
}

std::string write_backup_settings_view(const BackupSettingsView& view) {
  json::Writer writer;
  writer.begin_object();
  writer.key("revision");
  writer.unsigned_int(view.revision);
  writer.key("retentionDays");
  writer.unsigned_int(view.retention_days);
  writer.key("generations");
  writer.begin_array();
  for (const auto& row : view.generations) {
    writer.begin_object();
    writer.key("fileName");
    writer.string(row.file_name);
    writer.key("createdAt");
    writer.string(row.created_at);
    writer.key("sizeBytes");
    writer.unsigned_int(row.size_bytes);
    writer.key("sha256");
    writer.string(row.sha256);
    writer.key("schemaVersion");
    writer.signed_int(row.schema_version);
    writer.key("registeredUsers");
    if (row.registered_users) {
      writer.unsigned_int(*row.registered_users);
    } else {
      writer.null();
    }
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
  return writer.finish().value_or(std::string());
}

std::expected<BackupSettingsView, BackupError> run_manual_backup(const BackupContext& context,
                                                                 std::string_view actor) {
  if (auto created = create_generation(context, kLabelManual); !created) {
    return std::unexpected(created.error());
  }
  if (auto audited =
          record_backup_audit(context.database, actor, kActionBackupManual, kAuditOutcomeSuccess);
      !audited) {
    return std::unexpected(audited.error());
  }
  if (context.recorder) {
    context.recorder->record_audit_action(actor, kActionBackupManual, kAuditTarget);
  }
  return read_backup_settings_view(context);
}

AdminReply handle_backup_settings(const BackupContext& context) {
  auto view = read_backup_settings_view(context);
  if (!view) return unavailable();
  return json_reply(200, write_backup_settings_view(*view));
}

AdminReply handle_backup_run(const BackupContext& context, const AuthenticatedAdmin* admin) {
  if (admin == nullptr) return unauthorized();
  auto view = run_manual_backup(context, admin->actor());
  if (!view) return unavailable();
  return json_reply(200, write_backup_settings_view(*view));
}

AdminReply handle_restore_generation(const BackupContext& context, const AuthenticatedAdmin* admin,
                                     std::string_view content_type, std::string_view body) {
  if (admin == nullptr) return unauthorized();
  auto request = json::read_request_body<RestoreGenerationRequest>(content_type, body);
  if (!request) {
    return AdminReply{request.error().status, std::string(json::kRefusalContentType),
                      request.error().text};
  }
  if (!is_bare_generation_name(request->file_name)) {
    return error_reply(400, kErrorInvalidGeneration);
  }
  const auto lock = acquire_staging_lock();
  auto found = find_generation(context.backups_dir, request->file_name);
  if (!found) return staging_reply(std::unexpected(found.error()));
  return staging_reply(stage_restore(context, *found, admin->actor(), lock));
}

rt::Awaitable<AdminReply> receive_restore_upload(std::shared_ptr<const BackupContext> context,
                                                 std::optional<AuthenticatedAdmin> admin,
                                                 RequestHeaders headers, UploadBody& body) {
  if (!admin) co_return unauthorized();
  const auto length_text = headers.find("content-length");
  if (!length_text) co_return invalid_upload();
  const auto declared = parse_content_length(*length_text);
  if (!declared || *declared < kMinimumUploadBytes) co_return invalid_upload();

  const auto turn = co_await upload_turns().lock();
  auto file = std::make_shared<UploadFile>(context->state_dir / kUploadName);
  std::function<bool()> open = [context, file] {
    std::error_code error;
    fs::create_directories(context->state_dir, error);
    return !error && file->open();
  };
  const bool opened = co_await run_upload_job(std::move(open));
  UploadOutcome outcome = UploadOutcome::Unavailable;
  if (opened) outcome = co_await stream_upload(body, file, *declared);
  if (outcome != UploadOutcome::Written) {
    co_await discard_upload(file);
    co_return outcome == UploadOutcome::Invalid ? invalid_upload() : unavailable();
  }
  // The staging takes the lock that every staging holds, on the blocking pool like the rest.
  auto stage = [context, file, actor = admin->actor()] {
    const auto lock = acquire_staging_lock();
    auto reply = staging_reply(stage_restore(*context, file->path(), actor, lock));
    file->discard();
    return reply;
  };
  auto staged = co_await admin_http::run_store_job(std::move(stage));
  if (!staged) {
    co_await discard_upload(file);
    co_return unavailable();
  }
  co_return std::move(*staged);
}

AdminReply blocking_job_failed_reply() { return unavailable(); }

}  // namespace korvane::backup_restore
