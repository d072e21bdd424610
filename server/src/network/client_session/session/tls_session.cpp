#include "network/client_session/session/tls_session.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "network/client_session/session/plain_session.hpp"
#include "network/client_session/session/session_reader.hpp"
#include "network/client_session/connection/connection_release.hpp"
#include "network/client_session/outbound/outbound_path.hpp"
#include "network/client_session/connection/tls_stream.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::open_nap_session {

namespace {

namespace asio = boost::asio;

// The TLS stream as the session reads it. Every handler runs on the session's strand, where its
// writes run too: the TLS state is never touched from two threads at once. The read has a
// cancellation slot of its own, so the end of the session can stop it without touching a write.
// A peer that closes the connection without a close notification has ended its stream as a
// plain client does when it closes: the end of the stream, not an error.
class TlsSessionStream final : public SessionStream {
 public:
  TlsSessionStream(TlsStream stream, asio::any_io_executor executor)
      : tls(std::make_unique<TlsStream>(std::move(stream))),
        executor_(std::move(executor)),
        cancel_(std::make_shared<asio::cancellation_signal>()) {}

  void start_read(const std::shared_ptr<SessionReadState>& state, std::size_t size) override {
    tls->async_read_some(
        asio::buffer(state->reserve(size), size),
        asio::bind_cancellation_slot(
            cancel_->slot(), asio::bind_executor(executor_, [state, cancel = cancel_](boost::system::error_code error,
                                                                                      std::size_t count) {
              state->complete(error == asio::ssl::error::stream_truncated ? asio::error::eof : error, count);
            })));
  }

  std::size_t buffered_input() override { return tls_pending_plaintext(*tls); }

  // On the session's strand; does nothing when no read is in flight.
  void cancel_read() { cancel_->emit(asio::cancellation_type::terminal); }

  // On the heap, so that the operations in flight keep its address when the record lets go.
  std::unique_ptr<TlsStream> tls;

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<asio::cancellation_signal> cancel_;
};

// The write in flight on a TLS stream, shared by the writer and the close that must wait for it.
struct TlsWriteState {
  std::mutex mutex;
  bool in_flight = false;
  std::function<void(std::error_code)> done;  // empty once reported
  std::weak_ptr<rt::detail::Waker> waker;
};

// Ready once no write is in flight.
class TlsWriteSettledBranch {
 public:
  using Output = std::monostate;
  explicit TlsWriteSettledBranch(std::shared_ptr<TlsWriteState> state) : state_(std::move(state)) {}
  std::optional<Output> poll(rt::detail::PollContext& cx) {
    std::lock_guard lock{state_->mutex};
    if (!state_->in_flight) return std::monostate{};
    state_->waker = cx.waker();
    return std::nullopt;
  }

 private:
  std::shared_ptr<TlsWriteState> state_;
};

// The outbound path's stream over TLS. Cutting a write off would leave half a TLS record on the
// socket, so a write the session gives up is reported as stopped at once and left to finish on
// its own; the close waits for it.
class TlsSessionWriter final : public OutboundStream {
 public:
  TlsSessionWriter(TlsStream& stream, asio::any_io_executor executor, std::shared_ptr<TlsWriteState> state)
      : stream_(&stream), executor_(std::move(executor)), state_(std::move(state)) {}

  void start_write(protocol::Bytes run, std::function<void(std::error_code)> done) override {
    {
      std::lock_guard lock{state_->mutex};
      state_->in_flight = true;
      state_->done = std::move(done);
    }
    auto buffer = asio::buffer(run.data(), run.size());
    asio::async_write(*stream_, buffer,
                      asio::bind_executor(executor_, [run = std::move(run), state = state_](
                                                          const boost::system::error_code& error, std::size_t) {
                        std::function<void(std::error_code)> report;
                        std::shared_ptr<rt::detail::Waker> woken;
                        {
                          std::lock_guard lock{state->mutex};
                          state->in_flight = false;
                          report = std::exchange(state->done, nullptr);
                          woken = state->waker.lock();
                        }
                        if (report) report(error ? std::error_code(error) : std::error_code());
                        if (woken) woken->wake();
                      }));
  }

  void cancel_write() override {
    std::function<void(std::error_code)> report;
    {
      std::lock_guard lock{state_->mutex};
      report = std::exchange(state_->done, nullptr);
    }
    if (report) report(std::make_error_code(std::errc::operation_canceled));
  }

 private:
  TlsStream* stream_;
  asio::any_io_executor executor_;
  std::shared_ptr<TlsWriteState> state_;
};

// Closes the socket on the session's strand, where a write may still be in flight, and waits
// until that has happened.
rt::Awaitable<void> tls_session_close_on_strand(TlsStream& stream, asio::any_io_executor strand) {
  auto [closed, closing] = rt::oneshot::channel<void>();
  asio::post(strand, [&stream, closed = std::move(closed)]() mutable {
    boost::system::error_code ignored;
    stream.next_layer().close(ignored);
    (void)std::move(closed).send();
  });
  (void)co_await closing.recv();
}

// The close of an ended TLS session, in a task of its own: the stopped read settles, the write
// the session gave up finishes, then the close notification, all within the close limit; past
// it the socket is closed with whatever is still pending.
rt::Awaitable<void> tls_session_close(std::unique_ptr<TlsStream> stream, std::shared_ptr<SessionReadState> read,
                                      std::shared_ptr<TlsWriteState> write, asio::any_io_executor strand) {
  const auto deadline = rt::Clock::now() + kTlsCloseLimit;
  co_await rt::wait(ReadSettledBranch(read));
  auto flushed = co_await rt::select_biased(TlsWriteSettledBranch(write), rt::sleep_until_branch(deadline));
  if (flushed.index() != 0) {
    co_await tls_session_close_on_strand(*stream, strand);
    co_await rt::wait(TlsWriteSettledBranch(write));
    co_return;
  }
  const auto now = rt::Clock::now();
  co_await shut_down_tls_stream(*stream, deadline > now ? deadline - now : rt::Clock::duration::zero());
}

}  // namespace

rt::Awaitable<SessionExitReason> run_tls_session(TlsSessionHandOver hand_over, const ConnectionContext& context,
                                                 rt::mpsc::Sender<SessionCommand> commands) {
  auto decoder = protocol::new_frame_decoder(context.max_payload, context.buffer_limit);
  if (!decoder) {
    close_tls_stream(std::move(hand_over.stream));
    co_return SessionExitReason::rejected(Framing{});
  }
  const auto executor = co_await asio::this_coro::executor;
  auto owned = std::make_unique<TlsSessionStream>(std::move(hand_over.stream), executor);
  TlsSessionStream& tls = *owned;
  auto record =
      make_session_record(std::move(hand_over), std::move(owned), std::move(*decoder), context, std::move(commands));
  auto write = std::make_shared<TlsWriteState>();
  record->outbound.stream = std::make_unique<TlsSessionWriter>(*tls.tls, executor, write);
  const SessionExitReason reason = co_await run_session_record(*record, context);

  // No read after the end: the release waits for the stopped read before it closes.
  tls.cancel_read();
  std::optional<rt::watch::Receiver<bool>> shutdown_watch;
  if (context.shutdown) shutdown_watch = *context.shutdown;
  release_with_linger(reason, std::move(shutdown_watch), executor,
                      [stream = std::move(tls.tls), read = record->reader->state(), write, executor]() mutable {
                        return tls_session_close(std::move(stream), std::move(read), std::move(write), executor);
                      });
  co_return reason;
}

}  // namespace korvane::open_nap_session
