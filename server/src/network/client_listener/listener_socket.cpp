#include "network/client_listener/listener_socket.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::open_nap_listener {
namespace {

namespace asio = boost::asio;
using bans::IpAddress;

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// The listening socket, with `before_listen` called on it once it is bound.
template <class BeforeListen>
std::expected<int, std::error_code> open_socket(const open_nap_settings::ListenerEndpoint& endpoint,
                                                BeforeListen before_listen) {
  const bool ipv6 = endpoint.address.family == IpAddress::Family::V6;
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(last_error());
  const auto fail = [fd] {
    const std::error_code error = last_error();
    ::close(fd);
    return std::unexpected(error);
  };
  const int one = 1;
  if (ipv6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) return fail();
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail();
  int bound = 0;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(endpoint.port);
    std::memcpy(&address.sin6_addr, endpoint.address.bytes.data(), 16);
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    std::memcpy(&address.sin_addr, endpoint.address.bytes.data(), 4);
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (bound != 0) return fail();
  before_listen(fd);
  if (::listen(fd, kListenBacklog) != 0) return fail();
  return fd;
}

}  // namespace

std::expected<int, std::error_code> open_listening_socket(const open_nap_settings::ListenerEndpoint& endpoint) {
  return open_socket(endpoint, [](int) {});
}

int set_keepalive(int fd, const AcceptedSocketOptions& options) {
  const int one = 1;
  const int idle = static_cast<int>(std::min<std::uint32_t>(options.keepalive_time_secs, INT32_MAX));
  const int interval = static_cast<int>(std::min<std::uint32_t>(options.keepalive_interval_secs, INT32_MAX));
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) return errno;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0) return errno;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0) return errno;
  return 0;
}

bool set_no_delay(int fd) {
  const int one = 1;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

bool set_accepted_socket_options(int fd, const AcceptedSocketOptions& options) {
  return set_keepalive(fd, options) == 0 && set_no_delay(fd);
}

std::expected<ClientListeningSocket, std::error_code> open_client_listening_socket(
    const open_nap_settings::ListenerEndpoint& endpoint, const AcceptedSocketOptions& options) {
  bool inherited = false;
  auto fd = open_socket(endpoint, [&](int bound) { inherited = set_accepted_socket_options(bound, options); });
  if (!fd) return std::unexpected(fd.error());
  return ClientListeningSocket{os_file::UniqueFd(*fd), inherited};
}

std::expected<asio::ip::tcp::acceptor, std::error_code> bind_listener_socket(
    const asio::any_io_executor& executor, const open_nap_settings::ListenerEndpoint& endpoint) {
  auto opened = open_listening_socket(endpoint);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  const bool ipv6 = endpoint.address.family == IpAddress::Family::V6;
  asio::ip::tcp::acceptor acceptor(executor);
  boost::system::error_code error;
  acceptor.assign(ipv6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd, error);
  if (error) {
    ::close(fd);
    return std::unexpected(std::error_code(error.value(), std::system_category()));
  }
  return acceptor;
}

void mark_close_on_exec(asio::ip::tcp::socket& socket) {
  const int fd = socket.native_handle();
  const int flags = ::fcntl(fd, F_GETFD);
  // F_SETFD fails only for a descriptor that is not open, which no child could inherit.
  if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace korvane::open_nap_listener
