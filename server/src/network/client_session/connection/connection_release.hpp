#pragma once
// Closing a client connection after its session: at once for most exit reasons, or after a
// short linger (up to 5 s, cut short by the server's shutdown) for a refused login or frame, so
// that the refusal frames reach the client before the connection goes. Socket-facing code only
// (this header brings in Asio).

#include <chrono>
#include <functional>
#include <optional>

#include <boost/asio/ip/tcp.hpp>

#include "network/client_session/lifecycle/session_exit_reason.hpp"
#include "rt/awaitable.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::open_nap_session {

inline constexpr std::chrono::seconds kCloseLinger{5};

// True for a rejected login or frame (but not a framing error) and a login time-out.
bool lingers_after(const SessionExitReason& reason);

// The linger task's wait: the linger time or a change of the shutdown signal (none: only the
// time), whichever comes first.
rt::Awaitable<void> linger_wait(std::optional<rt::watch::Receiver<bool>> shutdown, std::chrono::nanoseconds linger);

// Shuts the socket down both ways and closes it (errors ignored).
void close_client_socket(boost::asio::ip::tcp::socket& socket);

// Whether a released connection lingers: the reason lingers and the shutdown signal (none:
// never) is not raised.
bool release_lingers(const SessionExitReason& reason, const std::optional<rt::watch::Receiver<bool>>& shutdown);

// The release of any stream whose close is a task of its own (a TLS stream's close): `close`
// owns the stream; a task on `where` runs it at once, or after the linger when
// release_lingers.
using StreamClose = std::move_only_function<rt::Awaitable<void>()>;
void release_with_linger(const SessionExitReason& reason, std::optional<rt::watch::Receiver<bool>> shutdown,
                         rt::IoContextRef where, StreamClose close, std::chrono::nanoseconds linger = kCloseLinger);

// Releases a plain TCP connection: when the reason lingers and the shutdown signal is not
// raised, a task of its own on `where` keeps the socket for `linger` and then closes it;
// otherwise the socket is closed at once.
void release_session_connection(boost::asio::ip::tcp::socket socket, const SessionExitReason& reason,
                                std::optional<rt::watch::Receiver<bool>> shutdown, rt::IoContextRef where,
                                std::chrono::nanoseconds linger = kCloseLinger);

}  // namespace korvane::open_nap_session
