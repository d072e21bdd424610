#pragma once
// The audit writer: one named thread ("korvane-audit-writer", started through rt) that borrows
// main.sqlite's writer for each event (waiting at most 500 ms for it) and writes the operation
// log's audit events into audit_events, one at a time in queue order, answering each requester
// with the outcome. The operation log
// starts it once and stops it by dropping every sender of its queue.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <thread>

#include "storage/audit/audit_event_queue.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"
#include "rt/runtime/named_thread.hpp"

namespace korvane::audit {

inline constexpr std::string_view kAuditWriterThreadName = "korvane-audit-writer";
// The writer waits at most this long for another connection's lock before an event is Busy.
inline constexpr int kAuditWriterBusyTimeoutMillis = 500;

// The audit counters shared with the operation log. The writer adds one to counter
// kAuditOutcomeCounterBase + outcome for every event and to kAuditReplyLostCounter when the
// requester had gone before the outcome could be handed back.
inline constexpr std::size_t kAuditCounterCount = 19;
inline constexpr std::size_t kAuditOutcomeCounterBase = 9;
inline constexpr std::size_t kAuditReplyLostCounter = 18;
using AuditCounters = std::array<std::atomic<std::uint64_t>, kAuditCounterCount>;

// Success once the writer is ready, or the failure that kept it from starting.
using AuditWriterStartup = std::expected<void, db::StoreError>;

// The thread's body: opens a configured connection with a 500 ms busy timeout (a failure goes
// back as the start-up reply and ends the thread), then writes every queued event until the
// queue is empty and all senders have gone. A failed write never stops it.
void run_audit_writer(const db::MainDatabase& database, AuditEventReceiver events,
                      ReplySender<AuditWriterStartup> startup,
                      std::shared_ptr<AuditCounters> counters);

// The running writer thread and the first sender of its queue.
class AuditWriter {
 public:
  AuditWriter(AuditWriter&&) noexcept = default;
  AuditWriter& operator=(AuditWriter&&) = delete;
  // Drops this handle's sender and joins the thread (see stop()).
  ~AuditWriter();

  // A sender for one more requester; the thread runs until every sender is dropped.
  AuditEventSender sender() const { return *sender_; }
  std::thread::id thread_id() const { return thread_.id(); }

  // Drops this handle's sender, then waits until the thread has written what is queued and
  // ended; that needs every other sender to be dropped as well.
  void stop();

 private:
  friend std::expected<AuditWriter, db::StoreError> start_audit_writer(
      const db::MainDatabase& database, std::shared_ptr<AuditCounters> counters, std::size_t capacity);
  AuditWriter(AuditEventSender sender, rt::NamedThread thread)
      : sender_(std::make_unique<AuditEventSender>(std::move(sender))),
        thread_(std::move(thread)) {}

  std::unique_ptr<AuditEventSender> sender_;
  rt::NamedThread thread_;
};

// Starts the named writer thread and waits for its start-up reply: the running writer, or the
// StoreError of its connection (the thread has then ended). At most `capacity` events wait.
[[nodiscard]] std::expected<AuditWriter, db::StoreError> start_audit_writer(
    const db::MainDatabase& database, std::shared_ptr<AuditCounters> counters, std::size_t capacity = SIZE_MAX);

}  // namespace korvane::audit
