#pragma once
// The way to the share writer: its sticky health, the queue its messages travel on, the checks
// made before a message is queued, the one-shot reply that comes back, the two reading requests
// and the stop request. Sending never waits; the only send failure is a closed queue.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "rt/awaitable.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/sync/watch.hpp"
#include "shares/repository/share_error.hpp"
#include "shares/repository/share_repository.hpp"
#include "shares/runtime/share_session_table.hpp"
#include "shares/writer/share_writer_command.hpp"

namespace korvane::shares {

// The storage state published by the writer's health: 0 to 6 the failure kinds
// (ShareStorageFailure), kShareWriterHealthy while the writer is healthy.
inline constexpr std::uint8_t kShareWriterHealthy = 255;

// The writer's health: empty while healthy, else the kind that made it unhealthy. Once
// unhealthy it never becomes healthy again. The broadcast carries the same state as a byte.
class ShareWriterHealth {
 public:
  // `storage`: the share database whose health cell keeps its first storage failure; none in
  // tests that run without a database.
  explicit ShareWriterHealth(std::optional<ShareRepository> storage);

  std::optional<ShareStorageFailure> state() const;
  // A subscription to the broadcast; it has seen the current value.
  rt::watch::Receiver<std::uint8_t> subscribe() const;
  const rt::watch::Sender<std::uint8_t>& broadcast() const { return sender_; }

 private:
  friend void mark_share_writer_unhealthy(ShareWriterHealth& health, ShareStorageFailure kind);

  std::optional<ShareRepository> storage_;
  mutable std::mutex mutex_;
  std::optional<ShareStorageFailure> state_;
  rt::watch::Sender<std::uint8_t> sender_;
  rt::watch::Receiver<std::uint8_t> keep_;  // keeps the broadcast storing while nobody watches
};

// Records the kind in the storage health cell (which keeps its first kind), then makes the
// writer unhealthy with the cell's kind, unless it is unhealthy already.
void mark_share_writer_unhealthy(ShareWriterHealth& health, ShareStorageFailure kind);

struct ShareWriterStale {};
struct ShareWriterFailed {
  ShareStorageFailure kind = ShareStorageFailure::Transaction;
  std::string_view stage;
};
struct ShareWriterDone {};
using ShareWriterReply = std::variant<ShareWriterStale, ShareWriterFailed, ShareWriterDone>;
using ShareReplySender = rt::oneshot::Sender<ShareWriterReply>;
using ShareReplyReceiver = rt::oneshot::Receiver<ShareWriterReply>;

struct ShareWriterMessage {
  std::optional<ShareReplySender> reply;
  share_writer::ShareWriterCommand command;
};

// The writer queue: unbounded, first in first out, many senders and the writer thread as its
// only receiver. Closing it drops every queued message (closing their reply channels) and
// refuses every later send.
class ShareWriterQueue {
 public:
  // False when the queue is closed; the message is dropped.
  bool push(ShareWriterMessage message);
  // Blocks the calling thread until a message arrives; none once the queue is closed and empty.
  std::optional<ShareWriterMessage> pop_wait();
  // The first queued message, without waiting; none when the queue is empty.
  std::optional<ShareWriterMessage> try_pop();
  void close();
  bool is_closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<ShareWriterMessage> messages_;
  bool closed_ = false;
};

// The cancel call of the writer connection, through which another thread stops the statement it
// runs. Set while the connection is open, cleared before it closes.
class ShareWriterInterrupt {
 public:
  void attach(db::Connection* connection);
  void detach();
  void interrupt() const;

 private:
  mutable std::mutex mutex_;
  db::Connection* connection_ = nullptr;
};

// What every share session and spool holds a copy of.
struct ShareWriterHandle {
  std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ShareWriterQueue> queue = std::make_shared<ShareWriterQueue>();
  std::shared_ptr<ShareSessionTable> table = std::make_shared<ShareSessionTable>();
  std::shared_ptr<ShareWriterHealth> health;
  std::shared_ptr<ShareWriterInterrupt> interrupt = std::make_shared<ShareWriterInterrupt>();

  bool is_closing() const { return closing->load(std::memory_order_acquire); }
};

// A handle with a fresh queue, table and health over the storage.
ShareWriterHandle new_share_writer_handle(std::optional<ShareRepository> storage);

// Unhealthy: WriterTaskFailed; closing or closed queue: WriterQueueClosed.
[[nodiscard]] std::expected<void, ShareError> check_share_writer_available(const ShareWriterHandle& writer);
// Unhealthy with K: Storage "submit-unhealthy" K; not current in the table: SessionStale.
[[nodiscard]] std::expected<void, ShareError> check_share_submit(const ShareWriterHandle& writer,
                                                                 const SessionHandle& session);

// No health or session check: the session has just left the table.
[[nodiscard]] std::expected<ShareReplyReceiver, ShareError> submit_end_session(const ShareWriterHandle& writer,
                                                                               std::string owner_key,
                                                                               const SessionHandle& session);
[[nodiscard]] std::expected<ShareReplyReceiver, ShareError> submit_admit_shares(
    const ShareWriterHandle& writer, std::string owner_key, const SessionHandle& session,
    std::shared_ptr<const share_writer::SpoolChunk> items);
[[nodiscard]] std::expected<ShareReplyReceiver, ShareError> submit_apply_shares(
    const ShareWriterHandle& writer, std::string owner_key, const SessionHandle& session,
    std::shared_ptr<const share_writer::SpoolChunk> items, std::size_t start, std::size_t end);

// Done: nothing; Stale: SessionStale; Failed: Storage with its stage and kind; closed:
// WriterQueueClosed.
[[nodiscard]] rt::Awaitable<std::expected<void, ShareError>> await_share_writer_reply(ShareReplyReceiver reply);

// The counted files of the session and their total size.
using ShareSessionTotals = ShareTotals;
[[nodiscard]] rt::Awaitable<std::expected<ShareSessionTotals, ShareError>> request_share_totals(
    ShareWriterHandle writer, SessionHandle session);

// One of AttachRoots, PickRoot or RemoveRoot; its reply slot is filled in here.
using ShareRootCommand = std::variant<share_writer::AttachRoots, share_writer::PickRoot, share_writer::RemoveRoot>;
[[nodiscard]] rt::Awaitable<std::expected<share_writer::RootReply, ShareError>> request_share_root(
    ShareWriterHandle writer, SessionHandle session, ShareRootCommand command);

// Asks the writer to give back its connection's page cache at its next quiet point (see
// ReleaseMemory); the reply comes once it has. Refused only by a closed queue.
[[nodiscard]] std::expected<ShareReplyReceiver, ShareError> ask_share_writer_release(const ShareWriterHandle& writer);

// Sets the closing flag, cancels the statement the writer runs and queues Shutdown.
void begin_share_writer_shutdown(const ShareWriterHandle& writer);

// The id shown after "error_id=" in diagnostic lines.
std::string_view share_error_id(const ShareError& error);

}  // namespace korvane::shares
