#include "network/client_session/connection/connection_release.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <variant>

#include "rt/tasks/select.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::open_nap_session {

namespace {

rt::Awaitable<void> release_close_after(bool lingers, std::optional<rt::watch::Receiver<bool>> shutdown,
                                        std::chrono::nanoseconds linger, StreamClose close) {
  if (lingers) co_await linger_wait(std::move(shutdown), linger);
  co_await close();
}

}  // namespace

bool lingers_after(const SessionExitReason& reason) {
  switch (reason.kind) {
    case SessionExitReason::Kind::Rejected: return !std::holds_alternative<Framing>(reason.rejection);
    case SessionExitReason::Kind::LoginTimeout:
    case SessionExitReason::Kind::RegisteredLoginRejected: return true;
    default: return false;
  }
}

rt::Awaitable<void> linger_wait(std::optional<rt::watch::Receiver<bool>> shutdown, std::chrono::nanoseconds linger) {
  auto sleep = rt::sleep_branch(std::chrono::duration_cast<rt::Clock::duration>(linger));
  if (!shutdown) {
    co_await rt::wait(std::move(sleep));
    co_return;
  }
  // Any change ends the linger, and so does a signal whose sender is gone.
  co_await rt::select_random(shutdown->changed_branch(), std::move(sleep));
}

void close_client_socket(boost::asio::ip::tcp::socket& socket) {
  if (!socket.is_open()) return;
  // Out of Asio's hands first, so the close is the plain shutdown and close of the descriptor.
  boost::system::error_code ignored;
  const int fd = socket.release(ignored);
  if (ignored || fd < 0) {
    socket.close(ignored);
    return;
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

bool release_lingers(const SessionExitReason& reason, const std::optional<rt::watch::Receiver<bool>>& shutdown) {
  return lingers_after(reason) && !(shutdown && shutdown->borrow());
}

void release_with_linger(const SessionExitReason& reason, std::optional<rt::watch::Receiver<bool>> shutdown,
                         rt::IoContextRef where, StreamClose close, std::chrono::nanoseconds linger) {
  const bool lingers = release_lingers(reason, shutdown);
  // The task runs on its own; dropping its handle detaches it.
  [[maybe_unused]] auto closing =
      rt::spawn(where, release_close_after(lingers, std::move(shutdown), linger, std::move(close)));
}

void release_session_connection(boost::asio::ip::tcp::socket socket, const SessionExitReason& reason,
                                std::optional<rt::watch::Receiver<bool>> shutdown, rt::IoContextRef where,
                                std::chrono::nanoseconds linger) {
  if (!release_lingers(reason, shutdown)) {
    close_client_socket(socket);
    return;
  }
  auto held = std::make_unique<boost::asio::ip::tcp::socket>(std::move(socket));
  release_with_linger(reason, std::move(shutdown), where,
                      [held = std::move(held)]() mutable -> rt::Awaitable<void> {
                        close_client_socket(*held);
                        co_return;
                      },
                      linger);
}

}  // namespace korvane::open_nap_session
