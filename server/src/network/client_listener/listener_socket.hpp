#pragma once
// Binding one listening TCP socket for an endpoint, as the client listener and the extended
// report do: close-on-exec, IPV6_V6ONLY for IPv6, SO_REUSEADDR, backlog 1024, non-blocking and
// registered with the runtime. Socket-facing code only (this header brings in Asio).

#include <cstdint>
#include <expected>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "unique_fd.hpp"
#include "settings/record/open_nap_settings.hpp"

namespace korvane::open_nap_listener {

inline constexpr int kListenBacklog = 1024;

// A listening socket for the endpoint, its descriptor owned by the caller: close-on-exec,
// non-blocking, IPV6_V6ONLY for IPv6, SO_REUSEADDR, kListenBacklog. Any failure closes it and
// answers the operating-system error.
[[nodiscard]] std::expected<int, std::error_code> open_listening_socket(
    const open_nap_settings::ListenerEndpoint& endpoint);

// What every socket a client listener accepts carries: keepalive (the first probe after this
// many seconds of silence, then one every interval) and no write delay (TCP_NODELAY): frames go
// out as soon as they are written, the kernel must not hold a short write back until the client
// acknowledges the previous one (a stall of about 40 ms on a reply that takes several writes).
struct AcceptedSocketOptions {
  std::uint32_t keepalive_time_secs = 60;
  std::uint32_t keepalive_interval_secs = 10;
};

// SO_KEEPALIVE, TCP_KEEPIDLE and TCP_KEEPINTVL on the socket; the errno of the first that fails,
// else 0.
int set_keepalive(int fd, const AcceptedSocketOptions& options);

// TCP_NODELAY on the socket; false when it fails.
bool set_no_delay(int fd);

// The three keepalive options and TCP_NODELAY; false when one of them fails.
bool set_accepted_socket_options(int fd, const AcceptedSocketOptions& options);

// A client listener's socket: with the options set before it listens, every socket it accepts
// inherits them from it, from the first connection on, and needs no call of its own.
struct ClientListeningSocket {
  os_file::UniqueFd socket;
  bool options_inherited = false;  // false: the listening socket refused one of them
};

// As open_listening_socket, with the accepted sockets' options set on it first (best effort).
[[nodiscard]] std::expected<ClientListeningSocket, std::error_code> open_client_listening_socket(
    const open_nap_settings::ListenerEndpoint& endpoint, const AcceptedSocketOptions& options);

// The acceptor runs on `executor` (a task's strand, so that its accept loop and its closing
// never race). Any failure closes the socket and answers the operating-system error.
[[nodiscard]] std::expected<boost::asio::ip::tcp::acceptor, std::error_code> bind_listener_socket(
    const boost::asio::any_io_executor& executor, const open_nap_settings::ListenerEndpoint& endpoint);

// Marks an accepted connection close-on-exec, which Asio does not do, so that no child process
// inherits it.
void mark_close_on_exec(boost::asio::ip::tcp::socket& socket);

}  // namespace korvane::open_nap_listener
