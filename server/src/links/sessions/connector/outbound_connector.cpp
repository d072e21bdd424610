#include "links/sessions/connector/outbound_connector.hpp"

#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "ascii_case.hpp"
#include "links/runtime/link_transitions.hpp"
#include "links/sessions/cleanup/link_cleanup.hpp"
#include "links/sessions/events/link_event_recording.hpp"
#include "links/sessions/frame_loop/link_serving.hpp"
#include "links/sessions/handshake/link_frame_io.hpp"
#include "links/sessions/handshake/link_name_clash.hpp"
#include "links/sessions/registration/link_registration.hpp"
#include "links/sessions/registration/link_session_setup.hpp"
#include "links/transport/link_handshake.hpp"
#include "message_types.hpp"
#include "network/outbound_dial/outbound_dial.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::server_link {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = LinkTopologyEventKind;
namespace transport = server_link_transport;

struct Linked {
  transport::LinkHelloReply reply;
  LinkSocket socket;
};
struct Refused {
  std::string reason;
  // The row's word for a refusal a server of this build sends in words; empty for any other.
  std::string cause;
};
struct Stopped {};
// The peer left the login unanswered: how, as far as the wire tells.
struct NoReply {
  LinkLoginEnd end = LinkLoginEnd::NoReply;
};
struct Failed {};
// The peer answered under another server name than the one its row names: it was renamed, and a
// link made under the new name would not match what the network knows of it.
struct Renamed {
  std::string server_name;
};
using DialOutcome = std::variant<Linked, Refused, Stopped, NoReply, Failed, Renamed>;

struct DialRequest {
  const OutboundConnectorInputs& attempt;
  std::size_t payload_limit = 0;
  bool build_19 = true;
};

// Keepalive probes after the configured silence, and no write delay: a link carries many small
// frames in a row (a search's results, a channel's lines), and a delayed write would hold each
// run of them until the peer's delayed acknowledgement, some 40 ms on Linux. Accepted links get
// both from the listener.
void set_keepalive(LinkSocket& socket, const OutboundConnectorInputs& attempt) {
  boost::system::error_code error;
  socket.set_option(boost::asio::ip::tcp::no_delay(true), error);
  if (error && attempt.log) attempt.log("KORVANE_LINK_KEEPALIVE_DEGRADED error=" + error.message() + "\n");
  error.clear();
  socket.set_option(boost::asio::socket_base::keep_alive(true), error);
  const auto capped = [](std::uint32_t secs) { return static_cast<int>(std::min<std::uint32_t>(secs, INT32_MAX)); };
  if (!error) {
    const int idle = capped(attempt.keepalive_idle_secs);
    const int interval = capped(attempt.keepalive_interval_secs);
    if (::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0) {
      error = boost::system::error_code(errno, boost::system::system_category());
    }
  }
  if (error && attempt.log) attempt.log("KORVANE_LINK_KEEPALIVE_DEGRADED error=" + error.message() + "\n");
}

rt::Awaitable<std::vector<std::int32_t>> known_link_ids(LinkRuntime& runtime) {
  auto state = co_await runtime.link_state().lock();
  std::vector<std::int32_t> ids;
  for (const auto& [id, name] : state->topology.server_name_by_link_id) ids.push_back(id);
  co_return ids;
}

rt::Awaitable<DialOutcome> dial_server_link(const DialRequest& request) {
  const OutboundConnectorInputs& attempt = request.attempt;
  LinkRuntime& runtime = *attempt.runtime;
  const LinkByteCounters& counted = runtime.byte_counters();
  const auto timeout = attempt.handshake_timeout;
  rt::watch::Receiver<bool> stop = attempt.stop;
  auto raced = co_await unless_stopping(
      stop, rt::timeout(timeout, outbound_dial::dial_outbound(attempt.address, attempt.port, timeout)));
  if (!raced) co_return Stopped{};
  auto connected = std::move(*raced);
  if (!connected || !*connected) {
    const std::error_code failure = connected ? connected->error() : std::make_error_code(std::errc::timed_out);
    const std::string error = failure.message();
    {
      LinkTopologyEvent reported1{.kind = Kind::linkConnectFailed,
                                  .host = attempt.host,
                                  .reason = error,
                                  .error_word = std::string(outbound_dial::dial_failure_word(failure)),
                                  .called = called_endpoint_text(attempt.address, attempt.port)};
      co_await report_link_event(runtime, std::move(reported1));
    }
    co_return Failed{};
  }
  LinkSocket socket = std::move(**connected);
  set_keepalive(socket, attempt);

  const auto identity = runtime.identity()->texts();
  const auto ids = co_await known_link_ids(runtime);
  // The name as it is saved now: a server name changed while running is announced at the next
  // hello, the one the attempt was given only while the identity has none.
  const std::string& own_name = identity.server_name.empty() ? attempt.own_name : identity.server_name;
  const auto hello = transport::encode_link_hello(own_name, attempt.own_port, identity, ids, request.build_19);
  if (!hello) co_return Failed{};
  auto announce = transport::encode_link_frame_bytes(
      protocol::WireMessage{920, protocol::Bytes::copy_of(transport::kLinkAnnouncePayload)}, request.payload_limit,
      true);
  auto hello_bytes = transport::encode_link_frame_bytes(*hello, request.payload_limit, true);
  if (!announce || !hello_bytes) co_return Failed{};
  const auto deadline = Clock::now() + timeout;
  for (auto* bytes : {&*announce, &*hello_bytes}) {
    const auto written =
        co_await unless_stopping(stop, write_link_bytes(socket, std::move(*bytes), deadline, counted.sent.get()));
    if (!written) co_return Stopped{};
    if (!*written) co_return Failed{};
  }
  transport::CompressedLinkFrameReader containers(attempt.log);
  bool challenged = false;
  while (true) {
    auto read = co_await unless_stopping(
        stop, read_link_reply(socket, timeout, request.payload_limit, true, counted.received.get()));
    if (!read) co_return Stopped{};
    auto& frame = *read;
    if (!frame) {
      if (frame.error() == LinkReadEnd::TimedOut) co_return NoReply{LinkLoginEnd::NoReply};
      co_return NoReply{challenged ? LinkLoginEnd::ClosedAfterProof : LinkLoginEnd::ClosedAfterLogin};
    }
    auto message = transport::unwrap_handshake_message(*frame, containers, request.payload_limit);
    if (!message) co_return Failed{};
    if (message->type == protocol::kLinkChallengeType) {
      const auto challenge = transport::decode_link_challenge(*message);
      if (!challenge) co_return Failed{};
      const auto proof = transport::compute_link_proof(*challenge, attempt.password);
      auto bytes = transport::encode_link_frame_bytes(
          protocol::WireMessage{protocol::kLinkProofType, protocol::Bytes::copy_of(proof.expose().view())},
          request.payload_limit, true);
      if (!bytes) co_return Failed{};
      const auto written = co_await unless_stopping(
          stop, write_link_bytes(socket, std::move(*bytes), Clock::now() + timeout, counted.sent.get()));
      if (!written) co_return Stopped{};
      if (!*written) co_return Failed{};
      challenged = true;
      continue;
    }
    if (message->type == 0) {
      const std::string reason = transport::link_log_text(transport::decode_link_refusal_text(message->payload.view()));
      if (attempt.log) {
        attempt.log("KORVANE_SERVER_LINK_REFUSED host=" + encoding::ascii_lowercase(attempt.host) +
                    " port=" + std::to_string(attempt.port) + " network_build=" + (request.build_19 ? "19" : "18") +
                    " reason=" + reason + "\n");
      }
      if (challenged) {
        LinkTopologyEvent reported3{.kind = Kind::linkRefused,
                                    .host = attempt.host,
                                    .reason = reason,
                                    .called = called_endpoint_text(attempt.address, attempt.port)};
        co_await report_link_event(runtime, std::move(reported3));
        co_return Failed{};
      }
      co_return Refused{reason, std::string(transport::link_refusal_cause(reason).value_or(""))};
    }
    if (message->type != protocol::kLinkHelloReplyType) co_return Failed{};
    auto reply = transport::decode_link_hello_reply(*message);
    if (!reply) co_return Failed{};
    const std::optional<std::string> clash = name_clash_line(runtime, reply->server_name, attempt.address);
    if (clash && attempt.log) attempt.log(*clash + "\n");
    {
      auto state = co_await runtime.link_state().lock();
      note_name_clash(runtime, *state, attempt.host, clash.has_value());
    }
    if (!reply->server_name.empty() && !encoding::equal_ignoring_ascii_case(reply->server_name, attempt.host)) {
      co_return Renamed{std::move(reply->server_name)};
    }
    {
      LinkTopologyEvent reported4{.kind = Kind::linkLoggingIn, .host = attempt.host};
      co_await report_link_event(runtime, std::move(reported4));
    }
    co_return Linked{std::move(*reply), std::move(socket)};
  }
}

rt::Awaitable<OutboundLinkResult> run_attempt(OutboundConnectorInputs& attempt) {
  LinkRuntime& runtime = *attempt.runtime;
  ensure_link_cleanup_worker(attempt.runtime, rt::IoContextRef(co_await rt::current_executor));
  LinkCleanupTicket ticket(runtime, attempt.link_name, attempt.generation);
  std::size_t payload_limit = 0;
  {
    auto state = co_await runtime.link_state().lock();
    if (!runtime.identity()) co_return OutboundLinkResult::Retry;
    payload_limit = static_cast<std::size_t>(state->max_frame_length);
  }
  bool build_19 = runtime.identity()->network_build() != transport::kNetworkBuild18;
  // Named first: a braced argument does not reach a coroutine's frame safely with g++ 12.
  const DialRequest first{attempt, payload_limit, build_19};
  DialOutcome outcome = co_await dial_server_link(first);
  // A server of this build that says why it refuses takes no call under the older build either.
  const auto* first_refusal = std::get_if<Refused>(&outcome);
  if (build_19 && first_refusal != nullptr && first_refusal->cause.empty()) {
    if (attempt.log) {
      attempt.log("KORVANE_SERVER_LINK_BUILD_FALLBACK host=" + encoding::ascii_lowercase(attempt.host) +
                  " port=" + std::to_string(attempt.port) + " from=19 to=18\n");
    }
    build_19 = false;
    const DialRequest fallback{attempt, payload_limit, false};
    outcome = co_await dial_server_link(fallback);
  }
  if (auto* refused = std::get_if<Refused>(&outcome)) {
    {
      LinkTopologyEvent reported5{.kind = Kind::linkRefused,
                                  .host = attempt.host,
                                  .reason = refused->reason,
                                  .error_word = refused->cause,
                                  .called = called_endpoint_text(attempt.address, attempt.port)};
      co_await report_link_event(runtime, std::move(reported5));
    }
    co_return OutboundLinkResult::Backoff;
  }
  if (const auto* no_reply = std::get_if<NoReply>(&outcome)) {
    const LinkLoginEnd end = no_reply->end;
    bool current = false;
    {
      auto state = co_await runtime.link_state().lock();
      const auto pending = state->pending_peers.find(attempt.link_name);
      current = pending != state->pending_peers.end() && pending->second.generation == attempt.generation;
    }
    // Not this attempt's to report when its reservation went to another attempt, or when the
    // peer is dialing this server at the same time from a larger link id: that link wins.
    if (!current || runtime.has_larger_caller(attempt.link_name)) co_return OutboundLinkResult::Retry;
    {
      LinkTopologyEvent reported6{.kind = Kind::linkNoReply,
                                  .host = attempt.host,
                                  .called = called_endpoint_text(attempt.address, attempt.port),
                                  .login_end = end};
      co_await report_link_event(runtime, std::move(reported6));
    }
    co_return OutboundLinkResult::Backoff;
  }
  if (auto* renamed = std::get_if<Renamed>(&outcome)) {
    if (attempt.log) {
      attempt.log("KORVANE_SERVER_LINK_REJECTED error_id=renamed host=" + encoding::ascii_lowercase(attempt.host) +
                  " port=" + std::to_string(attempt.port) +
                  " server_name=" + transport::link_log_text(renamed->server_name) + "\n");
    }
    {
      LinkTopologyEvent reported7{
          .kind = Kind::linkRenamed, .host = attempt.host, .server_name = std::move(renamed->server_name)};
      co_await report_link_event(runtime, std::move(reported7));
    }
    co_return OutboundLinkResult::Backoff;
  }
  if (std::holds_alternative<Stopped>(outcome)) co_return OutboundLinkResult::Stop;
  if (std::holds_alternative<Failed>(outcome)) co_return OutboundLinkResult::Backoff;

  Linked& linked = std::get<Linked>(outcome);
  const auto dialect = transport::classify_link_dialect(build_19, linked.reply.software);
  transport::log_link_dialect("outbound", attempt.host, attempt.port, build_19, dialect, linked.reply.software,
                              attempt.log);
  if (linked.reply.link_id == runtime.own_link_id()) {
    close_link_socket(linked.socket);
    co_return OutboundLinkResult::Retry;
  }
  std::optional<LinkSessionHandles> handles;
  {
    auto state = co_await runtime.link_state().lock();
    handles = register_link_session(*state, attempt.link_name, linked.reply.server_name, attempt.generation,
                                    linked.reply.link_id, LinkDirection::Outbound);
    if (!handles) co_return OutboundLinkResult::Retry;
    if (!set_session_text_mode(*state, attempt.link_name, attempt.generation, 0) ||
        !set_session_dialect(*state, attempt.link_name, attempt.generation, static_cast<std::uint8_t>(dialect)) ||
        !set_session_change_order(*state, attempt.link_name, attempt.generation, linked.reply.extra)) {
      co_return OutboundLinkResult::Retry;
    }
  }
  if (!co_await start_session_initial_sync(runtime, attempt.link_name, attempt.generation)) {
    co_return OutboundLinkResult::Retry;
  }
  auto setup = co_await runtime.setup_lock().lock();
  LinkServingInputs serving{
      .runtime = attempt.runtime,
      .socket = &linked.socket,
      .link_name = attempt.link_name,
      .generation = attempt.generation,
      .handles = std::move(*handles),
      .max_frame_length = payload_limit,
      .handshake_timeout = attempt.handshake_timeout,
      .peer_link_id = linked.reply.link_id,
      .big_endian = true,
      .accepted = false,
      .compress = attempt.compression == server_link_persistence::LinkCompressionMode::Max,
      .peer_runs_korvane_server = server_link_transport::peer_runs_korvane_server(linked.reply.software),
      .dialect = dialect,
      .stop = attempt.stop,
      .announcement = ServerAnnouncement{.host = encoding::ascii_lowercase(attempt.host),
                                         .alias = {},
                                         .software = linked.reply.software,
                                         .server_name = linked.reply.server_name,
                                         .extra = linked.reply.extra,
                                         .link_id = linked.reply.link_id,
                                         .parent_link_id = runtime.own_link_id(),
                                         .port = attempt.port,
                                         .flag = 0,
                                         .alias_flag = 0},
      .log = attempt.log};
  const LinkServingOutcome served = co_await serve_link_session(std::move(serving), std::move(setup), ticket);
  switch (served.end) {
    case LinkServingEnd::SyncStopped:
    case LinkServingEnd::SyncFailed:
    case LinkServingEnd::PublishFailed:
      co_await refresh_link_sessions(runtime, attempt.link_name, attempt.generation);
      close_link_socket(linked.socket);
      co_return served.end == LinkServingEnd::SyncStopped ? OutboundLinkResult::Stop : OutboundLinkResult::Backoff;
    case LinkServingEnd::Stopped:
      close_link_socket(linked.socket);
      co_return OutboundLinkResult::Stop;
    case LinkServingEnd::Ended:
      break;
  }
  close_link_socket(linked.socket);
  co_return OutboundLinkResult::Backoff;
}

}  // namespace

rt::Awaitable<OutboundLinkResult> connect_outbound_link(OutboundConnectorInputs attempt) {
  const OutboundLinkResult result = co_await run_attempt(attempt);
  attempt.password = protocol::SecretBytes();
  // An attempt that ended before its session was registered (no answer, a refusal, a failed
  // connect) still holds the name's reservation: let it go now. The cleanup would too, but only
  // once it has the set-up lock, which another link may hold for its whole initial state; until
  // then every redial of this name would be skipped without a word.
  {
    auto state = co_await attempt.runtime->link_state().lock();
    release_pending_peer(*state, attempt.link_name, attempt.generation);
  }
  co_return result;
}

}  // namespace korvane::server_link
