#include "network/meta_port/meta_port.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "network/client_listener/endpoint_text.hpp"
#include "network/client_listener/listener_socket.hpp"
#include "network/client_session/connection/readable_branch.hpp"
#include "base/os_error/os_error_text.hpp"
#include "network/outbound_dial/outbound_dial.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/select.hpp"

namespace korvane::meta_port {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

std::vector<asio::ip::address> meta_resolve_blocking(const std::string& host) {
  std::vector<asio::ip::address> addresses;
  if (auto resolved = outbound_dial::resolve_host(host, 0)) {
    for (const auto& endpoint : *resolved) addresses.push_back(endpoint.address());
  }
  return addresses;
}

std::optional<asio::ip::address_v4> meta_first_ipv4(const std::vector<asio::ip::address>& addresses) {
  for (const auto& address : addresses) {
    if (address.is_v4()) return address.to_v4();
  }
  return std::nullopt;
}

void write_meta_port_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

rt::Awaitable<std::vector<asio::ip::address>> resolve_host_addresses(std::string host) {
  auto job = [host = std::move(host)] { return meta_resolve_blocking(host); };
  co_return co_await rt::run_blocking(std::move(job));
}

rt::Awaitable<std::string> compute_meta_reply(const MetaPortServices& services, const MetaAdvertised& advertised) {
  std::vector<RedirectCandidate> candidates;
  if (services.redirect_candidates) candidates = co_await services.redirect_candidates();
  const LocalLoad own = services.local_load ? services.local_load() : LocalLoad{};
  if (const auto chosen = choose_redirect_candidate(candidates, own)) {
    const RedirectCandidate& candidate = candidates[*chosen];
    if (const auto address = meta_first_ipv4(co_await services.resolve(candidate.host_name))) {
      co_return format_meta_reply(address->to_bytes(), candidate.port);
    }
  }
  const auto own_address = meta_first_ipv4(co_await services.resolve(advertised.host_name));
  co_return format_meta_reply(own_address ? own_address->to_bytes() : asio::ip::address_v4::loopback().to_bytes(),
                              advertised.port);
}

rt::Awaitable<void> write_meta_reply(tcp::socket connection, std::string reply) {
  auto [error, written] =
      co_await asio::async_write(connection, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  (void)error;
  (void)written;
  boost::system::error_code ignored;
  connection.close(ignored);
}

rt::Awaitable<void> run_meta_port(bans::IpAddress address, std::uint16_t port,
                                  std::shared_ptr<const MetaPortServices> services, MetaAdvertised advertised,
                                  rt::watch::Receiver<bool> stop) {
  const auto executor = co_await asio::this_coro::executor;
  auto acceptor = open_nap_listener::bind_listener_socket(executor, open_nap_settings::ListenerEndpoint{address, port});
  if (!acceptor) {
    write_meta_port_line(fmt::format("KORVANE_META_PORT_DEGRADED bind address={} error={}",
                                     open_nap_listener::format_socket_address(address, port),
                                     os_error::os_error_text(acceptor.error())));
    co_return;
  }
  auto readable = std::make_shared<open_nap_session::ReadableSlot>();
  const tcp protocol = address.family == bans::IpAddress::Family::V6 ? tcp::v6() : tcp::v4();
  while (true) {
    auto woke = co_await rt::select_random(stop.changed_branch(),
                                           open_nap_session::ReadableBranch(*acceptor, readable));
    if (woke.index() == 0) break;
    if (std::get<1>(woke)) continue;  // accept failures are dropped
    const int fd = ::accept4(acceptor->native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    tcp::socket connection(executor);
    boost::system::error_code assigned;
    connection.assign(protocol, fd, assigned);
    if (assigned) {
      ::close(fd);
      continue;
    }
    std::string reply = co_await compute_meta_reply(*services, advertised);
    rt::JoinHandle<void> detached = rt::spawn(executor, write_meta_reply(std::move(connection), std::move(reply)));
  }
  boost::system::error_code ignored;
  acceptor->close(ignored);
}

std::vector<rt::JoinHandle<void>> start_meta_ports(rt::IoContextRef where, const std::vector<bans::IpAddress>& addresses,
                                                   const std::vector<std::uint16_t>& ports,
                                                   std::shared_ptr<const MetaPortServices> services,
                                                   const MetaAdvertised& advertised, rt::watch::Receiver<bool> stop) {
  std::vector<rt::JoinHandle<void>> tasks;
  for (const std::uint16_t port : ports) {
    for (const auto& address : addresses) {
      tasks.push_back(rt::spawn(where, run_meta_port(address, port, services, advertised, stop)));
    }
  }
  return tasks;
}

}  // namespace korvane::meta_port
