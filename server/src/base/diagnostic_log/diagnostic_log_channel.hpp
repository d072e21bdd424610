#pragma once
// The channel between the stderr tee (any number of senders) and the diagnostic log writer
// thread (the one receiver): unbounded, so a sender never waits for the file system. The
// receiver sees the end once every sender is gone and everything sent was taken.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace korvane::dynvale_link {

struct DiagnosticLogRecord {
  std::uint64_t unix_seconds = 0;  // when the tee saw the line
  std::string line;                // without its line end
};

namespace detail {

struct DiagnosticLogQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<DiagnosticLogRecord> records;
  bool senders_gone = false;
  bool receiver_gone = false;
};

// Shared by every copy of one sender; its end is the end of all senders.
struct SenderLife {
  std::shared_ptr<DiagnosticLogQueue> queue;
  ~SenderLife() {
    {
      std::lock_guard lock{queue->mutex};
      queue->senders_gone = true;
    }
    queue->ready.notify_all();
  }
};

}  // namespace detail

class DiagnosticLogSender {
 public:
  // False when the receiver is gone; the record is dropped.
  bool send(DiagnosticLogRecord record) const;

 private:
  friend std::pair<DiagnosticLogSender, class DiagnosticLogReceiver> make_diagnostic_log_channel();
  explicit DiagnosticLogSender(std::shared_ptr<detail::SenderLife> life) : life_(std::move(life)) {}
  std::shared_ptr<detail::SenderLife> life_;
};

class DiagnosticLogReceiver {
 public:
  DiagnosticLogReceiver(DiagnosticLogReceiver&&) noexcept = default;
  DiagnosticLogReceiver& operator=(DiagnosticLogReceiver&&) noexcept = default;
  ~DiagnosticLogReceiver();

  // Blocks for the next record; nothing once every sender is gone and the queue is drained.
  std::optional<DiagnosticLogRecord> receive();

 private:
  friend std::pair<DiagnosticLogSender, DiagnosticLogReceiver> make_diagnostic_log_channel();
  explicit DiagnosticLogReceiver(std::shared_ptr<detail::DiagnosticLogQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::DiagnosticLogQueue> queue_;
};

std::pair<DiagnosticLogSender, DiagnosticLogReceiver> make_diagnostic_log_channel();

}  // namespace korvane::dynvale_link
