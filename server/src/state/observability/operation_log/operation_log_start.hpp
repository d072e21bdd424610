#pragma once
// Bringing the operation log up at start-up: the log directory, the JSON-lines file writer (its
// file open before this returns), the run's id prefix, the per-run store, the live broadcast and
// the audit writer. Synchronous and blocking (two readiness waits): run it on the blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "rt/runtime/memory_release.hpp"
#include "state/observability/operation_log/operation_log.hpp"
#include "state/observability/operation_log/unregistered_login.hpp"
#include "storage/audit/audit_log_writer.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::operation_log {

inline constexpr std::uint64_t kEffectiveCapacityCap = 10000;

struct OperationLogStartError {
  enum class Kind : std::uint8_t {
    AuditThreadStart, AuditStorage, AuditStoppedBeforeReadiness, DirectoryUnavailable, WriterThreadStart,
    WriterStoppedBeforeReadiness, FileUnavailable,
  };
  Kind kind = Kind::FileUnavailable;
  std::error_code error;
};

// "managed operation log directory is unavailable: ..." and the other start texts.
std::string describe_operation_log_start_error(const OperationLogStartError& error);

// What the service keeps of a running operation log: the log itself, the audit writer and the
// log directory whose files hold the earlier runs.
class OperationStoreHandle {
 public:
  OperationStoreHandle(audit::AuditWriter writer, AuditWriterHandle audit, std::filesystem::path log_directory = {},
                       rt::MemoryReleaseStep memory_release = {})
      : log_directory_(std::move(log_directory)),
        writer_(std::move(writer)),
        audit_(std::move(audit)),
        memory_release_(std::move(memory_release)) {}

  const OperationLog& log() const { return audit_.log; }
  const AuditWriterHandle& audit() const { return audit_; }
  const std::filesystem::path& log_directory() const { return log_directory_; }

 private:
  std::filesystem::path log_directory_;
  // The writer goes last: its thread ends once the handle's sender (in audit_) is gone too.
  audit::AuditWriter writer_;
  AuditWriterHandle audit_;
  // The store's page cache given back at the process's memory release; dropped first.
  rt::MemoryReleaseStep memory_release_;
};

// The first eight bytes of a fresh version-4 UUID, big-endian; none when the random source fails.
std::optional<std::uint64_t> draw_log_prefix();

[[nodiscard]] std::expected<std::shared_ptr<OperationStoreHandle>, OperationLogStartError> open_operation_log(
    const db::MainDatabase& database, const std::filesystem::path& log_directory, std::uint64_t capacity,
    std::optional<std::filesystem::path> run_temp_directory);

}  // namespace korvane::operation_log
