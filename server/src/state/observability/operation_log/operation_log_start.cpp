#include "state/observability/operation_log/operation_log_start.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "state/observability/operation_log/operation_file.hpp"
#include "state/observability/operation_log/operation_store.hpp"
#include "storage/db/random_uuid.hpp"

namespace korvane::operation_log {
namespace {

std::unexpected<OperationLogStartError> start_failed(OperationLogStartError::Kind kind, std::error_code error = {}) {
  return std::unexpected(OperationLogStartError{kind, error});
}

}  // namespace

std::string describe_operation_log_start_error(const OperationLogStartError& error) {
  using Kind = OperationLogStartError::Kind;
  switch (error.kind) {
    case Kind::AuditThreadStart: return "audit writer thread failed to start";
    case Kind::AuditStorage: return "audit writer storage failed to initialize";
    case Kind::AuditStoppedBeforeReadiness: return "audit writer stopped before readiness";
    case Kind::DirectoryUnavailable:
      return "managed operation log directory is unavailable: " + error.error.message();
    case Kind::WriterThreadStart:
      return "managed operation log writer thread could not start: " + error.error.message();
    case Kind::WriterStoppedBeforeReadiness: return "managed operation log writer stopped before readiness";
    case Kind::FileUnavailable: return "managed operation log file is unavailable: " + error.error.message();
  }
  return "managed operation log failed to start";
}

std::optional<std::uint64_t> draw_log_prefix() {
  auto id = db::random_uuid_v4();
  if (!id) return std::nullopt;
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) prefix = (prefix << 8) | (*id)[i];
  return prefix;
}

std::expected<std::shared_ptr<OperationStoreHandle>, OperationLogStartError> open_operation_log(
    const db::MainDatabase& database, const std::filesystem::path& log_directory, std::uint64_t capacity,
    std::optional<std::filesystem::path> run_temp_directory) {
  using Kind = OperationLogStartError::Kind;
  std::error_code error;
  std::filesystem::create_directories(log_directory, error);
  if (error) return start_failed(Kind::DirectoryUnavailable, error);
  const std::filesystem::path directory = std::filesystem::canonical(log_directory, error);
  if (error) return start_failed(Kind::DirectoryUnavailable, error);
  if (!std::filesystem::is_directory(directory, error)) {
    return start_failed(Kind::DirectoryUnavailable, error ? error : std::make_error_code(std::errc::not_a_directory));
  }
  const std::size_t effective = static_cast<std::size_t>(std::clamp<std::uint64_t>(capacity, 1, kEffectiveCapacityCap));

  // The store runs on the file writer's thread: a recorded line wakes one thread, which writes
  // it to the file and then to the store.
  const std::uint64_t prefix = draw_log_prefix().value_or(0);
  std::optional<PreparedStore> store =
      run_temp_directory ? prepare_operation_store(*run_temp_directory, prefix, effective) : std::nullopt;
  std::optional<StoreWork> store_work;
  if (store) store_work.emplace(std::move(store->work));

  auto health = std::make_shared<FileWriterHealth>();
  auto [file_sender, file_receiver] = rt::mpsc::bounded<OperationLogLine>(effective);
  auto file_thread = start_operation_file_writer(std::move(file_receiver), directory, health, std::move(store_work));
  if (!file_thread) {
    switch (file_thread.error().kind) {
      case FileWriterStartError::Kind::ThreadStart: return start_failed(Kind::WriterThreadStart, file_thread.error().error);
      case FileWriterStartError::Kind::StoppedBeforeReadiness: return start_failed(Kind::WriterStoppedBeforeReadiness);
      case FileWriterStartError::Kind::FileUnavailable: return start_failed(Kind::FileUnavailable, file_thread.error().error);
    }
  }

  std::optional<rt::mpsc::Sender<StoreRequest>> store_sender;
  if (store) store_sender.emplace(std::move(store->sender));
  auto log = std::make_shared<OperationLogState>(prefix, effective, std::move(file_sender), health,
                                                 std::move(store_sender));
  if (store) {
    log->keep_store_thread(StoreWorkerThread{std::move(*file_thread), std::move(store->ended_abnormally),
                                             std::move(store->ended), true});
  } else {
    log->keep_file_thread(std::move(*file_thread));
  }

  auto counters = std::make_shared<audit::AuditCounters>();
  std::optional<std::expected<audit::AuditWriter, db::StoreError>> writer;
  try {
    writer.emplace(audit::start_audit_writer(database, counters, effective));
  } catch (const std::system_error& failure) {
    return start_failed(Kind::AuditThreadStart, failure.code());
  }
  if (!*writer) return start_failed(Kind::AuditStorage);
  AuditWriterHandle audit = new_audit_writer_handle((*writer)->sender(), std::chrono::seconds(2), counters, log);
  // The handle keeps the log; the step only reaches it while the handle lives.
  rt::MemoryReleaseStep memory_release;
  if (store) {
    auto release = [weak = std::weak_ptr<OperationLogState>(log)] {
      if (auto held = weak.lock()) ask_operation_store_release(*held, rt::kMemoryReleaseStepWait);
    };
    memory_release = rt::add_memory_release_step(std::move(release));
  }
  return std::make_shared<OperationStoreHandle>(std::move(**writer), std::move(audit), directory,
                                                std::move(memory_release));
}

}  // namespace korvane::operation_log
