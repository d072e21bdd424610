#include "network/outbound_dial/outbound_dial.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/os_error/os_error_text.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::outbound_dial {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

class DialCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "outbound-dial"; }
  std::string message(int) const override { return "could not resolve to any address"; }
  std::error_condition default_error_condition(int) const noexcept override {
    return std::make_error_condition(std::errc::invalid_argument);
  }
};

class DialResolveCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "resolve"; }
  std::string message(int code) const override { return ::gai_strerror(code); }
};

rt::Awaitable<boost::system::error_code> dial_connect_once(tcp::socket& socket, tcp::endpoint address) {
  auto [error] = co_await socket.async_connect(address, asio::as_tuple(asio::use_awaitable));
  co_return error;
}

}  // namespace

// System errors come as errno codes.
std::expected<std::vector<tcp::endpoint>, std::error_code> resolve_host(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (status == EAI_SYSTEM) return std::unexpected(std::error_code(errno, std::system_category()));
  if (status != 0) return std::unexpected(std::error_code(status, resolve_category()));
  std::vector<tcp::endpoint> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    tcp::endpoint endpoint;
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    addresses.push_back(endpoint);
  }
  ::freeaddrinfo(found);
  return addresses;
}

const std::error_category& dial_category() {
  static const DialCategory category;
  return category;
}

const std::error_category& resolve_category() {
  static const DialResolveCategory category;
  return category;
}

std::error_code make_error_code(DialErrc error) { return {static_cast<int>(error), dial_category()}; }

std::string_view dial_failure_word(const std::error_code& error) {
  if (error.category() == resolve_category() || error == DialErrc::NoAddress) return "name_not_resolved";
  return os_error::connection_error_word(error);
}

std::vector<tcp::endpoint> order_dial_addresses(std::vector<tcp::endpoint> addresses) {
  std::stable_partition(addresses.begin(), addresses.end(), [](const tcp::endpoint& e) { return e.address().is_v4(); });
  return addresses;
}

rt::Awaitable<DialResult> dial_addresses(std::vector<tcp::endpoint> addresses, std::chrono::milliseconds attempt_limit) {
  const auto executor = co_await asio::this_coro::executor;
  std::error_code last = DialErrc::NoAddress;
  for (const auto& address : addresses) {
    tcp::socket socket(executor);
    boost::system::error_code opened;
    socket.open(address.protocol(), opened);
    if (opened) {
      last = std::error_code(opened.value(), std::system_category());
      continue;
    }
    auto attempt = co_await rt::timeout(attempt_limit, dial_connect_once(socket, address));
    if (!attempt) {
      last = std::make_error_code(std::errc::timed_out);
      continue;
    }
    if (*attempt) {
      last = std::error_code(attempt->value(), std::system_category());
      continue;
    }
    co_return std::move(socket);
  }
  co_return std::unexpected(last);
}

rt::Awaitable<DialResult> dial_outbound(std::string host, std::uint16_t port, std::chrono::milliseconds attempt_limit) {
  auto job = [host = std::move(host), port] { return resolve_host(host, port); };
  auto resolved = co_await rt::run_blocking(std::move(job));
  if (!resolved) co_return std::unexpected(resolved.error());
  co_return co_await dial_addresses(order_dial_addresses(std::move(*resolved)), attempt_limit);
}

}  // namespace korvane::outbound_dial
