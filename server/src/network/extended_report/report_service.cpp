#include "network/extended_report/report_service.hpp"

#include <chrono>
#include <iostream>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "cp932.hpp"
#include "network/extended_report/report_text.hpp"
#include "network/client_listener/endpoint_text.hpp"
#include "network/client_listener/listener_socket.hpp"
#include "base/os_error/os_error_text.hpp"

namespace korvane::extended_report {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;

constexpr auto kLingerAfterWrite = std::chrono::seconds(2);
// After an accept error (a full descriptor table, say) the listening socket stays ready, so an
// immediate retry would spin; the next attempt waits this long.
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(100);

void write_diagnostic(const std::string& line) { std::cerr << line + "\n"; }

// Waits for the duration or the shutdown, whichever comes first; true when it was the shutdown.
rt::Awaitable<bool> wait_or_shutdown(std::chrono::steady_clock::duration duration,
                                     const os_signal::ShutdownWaiter& shutdown) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  auto waited = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || shutdown.wait_or_cancelled());
  co_return waited.index() == 1;
}

bool is_cancelled(const boost::system::error_code& error) { return error == asio::error::operation_aborted; }

}  // namespace

ExtendedReportHandle start_extended_report(rt::IoContextRef where, ExtendedReportPlan plan,
                                           std::shared_ptr<ExtendedReportRowProvider> provider) {
  auto [stop, waiter] = os_signal::make_shutdown_request();
  auto listeners = spawn_extended_report_listeners(where, plan.addresses, plan.hide, std::move(provider), waiter);
  return ExtendedReportHandle{std::move(plan), std::move(listeners), std::move(stop)};
}

std::vector<rt::JoinHandle<void>> spawn_extended_report_listeners(
    rt::IoContextRef where, std::span<const open_nap_settings::ListenerEndpoint> addresses, bool hide,
    std::shared_ptr<ExtendedReportRowProvider> provider, const os_signal::ShutdownWaiter& shutdown) {
  std::vector<rt::JoinHandle<void>> listeners;
  listeners.reserve(addresses.size());
  for (const auto& address : addresses) {
    listeners.push_back(rt::spawn(where, run_extended_report_listener(address, hide, provider, shutdown)));
  }
  return listeners;
}

rt::Awaitable<void> run_extended_report_listener(open_nap_settings::ListenerEndpoint address, bool hide,
                                                 std::shared_ptr<ExtendedReportRowProvider> provider,
                                                 os_signal::ShutdownWaiter shutdown) {
  auto executor = co_await asio::this_coro::executor;
  auto acceptor = open_nap_listener::bind_listener_socket(executor, address);
  if (!acceptor) {
    write_diagnostic(fmt::format("{}{} error={}", kBindFailedPrefix,
                                 open_nap_listener::format_socket_address(address.address, address.port),
                                 os_error::os_error_text(acceptor.error())));
    co_return;
  }
  while (true) {
    auto accepted = co_await (acceptor->async_accept(asio::as_tuple(asio::use_awaitable)) || shutdown.wait_or_cancelled());
    if (accepted.index() == 1) break;
    auto [error, socket] = std::move(std::get<0>(accepted));
    if (is_cancelled(error)) break;
    if (error) {
      if (co_await wait_or_shutdown(kAcceptErrorPause, shutdown)) break;
      continue;
    }
    open_nap_listener::mark_close_on_exec(socket);
    const std::vector<ExtendedReportRow> rows = co_await provider->build_extended_report();
    auto bytes = encoding::encode_cp932_text(render_extended_report(rows, hide));
    if (!bytes) {
      write_diagnostic(std::string(kEncodeFailedLine));
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    rt::spawn(executor, serve_extended_report_connection(std::move(socket), std::move(*bytes), shutdown));
  }
  boost::system::error_code ignored;
  acceptor->close(ignored);
}

rt::Awaitable<void> serve_extended_report_connection(tcp::socket socket, std::string bytes,
                                                     os_signal::ShutdownWaiter shutdown) {
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  // The connection is closed after the linger whether it ended by time or by the shutdown.
  if (!error && written == bytes.size()) (void)co_await wait_or_shutdown(kLingerAfterWrite, shutdown);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace korvane::extended_report
