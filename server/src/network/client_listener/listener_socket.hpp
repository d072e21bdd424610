#pragma once
// Binding one listening TCP socket for an endpoint, as the client listener and the extended
// report do: close-on-exec, IPV6_V6ONLY for IPv6, SO_REUSEADDR, backlog 1024, non-blocking and
// registered with the runtime. Socket-facing code only (this header brings in Asio).

#include <expected>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "settings/record/open_nap_settings.hpp"

namespace korvane::open_nap_listener {

inline constexpr int kListenBacklog = 1024;

// A listening socket for the endpoint, its descriptor owned by the caller: close-on-exec,
// non-blocking, IPV6_V6ONLY for IPv6, SO_REUSEADDR, kListenBacklog. Any failure closes it and
// answers the operating-system error.
[[nodiscard]] std::expected<int, std::error_code> open_listening_socket(
    const open_nap_settings::ListenerEndpoint& endpoint);

// The acceptor runs on `executor` (a task's strand, so that its accept loop and its closing
// never race). Any failure closes the socket and answers the operating-system error.
[[nodiscard]] std::expected<boost::asio::ip::tcp::acceptor, std::error_code> bind_listener_socket(
    const boost::asio::any_io_executor& executor, const open_nap_settings::ListenerEndpoint& endpoint);

// Marks an accepted connection close-on-exec, which Asio does not do, so that no child process
// inherits it.
void mark_close_on_exec(boost::asio::ip::tcp::socket& socket);

}  // namespace korvane::open_nap_listener
