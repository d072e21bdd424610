#include "storage/audit/audit_log_writer.hpp"

#include <sqlite3.h>

#include <chrono>
#include <utility>

#include "storage/db/statement.hpp"
#include "rt/runtime/named_thread.hpp"

namespace korvane::audit {
namespace {

constexpr std::string_view kInsertQueuedAuditEvent =
    "INSERT INTO audit_events (occurred_at, actor, action, target, outcome, details_json) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6)";

AuditWriteOutcome classify(const std::expected<std::int64_t, db::SqliteError>& written) {
  if (written) return AuditWriteOutcome::Written;
  const db::SqliteError& error = written.error();
  if (error.kind != db::SqliteErrorKind::SqliteFailure) return AuditWriteOutcome::Failed;
  switch (error.primary_code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return AuditWriteOutcome::Busy;
    case SQLITE_CONSTRAINT: return AuditWriteOutcome::Constraint;
    default: return AuditWriteOutcome::Failed;
  }
}

void count(AuditCounters& counters, std::size_t index) {
  counters[index].fetch_add(1, std::memory_order_relaxed);
}

// One event on the database's writer, waiting for it and for SQLite's lock at most 500 ms each;
// the writer gets its usual busy timeout back afterwards.
[[nodiscard]] std::expected<std::int64_t, db::SqliteError> write_event(const db::MainDatabase& database,
                                                         const QueuedAuditEvent& event) {
  const auto patience = std::chrono::milliseconds(kAuditWriterBusyTimeoutMillis);
  auto writer = database.writer(patience);
  if (!writer) {
    if (const auto* sqlite = writer.error().source()) return std::unexpected(*sqlite);
    return std::unexpected(db::SqliteError::failure(SQLITE_ERROR, std::nullopt));
  }
  db::Connection& connection = writer->connection();
  if (auto set = connection.set_busy_timeout(kAuditWriterBusyTimeoutMillis); !set) {
    return std::unexpected(std::move(set.error()));
  }
  auto written = db::execute_statement(connection, kInsertQueuedAuditEvent,
                                       {event.occurred_at, event.actor, event.action, event.target,
                                        event.outcome, event.details_json});
  // Setting a busy timeout fails only on a handle that is not open, and a lent connection is
  // open; the event's own outcome is what the requester is told either way.
  (void)connection.set_busy_timeout(db::kBusyTimeoutMillis);
  return written;
}

}  // namespace

void run_audit_writer(const db::MainDatabase& database, AuditEventReceiver events,
                      ReplySender<AuditWriterStartup> startup,
                      std::shared_ptr<AuditCounters> counters) {
  {
    // The writer must open and take the shorter busy timeout before the writer reports ready.
    auto writer = database.writer();
    if (!writer) {
      startup.send(std::unexpected(std::move(writer.error())));
      return;
    }
    db::Connection& connection = writer->connection();
    if (auto set = connection.set_busy_timeout(kAuditWriterBusyTimeoutMillis); !set) {
      startup.send(std::unexpected(db::StoreError(std::move(set.error()))));
      return;
    }
    // The same call just succeeded on the same open handle; it fails only on one not open.
    (void)connection.set_busy_timeout(db::kBusyTimeoutMillis);
  }
  startup.send({});

  while (auto event = events.receive()) {
    const AuditWriteOutcome outcome = classify(write_event(database, *event));
    count(*counters, kAuditOutcomeCounterBase + static_cast<std::size_t>(outcome));
    if (event->reply && !std::move(*event->reply).send(outcome)) count(*counters, kAuditReplyLostCounter);
  }
}

AuditWriter::~AuditWriter() { stop(); }

void AuditWriter::stop() {
  sender_.reset();
  thread_.join();
}

std::expected<AuditWriter, db::StoreError> start_audit_writer(
    const db::MainDatabase& database, std::shared_ptr<AuditCounters> counters, std::size_t capacity) {
  auto [sender, receiver] = make_audit_event_queue(capacity);
  auto [startup_sender, startup_receiver] = make_reply_channel<AuditWriterStartup>();
  rt::NamedThread thread = rt::spawn_named_thread(
      std::string(kAuditWriterThreadName),
      [database, receiver = std::move(receiver), startup = std::move(startup_sender),
       counters = std::move(counters)]() mutable {
        run_audit_writer(database, std::move(receiver), std::move(startup), std::move(counters));
      });
  std::optional<AuditWriterStartup> started = startup_receiver.wait();
  if (!started || !*started) {
    thread.join();
    if (!started) return std::unexpected(db::StoreError(db::StoreErrorKind::Storage));
    return std::unexpected(std::move(started->error()));
  }
  return AuditWriter(std::move(sender), std::move(thread));
}

}  // namespace korvane::audit
