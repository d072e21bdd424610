#include "base/diagnostic_log/diagnostic_log_channel.hpp"

namespace korvane::dynvale_link {

bool DiagnosticLogSender::send(DiagnosticLogRecord record) const {
  auto& queue = *life_->queue;
  {
    std::lock_guard lock{queue.mutex};
    if (queue.receiver_gone) return false;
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
}

std::optional<DiagnosticLogRecord> DiagnosticLogReceiver::receive() {
  std::unique_lock lock{queue_->mutex};
  queue_->ready.wait(lock, [&] { return !queue_->records.empty() || queue_->senders_gone; });
  if (queue_->records.empty()) return std::nullopt;
  DiagnosticLogRecord record = std::move(queue_->records.front());
  queue_->records.pop_front();
  return record;
}

std::pair<DiagnosticLogSender, DiagnosticLogReceiver> make_diagnostic_log_channel() {
  auto queue = std::make_shared<detail::DiagnosticLogQueue>();
  auto life = std::make_shared<detail::SenderLife>();
  life->queue = queue;
  return {DiagnosticLogSender(std::move(life)), DiagnosticLogReceiver(std::move(queue))};
}

}  // namespace korvane::dynvale_link
