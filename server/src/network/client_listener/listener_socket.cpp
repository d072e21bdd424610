#include "network/client_listener/listener_socket.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::open_nap_listener {
namespace {

namespace asio = boost::asio;
using bans::IpAddress;

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

std::expected<int, std::error_code> open_listening_socket(const open_nap_settings::ListenerEndpoint& endpoint) {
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
  if (::listen(fd, kListenBacklog) != 0) return fail();
  return fd;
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
