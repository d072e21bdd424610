#include "open_nap_session/connection_release.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <variant>

#include "rt/select.hpp"
#include "rt/task.hpp"
#include "rt/time.hpp"

namespace korvane::open_nap_session {

namespace {

rt::Awaitable<void> linger_then_close(boost::asio::ip::tcp::socket socket,
                                      std::optional<rt::watch::Receiver<bool>> shutdown,
                                      std::chrono::nanoseconds linger) {
  co_await linger_wait(std::move(shutdown), linger);
  close_client_socket(socket);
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

void release_session_connection(boost::asio::ip::tcp::socket socket, const SessionExitReason& reason,
                                std::optional<rt::watch::Receiver<bool>> shutdown, rt::IoContextRef where,
                                std::chrono::nanoseconds linger) {
  const bool shutting_down = shutdown && shutdown->borrow();
  if (!lingers_after(reason) || shutting_down) {
    close_client_socket(socket);
    return;
  }
  // The linger runs on its own; dropping its handle detaches it.
  [[maybe_unused]] auto lingering = rt::spawn(where, linger_then_close(std::move(socket), std::move(shutdown), linger));
}

}  // namespace korvane::open_nap_session
