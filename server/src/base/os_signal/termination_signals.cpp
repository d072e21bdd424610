#include "base/os_signal/termination_signals.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace korvane::os_signal {

namespace asio = boost::asio;

struct TerminationSignals::Listener {
  explicit Listener(asio::io_context& context) : set(context) {}
  asio::signal_set set;
};

namespace {

// Every listener ever installed, never destroyed: an Asio signal set gives its signals back
// their default action when it is destroyed, and a second SIGTERM must not kill a stopping
// server. The sets outlive their io_context; nothing touches them after it is gone.
void keep_for_process(std::shared_ptr<TerminationSignals::Listener> listener) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::shared_ptr<TerminationSignals::Listener>>();
  std::lock_guard lock{mutex};
  kept->push_back(std::move(listener));
}

void write_unavailable(std::string_view error) {
  std::string line(kSignalUnavailablePrefix);
  line.append(error);
  line.push_back('\n');
  // One write, so that the line is never interleaved with another thread's; a failed write to
  // stderr has nowhere else to be reported.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

std::expected<TerminationSignals, std::error_code> install_termination_signals(rt::IoContextRef where) {
  auto listener = std::make_shared<TerminationSignals::Listener>(where.context());
  keep_for_process(listener);
  boost::system::error_code error;
  listener->set.add(SIGINT, error);
  if (!error) listener->set.add(SIGTERM, error);
  if (error) return std::unexpected(std::error_code(error.value(), std::system_category()));
  return TerminationSignals(std::move(listener));
}

rt::Awaitable<void> watch_termination_signals(std::expected<TerminationSignals, std::error_code> signals,
                                              ShutdownSetter setter) {
  if (!signals) {
    write_unavailable(std::system_category().message(signals.error().value()) + " (os error " +
                      std::to_string(signals.error().value()) + ")");
    co_return;
  }
  auto listener = signals->listener();
  auto [error, number] = co_await listener->set.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)number;
  auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) co_return;
  if (error) {
    write_unavailable(kSignalStreamEnded);
    co_return;
  }
  // Refused only when nobody waits any more: the serve sequence is then stopping already.
  (void)setter.request();
}

}  // namespace korvane::os_signal
