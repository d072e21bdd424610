#include "base/diagnostic_log/diagnostic_log_channel.hpp"

namespace korvane::dynvale_link {

bool DiagnosticLogSender::send(DiagnosticLogRecord record) const {
  auto& queue = *life_->queue;
  {
    std::lock_guard lock{queue.mutex};
    if (queue.receiver_gone) return false;
    const std::size_t bytes = record.line.size() + detail::kDiagnosticRecordOverheadBytes;
    if (queue.queued_bytes + bytes > queue.capacity_bytes) {
      ++queue.dropped;
      return true;
    }
    queue.queued_bytes += bytes;
    queue.records.push_back(std::move(record));
  }
  queue.ready.notify_one();
  return true;
}

DiagnosticLogReceiver::~DiagnosticLogReceiver() {
  if (!queue_) return;
  std::lock_guard lock{queue_->mutex};
  queue_->receiver_gone = true;
  queue_->records.clear();
  queue_->queued_bytes = 0;
}

std::optional<DiagnosticLogRecord> DiagnosticLogReceiver::receive() {
  std::unique_lock lock{queue_->mutex};
  queue_->ready.wait(lock, [&] { return !queue_->records.empty() || queue_->senders_gone; });
  if (queue_->records.empty()) return std::nullopt;
  DiagnosticLogRecord record = std::move(queue_->records.front());
  queue_->records.pop_front();
  queue_->queued_bytes -= record.line.size() + detail::kDiagnosticRecordOverheadBytes;
  return record;
}

std::vector<DiagnosticLogRecord> DiagnosticLogReceiver::receive_queued(std::size_t max_bytes) {
  std::vector<DiagnosticLogRecord> taken;
  std::unique_lock lock{queue_->mutex};
  queue_->ready.wait(lock, [&] { return !queue_->records.empty() || queue_->senders_gone; });
  std::size_t bytes = 0;
  while (!queue_->records.empty() && (taken.empty() || bytes + queue_->records.front().line.size() < max_bytes)) {
    bytes += queue_->records.front().line.size();
    queue_->queued_bytes -= queue_->records.front().line.size() + detail::kDiagnosticRecordOverheadBytes;
    taken.push_back(std::move(queue_->records.front()));
    queue_->records.pop_front();
  }
  return taken;
}

std::uint64_t DiagnosticLogReceiver::take_dropped_count() {
  std::lock_guard lock{queue_->mutex};
  return std::exchange(queue_->dropped, 0);
}

std::uint64_t DiagnosticLogReceiver::discard_queued() {
  std::lock_guard lock{queue_->mutex};
  const std::uint64_t lost = queue_->records.size() + std::exchange(queue_->dropped, 0);
  queue_->records.clear();
  queue_->queued_bytes = 0;
  return lost;
}

std::pair<DiagnosticLogSender, DiagnosticLogReceiver> make_diagnostic_log_channel(std::size_t capacity_bytes) {
  auto queue = std::make_shared<detail::DiagnosticLogQueue>();
  queue->capacity_bytes = capacity_bytes;
  auto life = std::make_shared<detail::SenderLife>();
  life->queue = queue;
  return {DiagnosticLogSender(std::move(life)), DiagnosticLogReceiver(std::move(queue))};
}

std::string dropped_lines_text(std::uint64_t count, std::string_view where) {
  return "KORVANE_DIAGNOSTIC_LINES_DROPPED count=" + std::to_string(count) + " where=" + std::string(where);
}

}  // namespace korvane::dynvale_link
