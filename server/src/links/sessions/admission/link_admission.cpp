#include "links/sessions/admission/link_admission.hpp"

#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <openssl/crypto.h>

#include "ascii_case.hpp"
#include "links/persistence/linked_server_lookup.hpp"
#include "links/persistence/server_link_settings.hpp"
#include "links/runtime/link_transitions.hpp"
#include "links/sessions/admission/admission_checks.hpp"
#include "links/sessions/admission/admission_slots.hpp"
#include "links/sessions/admission/proof_guard.hpp"
#include "links/sessions/cleanup/link_cleanup.hpp"
#include "links/sessions/events/link_event_recording.hpp"
#include "links/sessions/frame_loop/link_serving.hpp"
#include "links/sessions/handshake/link_frame_io.hpp"
#include "links/sessions/handshake/link_name_clash.hpp"
#include "links/sessions/network_build/network_build.hpp"
#include "links/sessions/registration/link_registration.hpp"
#include "links/sessions/registration/link_session_setup.hpp"
#include "links/sessions/resolution/link_host_resolver.hpp"
#include "links/transport/change_order.hpp"
#include "links/transport/compressed_link_batches.hpp"
#include "links/transport/link_peer_address.hpp"
#include "message_types.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::server_link {
namespace {

using open_nap_session::SessionExitReason;
using server_link_transport::LinkHello;
using Kind = LinkTopologyEventKind;
using Clock = std::chrono::steady_clock;

// The configured linked server a hello names. With a store it is the stored row, read at each
// admission on the blocking pool, so that a row added, edited or deleted while the server runs
// counts from the next dial on; a runtime built without a store answers from its own table.
rt::Awaitable<std::optional<server_link_persistence::LinkPeerEntry>> find_admitted_peer(const LinkRuntime& runtime,
                                                                                      std::string host,
                                                                                      std::uint16_t port) {
  if (const auto& database = runtime.database()) {
    auto load = [repository = server_link_persistence::LinkedServerRepository{*database, nullptr},
                 host = std::move(host), port] {
      return server_link_persistence::load_link_peer_entry(repository, host, port);
    };
    co_return co_await rt::run_blocking(std::move(load));
  }
  const std::vector<server_link_persistence::LinkTarget> links = runtime.configured_links();
  const server_link_persistence::LinkTarget* configured = find_link_peer(links, host, port);
  if (configured == nullptr) co_return std::nullopt;
  server_link_persistence::LinkPeerEntry entry{*configured, std::nullopt};
  if (const auto& credentials = runtime.credentials()) {
    const auto found = credentials->remote_passwords.find({configured->hostname, configured->port});
    if (found != credentials->remote_passwords.end()) entry.remote_password = found->second;
  }
  co_return entry;
}

SessionExitReason refused() { return SessionExitReason::rejected(open_nap_session::MalformedLogin{}); }

// A proven caller is closed without a word to it; this line tells the operator which step closed
// it and under which link name, so that a name kept from every later caller is seen.
std::string proven_refusal_line(std::string_view error_id, const std::string& link_name,
                                std::optional<ReservationRefusal> reason = std::nullopt) {
  std::string text = "KORVANE_SERVER_LINK_REJECTED error_id=";
  text.append(error_id);
  text.append(" name=");
  text.append(server_link_transport::link_log_text(link_name));
  if (reason) {
    text.append(" reason=");
    text.append(reservation_refusal_word(*reason));
  }
  return text;
}

SessionExitReason ended(SessionExitReason::Kind kind) { return SessionExitReason::of(kind); }

// A refusal (message 0) with its reason written before the call is closed; a write that fails
// or outlasts the handshake time is let go, as the close follows anyway.
rt::Awaitable<void> refuse_in_words(LinkSocket& socket, bool big_endian, rt::watch::Receiver<bool>& shutdown,
                                    std::chrono::milliseconds timeout, std::string_view reason,
                                    std::atomic<std::uint64_t>* sent) {
  auto bytes = server_link_transport::encode_link_frame_bytes(protocol::WireMessage{0, protocol::Bytes::copy_of(reason)},
                                                              reason.size(), big_endian);
  if (!bytes) co_return;
  (void)co_await unless_stopping(
      shutdown, write_link_bytes(socket, std::move(*bytes), std::chrono::steady_clock::now() + timeout, sent));
}

// The remote address of the connection, an IPv4 caller in its IPv4 form; none when it cannot be
// read.
std::optional<bans::IpAddress> remote_address(const LinkSocket& socket) {
  boost::system::error_code error;
  const auto endpoint = socket.remote_endpoint(error);
  if (error) return std::nullopt;
  const auto address = endpoint.address();
  bans::IpAddress ip;
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), ip.bytes.begin());
  } else {
    ip.family = bans::IpAddress::Family::V6;
    ip.bytes = address.to_v6().to_bytes();
  }
  return peer_in_ipv4_form(ip);
}

// The hello reply in a compressed container, for a big-endian caller configured for maximum
// compression: one container of its own, so the writer's stream starts fresh with the link.
std::optional<protocol::Bytes> compress_hello_reply(const protocol::Bytes& reply, std::size_t payload_limit) {
  server_link_transport::CompressedLinkBatchWriter writer;
  return writer.compress(reply.view(), payload_limit);
}

// The shared, bounded host lookups of every admission, each waiting at most the login timeout
// the latest admission was given.
std::shared_ptr<host_resolution::HostResolver> shared_link_resolver(
    std::shared_ptr<std::atomic<std::int64_t>> login_timeout_ms) {
  auto shared = std::make_shared<LinkHostResolver>(std::make_shared<host_resolution::SystemHostResolver>());
  return bounded_link_host_resolver(std::move(shared), [login_timeout_ms]() -> std::chrono::nanoseconds {
    return std::chrono::milliseconds(login_timeout_ms->load(std::memory_order_relaxed));
  });
}

// While it lasts, the runtime knows that a caller with a larger link id than this server's is
// being admitted under the link name.
class LargerCaller {
 public:
  LargerCaller(LinkRuntime& runtime, std::string link_name) : runtime_(runtime), link_name_(std::move(link_name)) {
    runtime_.begin_larger_caller(link_name_);
  }
  LargerCaller(const LargerCaller&) = delete;
  LargerCaller& operator=(const LargerCaller&) = delete;
  ~LargerCaller() { runtime_.end_larger_caller(link_name_); }

 private:
  LinkRuntime& runtime_;
  std::string link_name_;
};

class LinkAdmission final : public open_nap_session::InboundLinkService,
                            public std::enable_shared_from_this<LinkAdmission> {
 public:
  explicit LinkAdmission(LinkAdmissionParts parts)
      : runtime_(std::move(parts.runtime)),
        resolver_(parts.resolver ? std::move(parts.resolver) : shared_link_resolver(login_timeout_ms_)),
        log_(std::move(parts.log)) {}

  bool accepts_link_hello(const protocol::WireMessage&) override { return runtime_ != nullptr; }

  rt::Awaitable<SessionExitReason> admit_server_link(open_nap_session::Stream stream,
                                                     std::chrono::milliseconds login_timeout,
                                                     rt::watch::Receiver<bool> shutdown, protocol::WireMessage hello,
                                                     bool big_endian) override {
    // The service outlives every admission it runs.
    const auto self = shared_from_this();
    login_timeout_ms_->store(login_timeout.count(), std::memory_order_relaxed);
    std::optional<Reservation> reservation;
    SessionExitReason reason =
        co_await admit(stream, login_timeout, shutdown, std::move(hello), big_endian, reservation);
    close_link_socket(stream);
    // An admission that ended before its session took over the reservation still holds it: let
    // it go now. The cleanup would too, but only once it has the set-up lock, which another link
    // may hold for its whole initial state; until then every proven caller of the name would be
    // closed without a word.
    if (reservation) {
      auto state = co_await runtime_->link_state().lock();
      release_pending_peer(*state, reservation->link_name, reservation->generation);
    }
    co_return reason;
  }

 private:
  void line(std::string text) const {
    text.push_back('\n');
    if (log_) log_(text);
  }

  // The name and generation an admission reserved, for the release after it ends.
  struct Reservation {
    std::string link_name;
    LinkGeneration generation = 0;
  };

  rt::Awaitable<SessionExitReason> admit(LinkSocket& socket, std::chrono::milliseconds timeout,
                                         rt::watch::Receiver<bool>& shutdown, protocol::WireMessage frame,
                                         bool big_endian, std::optional<Reservation>& reservation);

  std::shared_ptr<LinkRuntime> runtime_;
  std::shared_ptr<std::atomic<std::int64_t>> login_timeout_ms_ = std::make_shared<std::atomic<std::int64_t>>(30000);
  std::shared_ptr<host_resolution::HostResolver> resolver_;
  server_link_transport::LinkLogSink log_;
  ProofGuard proofs_;
  AdmissionSlots slots_;
};

rt::Awaitable<SessionExitReason> LinkAdmission::admit(LinkSocket& socket, std::chrono::milliseconds timeout,
                                                      rt::watch::Receiver<bool>& shutdown,
                                                      protocol::WireMessage frame, bool big_endian,
                                                      std::optional<Reservation>& reservation) {
  LinkRuntime& runtime = *runtime_;
  const LinkByteCounters& counted = runtime.byte_counters();
  ensure_link_cleanup_worker(runtime_, rt::IoContextRef(co_await rt::current_executor));
  if (shutdown.borrow()) co_return ended(SessionExitReason::Kind::Shutdown);
  const std::string address = server_link_transport::peer_ip_text(socket);
  const std::optional<LinkHello> decoded = server_link_transport::decode_link_hello(frame);
  // An address whose proofs kept failing is closed before anything is looked up for its hello;
  // the host it names is kept, so that the linked-server list tells that row why.
  const std::string_view named_host = decoded ? std::string_view(decoded->host) : std::string_view();
  // A held hello is told at most once a minute for its address, with the count held back.
  const ProofThrottle::HelloAdmission admitted = runtime.proof_throttle().admit_hello(address, named_host);
  switch (admitted.gate) {
    case ProofThrottle::HelloGate::open:
      break;
    case ProofThrottle::HelloGate::closed_told: {
      LinkTopologyEvent held{.kind = Kind::linkProofHeld,
                             .host = std::string(named_host),
                             .ip = address,
                             .suppressed = admitted.held_back};
      co_await report_link_event(runtime, std::move(held));
      std::string told = "KORVANE_SERVER_LINK_REJECTED error_id=proof-throttled ip=" +
                         server_link_transport::link_log_text(address);
      if (admitted.held_back != 0) told += " held_back=" + std::to_string(admitted.held_back);
      line(std::move(told));
      co_return refused();
    }
    case ProofThrottle::HelloGate::closed:
      co_return refused();
  }
  if (!decoded || !runtime.identity()) co_return refused();
  const LinkHello& hello = *decoded;
  const auto event = [&](Kind kind) { return LinkTopologyEvent{.kind = kind, .host = hello.host, .ip = address}; };

  const NetworkBuild build = parse_network_build(hello.network_build);
  if (build == NetworkBuild::Unsupported) {
    LinkTopologyEvent bad = event(Kind::linkBadVersion);
    bad.version = server_link_transport::link_log_text(hello.network_build);
    co_await report_link_event(runtime, std::move(bad));
    if (log_) log_(unsupported_network_build_line(server_link_transport::link_log_text(hello.host), hello.port,
                                                  hello.network_build));
    co_return refused();
  }
  const bool build_19 = build == NetworkBuild::Build19;
  const auto dialect = server_link_transport::classify_link_dialect(build_19, hello.software);
  server_link_transport::log_link_dialect("inbound", hello.host, hello.port, build_19, dialect, hello.software, log_);
  const std::optional<std::string> clash = name_clash_line(runtime, hello.host, address);
  if (clash) line(*clash);
  const std::int32_t own_link_id = runtime.own_link_id();
  if (hello.link_id == own_link_id) {
    {
      LinkTopologyEvent reported = event(Kind::linkInvalidHandle);
      co_await report_link_event(runtime, std::move(reported));
    }
    co_return refused();
  }
  const std::optional<server_link_persistence::LinkPeerEntry> peer =
      co_await find_admitted_peer(runtime, hello.host, hello.port);
  if (!peer) {
    {
      LinkTopologyEvent reported = event(Kind::linkNotListed);
      co_await report_link_event(runtime, std::move(reported));
    }
    // A caller that announced this build's marker is told so before the close, which it tells its
    // operator as this refusal; every other caller only sees the close. It learns no more than the
    // close says: the name it gave is not taken here.
    if (server_link_transport::announces_change_order(hello.extra)) {
      co_await refuse_in_words(socket, big_endian, shutdown, timeout, server_link_transport::kLinkNoRowRefusal,
                               counted.sent.get());
    }
    co_return refused();
  }
  {
    auto state = co_await runtime.link_state().lock();
    note_name_clash(runtime, *state, hello.host, clash.has_value());
  }
  const std::string link_name = peer->target.endpoint;
  // Both servers may be dialing each other now: until this caller is reserved or refused, this
  // server's own dial to it, should it get no answer, gives way to it.
  std::optional<LargerCaller> larger_caller;
  if (own_link_id < hello.link_id) larger_caller.emplace(runtime, link_name);

  if (const auto& database = runtime.database()) {
    auto load = [database = *database] { return server_link_persistence::load_server_link_settings(database); };
    auto settings = co_await rt::run_blocking(std::move(load));
    if (!settings) {
      line("KORVANE_SERVER_LINK_DEGRADED error_id=max-direct-links-unavailable");
    } else if (settings->max_direct_links) {
      const std::uint32_t limit = *settings->max_direct_links;
      std::size_t others = 0;
      {
        auto directory = co_await runtime.directory().lock();
        for (const auto& [name, entry] : directory->direct_servers) others += name != link_name ? 1 : 0;
      }
      if (others >= limit) {
        LinkTopologyEvent full = event(Kind::linkMaxServers);
        full.limit = static_cast<std::int32_t>(limit);
        co_await report_link_event(runtime, std::move(full));
        line("KORVANE_SERVER_LINK_REJECTED error_id=max-direct-links");
        co_return refused();
      }
    }
  }
  std::size_t payload_limit = 0;
  {
    auto state = co_await runtime.link_state().lock();
    payload_limit = static_cast<std::size_t>(state->max_frame_length);
  }

  // The caller proves who it is before anything is reserved for it.
  if (peer->target.auth_mode == server_link_persistence::LinkAuthMode::Password) {
    if (!peer->remote_password) co_return refused();
    const protocol::SecretBytes* password = &*peer->remote_password;
    const auto challenge_value = proofs_.next_challenge(link_name);
    if (!challenge_value) co_return refused();
    const auto challenge = server_link_transport::encode_link_challenge(*challenge_value);
    if (!challenge) co_return refused();
    auto bytes = server_link_transport::encode_link_frame_bytes(
        protocol::WireMessage{protocol::kLinkChallengeType, protocol::Bytes::copy_of(*challenge)}, payload_limit,
        big_endian);
    if (!bytes) co_return refused();
    const auto written = co_await unless_stopping(
        shutdown, write_link_bytes(socket, std::move(*bytes), Clock::now() + timeout, counted.sent.get()));
    if (!written) co_return ended(SessionExitReason::Kind::Shutdown);
    if (!*written) co_return refused();
    auto read = co_await unless_stopping(
        shutdown, read_link_frame(socket, timeout, payload_limit, big_endian, counted.received.get()));
    if (!read) co_return ended(SessionExitReason::Kind::Shutdown);
    auto& proof = *read;
    if (!proof) co_return refused();
    const bool proven = server_link_transport::verify_link_proof(*challenge, *password, *proof);
    if (!proven) {
      const bool hold = runtime.proof_throttle().record_failure(address, hello.host);
      {
        LinkTopologyEvent reported = event(Kind::linkInvalidPassword);
        co_await report_link_event(runtime, std::move(reported));
      }
      if (hold) {
        {
          LinkTopologyEvent reported = event(Kind::linkProofHold);
          co_await report_link_event(runtime, std::move(reported));
        }
        line("KORVANE_SERVER_LINK_PROOF_HOLD ip=" + server_link_transport::link_log_text(address) +
             " host=" + server_link_transport::link_log_text(hello.host) +
             " minutes=" + std::to_string(kProofThrottleTime.count()));
      }
      co_return refused();
    }
  } else {
    const auto remote = remote_address(socket);
    if (!remote) co_return refused();
    auto raced = co_await unless_stopping(shutdown, rt::timeout(timeout, resolver_->resolve(hello.host)));
    if (!raced) co_return ended(SessionExitReason::Kind::Shutdown);
    auto& resolved = *raced;
    const bool matched = resolved && *resolved && peer_address_matches(**resolved, *remote);
    if (!matched) {
      line("KORVANE_SERVER_LINK_REJECTED error_id=resolve-mismatch");
      {
      LinkTopologyEvent reported = event(Kind::linkInvalidIp);
      co_await report_link_event(runtime, std::move(reported));
    }
      co_return refused();
    }
  }

  // One proven caller at a time per name: a second waits, within the handshake timeout, for the
  // first to let go of the name (the name's previous link, ending, lets go of it only after its
  // users have left). A caller that has not proven itself holds nothing, so it cannot keep the
  // real peer out.
  const auto slot = co_await slots_.take_by(link_name, Clock::now() + timeout, shutdown);
  if (!slot) {
    if (shutdown.borrow()) co_return ended(SessionExitReason::Kind::Shutdown);
    line(proven_refusal_line("name-busy", link_name));
    co_return refused();
  }

  const LinkGeneration generation = runtime.next_generation();
  std::expected<void, ReservationRefusal> reserved = std::unexpected(ReservationRefusal::ServerNameLinked);
  {
    bool overlap = false;
    {
      auto directory = co_await runtime.directory().lock();
      overlap = hello_names_overlap(*directory, hello.server_names);
    }
    if (!overlap) {
      auto state = co_await runtime.link_state().lock();
      reserved = reserve_admitted_peer(*state, link_name, generation, hello, own_link_id);
      if (reserved) reservation = Reservation{link_name, generation};
    }
  }
  larger_caller.reset();
  if (!reserved) {
    bool claimed = false;
    {
      auto state = co_await runtime.link_state().lock();
      claimed = state->topology.claimed_peer_names.contains(link_name);
    }
    if (!claimed) {
      LinkTopologyEvent reported = event(Kind::linkDisabled);
      co_await report_link_event(runtime, std::move(reported));
    }
    line(proven_refusal_line("reservation-refused", link_name, reserved.error()));
    co_return refused();
  }
  LinkCleanupTicket ticket(runtime, link_name, generation);

  // A proven caller whose session the link state does not take is told by a line as well.
  const auto not_registered = [&] {
    line(proven_refusal_line("registration-refused", link_name));
    return ended(SessionExitReason::Kind::PeerClosed);
  };
  std::optional<LinkSessionHandles> handles;
  {
    auto state = co_await runtime.link_state().lock();
    handles = register_link_session(*state, link_name, hello.server_name, generation, hello.link_id,
                                    LinkDirection::Inbound);
    if (!handles) co_return not_registered();
    if (!set_session_text_mode(*state, link_name, generation, 0) ||
        !set_session_dialect(*state, link_name, generation, static_cast<std::uint8_t>(dialect)) ||
        !set_session_change_order(*state, link_name, generation, hello.extra)) {
      co_return not_registered();
    }
  }
  if (!co_await start_session_initial_sync(runtime, link_name, generation)) co_return not_registered();

  auto setup = co_await runtime.setup_lock().lock();
  const auto reply = server_link_transport::encode_link_hello_reply(runtime.identity()->texts(), build_19);
  auto reply_bytes = reply ? server_link_transport::encode_link_frame_bytes(*reply, payload_limit, big_endian)
                           : std::unexpected(protocol::FrameError{});
  const bool compress = peer->target.compression_mode == server_link_persistence::LinkCompressionMode::Max && big_endian;
  if (reply_bytes && compress) {
    auto container = compress_hello_reply(*reply_bytes, payload_limit);
    reply_bytes = container ? std::expected<protocol::Bytes, protocol::FrameError>(std::move(*container))
                            : std::unexpected(protocol::FrameError{});
  }
  std::optional<bool> replied = false;
  if (reply_bytes) {
    replied = co_await unless_stopping(
        shutdown, write_link_bytes(socket, std::move(*reply_bytes), Clock::now() + timeout, counted.sent.get()));
  }
  if (!replied) {
    co_await refresh_link_sessions(runtime, link_name, generation);
    co_return ended(SessionExitReason::Kind::Shutdown);
  }
  if (!*replied) {
    co_await refresh_link_sessions(runtime, link_name, generation);
    co_return ended(SessionExitReason::Kind::Io);
  }
  LinkServingInputs serving{
      .runtime = runtime_,
      .socket = &socket,
      .link_name = link_name,
      .generation = generation,
      .handles = std::move(*handles),
      .max_frame_length = payload_limit,
      .handshake_timeout = timeout,
      .peer_link_id = hello.link_id,
      .big_endian = big_endian,
      .accepted = true,
      .compress = compress,
      .peer_runs_korvane_server = server_link_transport::peer_runs_korvane_server(hello.software),
      .dialect = dialect,
      .stop = shutdown,
      .announcement = ServerAnnouncement{.host = hello.host,
                                         .alias = {},
                                         .software = hello.software,
                                         .server_name = hello.server_name,
                                         .extra = hello.extra,
                                         .link_id = hello.link_id,
                                         .parent_link_id = own_link_id,
                                         .port = hello.port,
                                         .flag = 1,
                                         .alias_flag = 0},
      .log = log_};
  const LinkServingOutcome served = co_await serve_link_session(std::move(serving), std::move(setup), ticket);
  switch (served.end) {
    case LinkServingEnd::SyncStopped:
      co_await refresh_link_sessions(runtime, link_name, generation);
      co_return ended(SessionExitReason::Kind::Shutdown);
    case LinkServingEnd::SyncFailed:
      co_await refresh_link_sessions(runtime, link_name, generation);
      co_return ended(SessionExitReason::Kind::Io);
    case LinkServingEnd::PublishFailed:
      co_await refresh_link_sessions(runtime, link_name, generation);
      co_return ended(SessionExitReason::Kind::PeerClosed);
    case LinkServingEnd::Stopped:
      co_return ended(SessionExitReason::Kind::Shutdown);
    case LinkServingEnd::Ended:
      break;
  }
  co_return ended(SessionExitReason::Kind::Io);
}

}  // namespace

std::shared_ptr<open_nap_session::InboundLinkService> new_inbound_link_service(LinkAdmissionParts parts) {
  return std::make_shared<LinkAdmission>(std::move(parts));
}

}  // namespace korvane::server_link
