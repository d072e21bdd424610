#pragma once
// The accept side of one serve instance of the administration server: the listening socket,
// the per-connection choice between plain HTTP, TLS and refusal, the TLS handshake workers
// (at most 32 at once and 4 from one address; the client's first TLS record within 3 seconds and
// the whole handshake within 10) and the queue of finished handshakes (32 deep). Owned
// by the instance task; socket-facing code only (this header brings in Asio).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "admin/listener/http/peer_address.hpp"
#include "admin/listener/lifecycle/admin_access_runtime.hpp"
#include "admin/listener/lifecycle/admin_bind.hpp"
#include "admin/listener/lifecycle/handshake_gate.hpp"
#include "admin/listener/https/admin_https_state.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::admin_lifecycle {

using admin_http::AdminPeerAddress;
using AdminTlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

inline constexpr std::size_t kCompletedHandshakesQueued = 32;
inline constexpr auto kTlsHandshakeLimit = std::chrono::seconds(10);
// A client that has not sent its whole first record (its ClientHello) by then gives its
// handshake slot back: a connection left silent or half-sent holds it no longer.
inline constexpr auto kClientHelloLimit = std::chrono::seconds(3);
inline constexpr auto kAcceptErrorPause = std::chrono::seconds(1);
inline constexpr std::string_view kAcceptDegradedPrefix = "KORVANE_ADMIN_ACCEPT_DEGRADED error=";

// One accepted connection: the plain TCP stream or the TLS stream over it, and its peer.
struct AdminConnection {
  std::variant<boost::asio::ip::tcp::socket, std::unique_ptr<AdminTlsStream>> stream;
  AdminPeerAddress peer;
};

// A finished handshake waiting to be served.
struct CompletedHandshake {
  CompletedHandshake(std::unique_ptr<AdminTlsStream> s, AdminSocketAddress p) : stream(std::move(s)), peer(p) {}
  std::unique_ptr<AdminTlsStream> stream;
  AdminSocketAddress peer;
};

enum class AdminConnectionRoute : std::uint8_t { Plain, Tls, Close };

// What to do with a new connection from `peer`: plain HTTP unless the exposure is external and
// the peer is not loopback; then by the HTTPS serving mode at `now_unix`: plain when off, closed
// without a reply when refused, TLS with the installed set's configuration when HTTPS.
AdminConnectionRoute decide_admin_connection(AdminAccessExposure exposure, const bans::IpAddress& peer,
                                             const admin_https::AdminHttpsSnapshot& https, std::int64_t now_unix);

// The current time in Unix seconds; a clock before 1970 counts as 0.
std::int64_t unix_now_or_zero();

class AdminListener {
 public:
  // Takes over the bound socket (registered with `executor`'s io_context) and creates the gate
  // and the completion queue.
  AdminListener(BoundAdminListener listener, std::shared_ptr<AdminAccessRuntime> access,
                std::shared_ptr<admin_https::AdminHttpsState> https, const boost::asio::any_io_executor& executor);
  AdminListener(AdminListener&&) noexcept;
  AdminListener& operator=(AdminListener&&) = delete;
  ~AdminListener();

  // Closes the socket (the port is released now) and the completion queue: handshake workers
  // still running end without delivering.
  void close();

  struct State;

 private:
  friend rt::Awaitable<std::optional<AdminConnection>> accept_admin_connection(AdminListener&, rt::watch::Receiver<bool>&,
                                                                               DiagnosticSink);
  std::unique_ptr<State> state_;
};

// The next connection to serve, or nothing once `stop` holds true or its sender is gone. New
// TCP connections and finished handshakes are taken in a random order when both are ready.
// Connection-level accept errors are skipped; others are logged (kAcceptDegradedPrefix) and
// retried after a pause. Connections that need TLS are handed to a handshake worker and
// delivered later, or closed without a byte when TLS cannot be offered or the handshake gate
// (32 in all, 4 from the peer's address) is full.
rt::Awaitable<std::optional<AdminConnection>> accept_admin_connection(AdminListener& listener,
                                                                      rt::watch::Receiver<bool>& stop,
                                                                      DiagnosticSink diagnostics);

// One handshake worker: the client's first TLS record within kClientHelloLimit, the TLS server
// handshake within kTlsHandshakeLimit, then the stream into the completion queue (waiting while
// it is full). Any failure drops the connection silently; the permit goes back when the worker
// ends.
rt::Awaitable<void> admin_tls_handshake(boost::asio::ip::tcp::socket socket, AdminSocketAddress peer,
                                        std::shared_ptr<const admin_https::AdminTlsConfig> config,
                                        rt::mpsc::Sender<CompletedHandshake> completions, HandshakeGate::Permit permit);

// True once the socket holds the peer's whole first TLS record (read ahead, nothing consumed);
// false when the peer closes, fails or has not sent it by `deadline`.
rt::Awaitable<bool> await_first_tls_record(boost::asio::ip::tcp::socket& socket, rt::Clock::time_point deadline);

// The peer of an accepted socket.
AdminSocketAddress to_admin_socket_address(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace korvane::admin_lifecycle
