#include "shares/runtime/share_writer_queue.hpp"

#include <sqlite3.h>

#include <utility>

namespace korvane::shares {

using share_writer::RootReply;

ShareWriterHealth::ShareWriterHealth(std::optional<ShareRepository> storage)
    : storage_(std::move(storage)),
      sender_(rt::watch::channel<std::uint8_t>(kShareWriterHealthy).first),
      keep_(sender_.subscribe()) {}

std::optional<ShareStorageFailure> ShareWriterHealth::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

rt::watch::Receiver<std::uint8_t> ShareWriterHealth::subscribe() const { return sender_.subscribe(); }

void mark_share_writer_unhealthy(ShareWriterHealth& health, ShareStorageFailure kind) {
  ShareStorageFailure recorded = kind;
  if (health.storage_) {
    record_share_storage_failure(health.storage_->health(), kind);
    recorded = health.storage_->health().failure().value_or(kind);
  }
  std::lock_guard lock(health.mutex_);
  if (health.state_) return;
  health.state_ = recorded;
  (void)health.sender_.send(static_cast<std::uint8_t>(recorded));
}

bool ShareWriterQueue::push(ShareWriterMessage message) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      messages_.push_back(std::move(message));
      arrived_.notify_one();
      return true;
    }
  }
  return false;  // the message (and its reply sender) goes here, outside the lock
}

std::optional<ShareWriterMessage> ShareWriterQueue::pop_wait() {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [this] { return closed_ || !messages_.empty(); });
  if (messages_.empty()) return std::nullopt;
  auto message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

std::optional<ShareWriterMessage> ShareWriterQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) return std::nullopt;
  auto message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

void ShareWriterQueue::close() {
  std::deque<ShareWriterMessage> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped = std::exchange(messages_, {});
    arrived_.notify_all();
  }
}

bool ShareWriterQueue::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void ShareWriterInterrupt::attach(db::Connection* connection) {
  std::lock_guard lock(mutex_);
  connection_ = connection;
}

void ShareWriterInterrupt::detach() {
  std::lock_guard lock(mutex_);
  connection_ = nullptr;
}

void ShareWriterInterrupt::interrupt() const {
  std::lock_guard lock(mutex_);
  if (connection_ != nullptr && connection_->get() != nullptr) sqlite3_interrupt(connection_->get());
}

ShareWriterHandle new_share_writer_handle(std::optional<ShareRepository> storage) {
  ShareWriterHandle handle;
  handle.health = std::make_shared<ShareWriterHealth>(std::move(storage));
  return handle;
}

std::expected<void, ShareError> check_share_writer_available(const ShareWriterHandle& writer) {
  if (writer.health->state()) return std::unexpected(ShareError::of_kind(ShareErrorKind::WriterTaskFailed));
  // Shutdown begins by raising the closing flag; the writer thread closes the queue only when it
  // reaches the shutdown message, so the flag is what refuses new sessions in between.
  if (writer.is_closing() || writer.queue->is_closed()) {
    return std::unexpected(ShareError::of_kind(ShareErrorKind::WriterQueueClosed));
  }
  return {};
}

std::expected<void, ShareError> check_share_submit(const ShareWriterHandle& writer, const SessionHandle& session) {
  if (auto kind = writer.health->state()) return std::unexpected(ShareError::storage("submit-unhealthy", *kind));
  if (!is_share_session_current(*writer.table, session)) {
    return std::unexpected(ShareError::of_kind(ShareErrorKind::SessionStale));
  }
  return {};
}

namespace {

std::expected<ShareReplyReceiver, ShareError> send_writer_message(const ShareWriterHandle& writer,
                                                                  share_writer::ShareWriterCommand command) {
  auto [sender, receiver] = rt::oneshot::channel<ShareWriterReply>();
  if (!writer.queue->push(ShareWriterMessage{std::move(sender), std::move(command)})) {
    return std::unexpected(ShareError::of_kind(ShareErrorKind::WriterQueueClosed));
  }
  return std::move(receiver);
}

}  // namespace

std::expected<ShareReplyReceiver, ShareError> submit_end_session(const ShareWriterHandle& writer, std::string owner_key,
                                                                 const SessionHandle& session) {
  return send_writer_message(writer, share_writer::EndSession{session, std::move(owner_key)});
}

std::expected<ShareReplyReceiver, ShareError> submit_admit_shares(const ShareWriterHandle& writer,
                                                                  std::string owner_key, const SessionHandle& session,
                                                                  std::shared_ptr<const share_writer::SpoolChunk> items) {
  if (auto checked = check_share_submit(writer, session); !checked) return std::unexpected(checked.error());
  return send_writer_message(writer, share_writer::AdmitShares{session, std::move(owner_key), std::move(items)});
}

std::expected<ShareReplyReceiver, ShareError> submit_apply_shares(const ShareWriterHandle& writer,
                                                                  std::string owner_key, const SessionHandle& session,
                                                                  std::shared_ptr<const share_writer::SpoolChunk> items,
                                                                  std::size_t start, std::size_t end) {
  if (auto checked = check_share_submit(writer, session); !checked) return std::unexpected(checked.error());
  return send_writer_message(writer,
                             share_writer::ApplyShares{session, std::move(owner_key), std::move(items), start, end});
}

rt::Awaitable<std::expected<void, ShareError>> await_share_writer_reply(ShareReplyReceiver reply) {
  auto answer = co_await reply.recv();
  if (!answer) co_return std::unexpected(ShareError::of_kind(ShareErrorKind::WriterQueueClosed));
  if (std::holds_alternative<ShareWriterStale>(*answer)) {
    co_return std::unexpected(ShareError::of_kind(ShareErrorKind::SessionStale));
  }
  if (const auto* failed = std::get_if<ShareWriterFailed>(&*answer)) {
    co_return std::unexpected(ShareError::storage(failed->stage, failed->kind));
  }
  co_return std::expected<void, ShareError>{};
}

rt::Awaitable<std::expected<ShareSessionTotals, ShareError>> request_share_totals(ShareWriterHandle writer,
                                                                                  SessionHandle session) {
  if (auto checked = check_share_submit(writer, session); !checked) co_return std::unexpected(checked.error());
  auto slot = std::make_shared<share_writer::TotalsReplySlot>();
  auto sent = send_writer_message(writer, share_writer::ReadTotals{session, slot});
  if (!sent) co_return std::unexpected(sent.error());
  auto replied = co_await await_share_writer_reply(std::move(*sent));
  if (!replied) co_return std::unexpected(replied.error());
  auto totals = slot->value();
  if (!totals) co_return std::unexpected(ShareError::storage("totals-answer-missing", ShareStorageFailure::Transaction));
  co_return ShareSessionTotals{totals->files, totals->bytes};
}

rt::Awaitable<std::expected<RootReply, ShareError>> request_share_root(ShareWriterHandle writer, SessionHandle session,
                                                                       ShareRootCommand command) {
  if (auto checked = check_share_submit(writer, session); !checked) co_return std::unexpected(checked.error());
  auto slot = std::make_shared<share_writer::RootReplySlot>();
  auto message = std::visit(
      [&](auto&& root) -> share_writer::ShareWriterCommand {
        root.session = session;
        root.reply = slot;
        return std::move(root);
      },
      std::move(command));
  auto sent = send_writer_message(writer, std::move(message));
  if (!sent) co_return std::unexpected(sent.error());
  auto replied = co_await await_share_writer_reply(std::move(*sent));
  if (!replied) co_return std::unexpected(replied.error());
  auto answer = slot->value();
  if (!answer) co_return std::unexpected(ShareError::storage("root-answer-missing", ShareStorageFailure::Transaction));
  co_return std::move(*answer);
}

std::expected<ShareReplyReceiver, ShareError> ask_share_writer_release(const ShareWriterHandle& writer) {
  return send_writer_message(writer, share_writer::ReleaseMemory{});
}

void begin_share_writer_shutdown(const ShareWriterHandle& writer) {
  writer.closing->store(true, std::memory_order_release);
  writer.interrupt->interrupt();
  (void)writer.queue->push(ShareWriterMessage{std::nullopt, share_writer::Shutdown{}});
}

std::string_view share_error_id(const ShareError& error) { return error.error_id(); }

}  // namespace korvane::shares
