#include "state/observability/operation_log/operation_log.hpp"

#include <utility>

#include "base/json/writer.hpp"
#include "rt/fatal.hpp"
#include "state/observability/operation_log/operation_event.hpp"

namespace korvane::operation_log {

namespace {

thread_local HeldWriterWakes* t_held_writer_wakes = nullptr;

}  // namespace

HeldWriterWakes::HeldWriterWakes() : outer_(t_held_writer_wakes) { t_held_writer_wakes = this; }

HeldWriterWakes::~HeldWriterWakes() { t_held_writer_wakes = outer_; }

std::string_view describe(OperationLogError error) {
  switch (error) {
    case OperationLogError::StatePoisoned: return "operation log state poisoned";
    case OperationLogError::SequenceExhausted: return "operation log sequence exhausted";
    case OperationLogError::StoreUnavailable: return "operation store unavailable";
  }
  return "operation log failed";
}

OperationLogState::OperationLogState(std::uint64_t prefix, std::size_t broadcast_capacity,
                                     std::optional<rt::mpsc::Sender<OperationLogLine>> file_writer,
                                     std::shared_ptr<FileWriterHealth> file_health,
                                     std::optional<rt::mpsc::Sender<StoreRequest>> store)
    : locked(Locked{std::move(store), 1}),
      prefix_(prefix),
      file_writer_(std::move(file_writer)),
      file_health_(file_health ? std::move(file_health) : std::make_shared<FileWriterHealth>()),
      subscribers_(broadcast_capacity == 0 ? 1 : broadcast_capacity) {}

void OperationLogState::keep_store_thread(StoreWorkerThread worker) {
  auto kept = store_thread.with([&](std::optional<StoreWorkerThread>& slot) { slot.emplace(std::move(worker)); });
  (void)kept;  // a poisoned worker lock only costs the join at close
}

void OperationLogState::keep_file_thread(rt::NamedThread thread) {
  file_thread_.emplace(std::move(thread));
}

void OperationLogState::count_dropped() {
  dropped_flag_.store(true);
  dropped_events_.fetch_add(1);
}

std::expected<AppendReceipt, OperationLogError> append_operation_event(OperationLogState& log,
                                                                       PendingOperationEvent event,
                                                                       std::int64_t time_seconds,
                                                                       std::uint32_t time_nanoseconds,
                                                                       std::uint8_t audit_status) {
  // The line after its id is the same whatever number the event gets, so it is written before
  // the lock is taken; under the lock only the id is put in front.
  OperationEvent numbered{"", std::move(event)};
  auto tail = write_operation_event_json(numbered);
  if (!tail) rt::fatal("fixed operation event is serializable");
  const std::string_view rest = std::string_view(*tail).substr(std::string_view(R"({"id":"",)").size());
  return append_operation_line(log, rest, numbered.body.category, time_seconds, time_nanoseconds, audit_status);
}

std::expected<AppendReceipt, OperationLogError> append_operation_line(OperationLogState& log, std::string_view rest,
                                                                      std::uint8_t category, std::int64_t time_seconds,
                                                                      std::uint32_t time_nanoseconds,
                                                                      std::uint8_t audit_status) {
  std::expected<AppendReceipt, OperationLogError> result = std::unexpected(OperationLogError::StatePoisoned);
  auto bytes = std::make_shared<std::string>();
  bytes->reserve(rest.size() + 50);  // the id at its longest, and the rest
  // The id's fixed front goes in before the lock; only its sequence number needs the lock.
  bytes->append(R"({"id":")");
  json::append_unsigned(*bytes, log.prefix_);
  bytes->push_back(':');
  // The queues' readers are woken once the state lock is released: appenders on other threads
  // wait for that lock, not for the wake-up's system call. A holder on this thread keeps them.
  rt::mpsc::DeferredWakes own_wakes;
  rt::mpsc::DeferredWakes& wakes = t_held_writer_wakes != nullptr ? t_held_writer_wakes->wakes_ : own_wakes;
  auto locked = log.locked.with([&](OperationLogState::Locked& state) {
    if (state.next_sequence == UINT64_MAX) {
      log.count_dropped();
      result = std::unexpected(OperationLogError::SequenceExhausted);
      return;
    }
    const std::uint64_t sequence = state.next_sequence++;
    json::append_unsigned(*bytes, sequence);
    bytes->append("\",");
    bytes->append(rest);
    OperationLogLine line{time_seconds, time_nanoseconds, nullptr, bytes->size(), log.prefix_, sequence, category};
    line.line = std::move(bytes);

    if (state.store) {
      auto sent = state.store->try_send_waking_later(StoreRequest{line}, wakes);
      if (!sent) {
        if (sent.error().kind == rt::mpsc::TrySendErrorKind::Closed) {
          state.store.reset();
        } else {
          // A full store queue skips the store for this line only.
          log.count_dropped();
        }
      }
    }

    AppendReceipt receipt;
    receipt.prefix = log.prefix_;
    receipt.sequence = sequence;
    receipt.audit_status = audit_status;
    receipt.file_hand_off = FileHandOff::Unavailable;
    if (log.file_writer_) {
      auto offered = log.file_writer_->try_send_waking_later(line, wakes);
      if (offered) {
        receipt.file_hand_off = FileHandOff::Queued;
      } else if (offered.error().kind == rt::mpsc::TrySendErrorKind::Full) {
        receipt.file_hand_off = FileHandOff::QueueFull;
      }
    }
    if (receipt.file_hand_off != FileHandOff::Queued) {
      log.file_health_->degraded.store(true);
      log.file_writer_misses_.fetch_add(1);
    }
    receipt.file_writer_misses = log.file_writer_misses_.load();
    receipt.file_write_failures = log.file_health_->write_failures.load();
    receipt.file_log_degraded = log.file_health_->degraded.load();
    receipt.no_subscribers = log.subscribers_.send(std::move(line)) == 0;
    result = receipt;
  });
  if (!locked) log.count_dropped();
  return result;
}

}  // namespace korvane::operation_log
