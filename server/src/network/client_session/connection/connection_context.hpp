#pragma once
// What every connection task of the client endpoints receives: the limits and live values it
// reads, the shutdown signal, the counters, the owners it hands a connection to (server links,
// guild peers, the client session plain or over TLS), the client-port TLS handle, and the
// session hand-over. Socket-facing code only (this header brings in Asio and its TLS layer).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "network/client_session/connection/connection_limit.hpp"
#include "network/client_session/connection/extension_negotiation.hpp"
#include "network/client_session/commands/session_command.hpp"
#include "network/client_session/lifecycle/session_end.hpp"
#include "network/client_session/lifecycle/session_exit_reason.hpp"
#include "network/client_tls/client_tls_handle.hpp"
#include "settings/control/open_nap_settings_control.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/watch.hpp"
#include "state/session_registry/registry_error.hpp"
#include "state/session_registry/lifecycle/session_registration.hpp"
#include "wire_message.hpp"

namespace korvane::ncp_hash {
class OperationLog;
}
namespace korvane::shares {
class ShareWriterHealth;
}
namespace korvane::login_consent {
struct ConsentStore;
}

namespace korvane::open_nap_session {

using Stream = boost::asio::ip::tcp::socket;
// A client connection after the in-band upgrade: the server side of TLS over the same socket.
using TlsStream = boost::asio::ssl::stream<Stream>;

// The first frame of a connection, exactly as received (header and payload).
struct FirstFrame {
  std::vector<char> raw;
  std::uint16_t message_type = 0;
  protocol::Bytes payload;
};

// The server links' side of an inbound link: the hello check and the admission, which runs the
// handshake and the link session and ends the connection with its result.
class InboundLinkService {
 public:
  virtual ~InboundLinkService() = default;
  virtual bool accepts_link_hello(const protocol::WireMessage& hello) = 0;
  virtual rt::Awaitable<SessionExitReason> admit_server_link(Stream stream, std::chrono::milliseconds login_timeout,
                                                             rt::watch::Receiver<bool> shutdown,
                                                             protocol::WireMessage hello, bool big_endian) = 0;
};

// The guild's side of an inbound guild hello: the acceptor handshake (with its time limit,
// refusal and event) and, once connected, the peer connection.
class InboundGuildService {
 public:
  virtual ~InboundGuildService() = default;
  virtual rt::Awaitable<SessionExitReason> accept_guild_peer(Stream stream, FirstFrame hello) = 0;
};

// What the connection task learned of a client connection before its session.
struct SessionHandOverFacts {
  std::optional<std::vector<char>> pre_read;  // raw bytes of a frame read and not consumed
  std::optional<std::chrono::steady_clock::time_point> login_deadline;
  boost::asio::ip::tcp::endpoint peer;
  std::optional<boost::asio::ip::tcp::endpoint> local;
  NegotiatedExtensions extensions;
  bool hello_allowed = true;
  bool fingerprint_allowed = false;
};

// What the connection task gives the client session, over the TCP stream or the TLS stream.
template <class S>
struct BasicSessionHandOver : SessionHandOverFacts {
  BasicSessionHandOver(S s) : stream(std::move(s)) {}
  S stream;
};
using SessionHandOver = BasicSessionHandOver<Stream>;
using TlsSessionHandOver = BasicSessionHandOver<TlsStream>;

struct ConnectionContext;
struct SessionCommandRunner;

// The client session's entry: runs the session over the handed-over connection to its end.
using ClientSessionEntry =
    std::function<rt::Awaitable<SessionExitReason>(SessionHandOver, const ConnectionContext&,
                                                   rt::mpsc::Sender<SessionCommand>)>;
// The same session over the TLS stream of an upgraded connection.
using TlsSessionEntry =
    std::function<rt::Awaitable<SessionExitReason>(TlsSessionHandOver, const ConnectionContext&,
                                                   rt::mpsc::Sender<SessionCommand>)>;

struct ConnectionContext {
  // Follows the settings' login time-out live; read once per deadline.
  std::shared_ptr<std::atomic<std::uint64_t>> login_timeout_ms;
  std::size_t max_payload = 0;
  std::size_t buffer_limit = 0;  // the frame decoder's buffer limit
  std::optional<rt::watch::Receiver<bool>> shutdown;  // none: never shuts down
  std::shared_ptr<std::atomic<std::uint64_t>> received_bytes;     // optional
  std::shared_ptr<std::atomic<std::uint64_t>> transmitted_bytes;  // optional
  std::shared_ptr<InboundLinkService> links;  // optional
  std::shared_ptr<InboundGuildService> guild;  // optional
  ConnectionLimit connection_limit;
  std::shared_ptr<std::atomic<std::uint64_t>> open_connections;
  std::uint32_t keepalive_time_secs = 60;
  std::uint32_t keepalive_interval_secs = 10;
  std::chrono::seconds motd_repeat_window{30};
  ClientSessionEntry session_entry;  // empty until the client session is wired in
  // Set by the listener for each run: the rows that ask for it run their command in the session
  // through it. Absent: every command goes through the command queue.
  std::shared_ptr<const SessionCommandRunner> command_runner;
  // Client-port TLS (optional: without it no upgrade is offered) and the session entry after
  // an upgrade (empty until the TLS session is wired in).
  std::shared_ptr<const open_nap_tls::ClientTlsHandle> tls;
  TlsSessionEntry tls_session_entry;
  // The live client settings and server name; a session without them refuses every login.
  std::optional<rt::watch::Receiver<open_nap_settings::RuntimeConfiguration>> client_settings;
  // The login consent store, read when a login is accepted; absent: the consent notice goes to
  // every user while consent is required.
  std::shared_ptr<const login_consent::ConsentStore> consent_store;
  // The diagnostic log's queue (Unix seconds, line); absent: the log is off.
  std::function<void(std::uint64_t, std::string)> diagnostic_log;
  // The NCP limits of a session: the inflated size of a container (the default, and the one
  // for clients granted 9203), the hash-proof interval and reply time, and how many payload
  // bytes of hash commands may wait unanswered before the session stops taking frames.
  std::size_t container_limit = 8192;
  std::size_t korvane_container_limit = 65535;
  std::chrono::seconds hash_proof_interval{60};
  std::chrono::seconds hash_proof_reply_timeout{10};
  std::uint64_t hash_pending_limit = 256 * 1024;
  std::shared_ptr<ncp_hash::OperationLog> operation_log;  // optional
  // The share writer's health while the share runtime serves sessions; absent: no share
  // runtime, and share frames get the runtime-unavailable answers.
  std::shared_ptr<const shares::ShareWriterHealth> share_health;
  // The steps a session's end runs, read there by every session of the context: the registry
  // clean-up (blocking; empty: the removal of a session without channels, else the channel step
  // that leaves every channel before the session is removed) and the share session's end.
  SessionEndSteps session_end_steps{.end_share_session = end_client_share_session};
};

std::chrono::milliseconds current_login_timeout(const ConnectionContext& context);

// Adds with saturation.
void add_saturating(std::atomic<std::uint64_t>& counter, std::uint64_t amount);
// Lowers by one, leaving zero unchanged.
void decrement_to_zero(std::atomic<std::uint64_t>& counter);

}  // namespace korvane::open_nap_session
