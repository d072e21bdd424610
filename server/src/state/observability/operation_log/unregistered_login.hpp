#pragma once
// The observation of a login refused because the name is not registered and unregistered
// logins are not allowed: one audit row in audit_events (written by the audit writer, whose
// acknowledgement is awaited for at most 2 s) and one "login.unregistered_rejected" operation
// event carrying the attempt's request id. Called by the login pipeline on its own task.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "rt/awaitable.hpp"
#include "state/observability/operation_log/operation_log.hpp"
#include "storage/audit/audit_event_queue.hpp"
#include "storage/audit/audit_log_writer.hpp"

namespace korvane::operation_log {

struct PendingOperationEvent;

// What became of the audit row of one observation.
enum class AuditDelivery : std::uint8_t {
  None = 0, Stored = 1, QueueFull = 2, WriterGone = 3, TimedOut = 4, ChannelClosed = 5, Busy = 6,
  Constraint = 7, Failed = 8,
};

struct UnregisteredLoginObservation {
  std::string origin_server;
  std::string username;
  std::string client_name;
  std::string localized_reason;
  std::optional<std::string> client_version;
  std::int64_t time_seconds = 0;
  std::uint32_t time_nanoseconds = 0;
  std::array<std::uint8_t, 16> request_id{};
  std::string source_ip;  // the address's standard text form
};

// The audit writer as the observation reaches it.
struct AuditWriterHandle {
  audit::AuditEventSender sender;
  std::chrono::milliseconds acknowledgement_timeout{2000};
  std::shared_ptr<audit::AuditCounters> statistics;
  OperationLog log;
  std::shared_ptr<std::array<std::atomic<std::uint64_t>, 7>> reserved;
};

AuditWriterHandle new_audit_writer_handle(audit::AuditEventSender sender, std::chrono::milliseconds timeout,
                                          std::shared_ptr<audit::AuditCounters> statistics, OperationLog log);

struct ObservationRecords;  // the redacted event and its audit row
// None when the observation's time is outside the range of the event time text.
std::unique_ptr<ObservationRecords> build_unregistered_login_observation(const UnregisteredLoginObservation& observation);

// Offers the audit row, awaits its acknowledgement (2 s at most) and appends the event with the
// refusal time and the audit status.
rt::Awaitable<std::expected<AppendReceipt, OperationLogError>> observe_unregistered_login(
    const AuditWriterHandle& handle, UnregisteredLoginObservation observation);

}  // namespace korvane::operation_log
