#include "network/client_session/connection/connection_task.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <limits>
#include <variant>

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include "frame.hpp"
#include "message_types.hpp"
#include "network/client_session/connection/readable_branch.hpp"
#include "network/client_session/connection/tls_stream.hpp"
#include "network/client_tls/client_tls_config.hpp"
#include "rt/tasks/optional_branch.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::open_nap_session {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::uint16_t kLinkPrefaceType = 920;
constexpr std::uint16_t kLinkHelloType = 8000;
constexpr std::uint16_t kGuildHelloType = 9000;

using Clock = std::chrono::steady_clock;

SessionExitReason reason(SessionExitReason::Kind kind) { return SessionExitReason::of(kind); }
SessionExitReason framing() { return SessionExitReason::rejected(Framing{}); }
SessionExitReason malformed_login() { return SessionExitReason::rejected(MalformedLogin{}); }

void count_received(const ConnectionContext& context, std::size_t bytes) {
  if (context.received_bytes) add_saturating(*context.received_bytes, bytes);
}

bool shutdown_seen(const ConnectionContext& context) {
  if (!context.shutdown) return false;
  auto changed = context.shutdown->has_changed();
  return !changed || *changed;  // a change, or every sender gone
}

// Waits on the shutdown signal (first) and on `op` under a deadline: Shutdown, LoginTimeout or
// the operation's own result.
template <class T>
rt::Awaitable<std::expected<T, SessionExitReason>> race(rt::Awaitable<std::expected<T, SessionExitReason>> op,
                                                        const ConnectionContext& context, Clock::time_point deadline) {
  if (shutdown_seen(context)) co_return std::unexpected(reason(SessionExitReason::Kind::Shutdown));
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto timed = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  std::variant<std::expected<T, SessionExitReason>, std::tuple<boost::system::error_code>> outcome;
  if (context.shutdown) {
    rt::watch::Receiver<bool> shutdown = *context.shutdown;
    auto changed = shutdown.changed();
    auto raced = co_await (std::move(op) || std::move(timed) || std::move(changed));
    if (raced.index() == 2) co_return std::unexpected(reason(SessionExitReason::Kind::Shutdown));
    if (raced.index() == 1) {
      outcome.template emplace<1>(std::get<1>(raced));
    } else {
      outcome.template emplace<0>(std::move(std::get<0>(raced)));
    }
  } else {
    auto raced = co_await (std::move(op) || std::move(timed));
    if (raced.index() == 1) {
      outcome.template emplace<1>(std::get<1>(raced));
    } else {
      outcome.template emplace<0>(std::move(std::get<0>(raced)));
    }
  }
  // The shutdown wins over anything that completed at the same moment.
  if (shutdown_seen(context)) co_return std::unexpected(reason(SessionExitReason::Kind::Shutdown));
  if (outcome.index() == 1) co_return std::unexpected(reason(SessionExitReason::Kind::LoginTimeout));
  co_return std::move(std::get<0>(outcome));
}

// Until the first bytes (or the end of the stream, or an error, which the read then meets) are
// at hand: a connection that has sent nothing yet holds one readiness wait, the deadline's timer
// and the shutdown signal's branch, and no buffer or read in flight. Not a coroutine: the select
// runs in the awaiting frame, which also holds `shutdown` (a copy of the context's signal, or
// none) for as long as the wait lasts.
auto first_bytes_or_end(Stream& stream, std::optional<rt::watch::Receiver<bool>>& shutdown,
                        Clock::time_point deadline) {
  using Stopping = rt::OptionalBranch<rt::watch::Receiver<bool>::ChangedBranch>;
  return rt::select_biased(shutdown ? Stopping(shutdown->changed_branch()) : Stopping(),
                           ReadableBranch(stream, std::make_shared<ReadableSlot>()), rt::sleep_until_branch(deadline));
}

// What the wait for the first bytes ended with, from the index of the branch that won: Shutdown
// or LoginTimeout as race() gives them; nothing when the bytes are there.
std::optional<SessionExitReason> first_bytes_outcome(std::size_t winner, const ConnectionContext& context) {
  if (winner == 0) return reason(SessionExitReason::Kind::Shutdown);
  // The shutdown wins over anything that completed at the same moment. A wait that lost stays
  // in flight until the socket closes; its handler holds only the slot.
  if (shutdown_seen(context)) return reason(SessionExitReason::Kind::Shutdown);
  if (winner == 2) return reason(SessionExitReason::Kind::LoginTimeout);
  return std::nullopt;
}

Clock::time_point deadline_in(std::chrono::milliseconds limit) {
  const auto now = Clock::now();
  if (limit > std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)) {
    return Clock::time_point::max();
  }
  return now + limit;
}

rt::Awaitable<SessionExitReason> link_hello(Stream stream, const ConnectionContext& context,
                                            protocol::WireMessage hello, bool big_endian) {
  if (!context.links) co_return SessionExitReason::rejected(WrongMessageType{kLinkHelloType});
  if (!context.links->accepts_link_hello(hello)) co_return malformed_login();
  std::optional<rt::watch::Receiver<bool>> shutdown = context.shutdown;
  if (!shutdown) {
    // A link service always runs with a shutdown signal; one that never changes stands in.
    auto [sender, receiver] = rt::watch::channel<bool>(false);
    shutdown.emplace(std::move(receiver));
    auto admitted = context.links->admit_server_link(std::move(stream), current_login_timeout(context),
                                                     std::move(*shutdown), std::move(hello), big_endian);
    co_return co_await std::move(admitted);
  }
  auto admitted = context.links->admit_server_link(std::move(stream), current_login_timeout(context),
                                                   std::move(*shutdown), std::move(hello), big_endian);
  co_return co_await std::move(admitted);
}

rt::Awaitable<SessionExitReason> link_preface(Stream stream, const ConnectionContext& context, FirstFrame preface) {
  if (preface.payload.view() != "00") co_return malformed_login();
  if (!context.links) co_return SessionExitReason::rejected(WrongMessageType{kLinkHelloType});
  const auto deadline = deadline_in(current_login_timeout(context));
  auto read = read_big_endian_frame(stream, context.max_payload);
  auto second = co_await race<protocol::WireMessage>(std::move(read), context, deadline);
  if (!second) co_return second.error();
  count_received(context, second->payload.size() + protocol::kFrameHeaderSize);
  if (second->type != kLinkHelloType) co_return malformed_login();
  co_return co_await link_hello(std::move(stream), context, std::move(*second), true);
}

rt::Awaitable<SessionExitReason> guild_hello(Stream stream, const ConnectionContext& context, FirstFrame hello) {
  if (hello.raw.size() != hello.payload.size() + protocol::kFrameHeaderSize) {
    boost::system::error_code ignored;
    stream.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    co_return malformed_login();
  }
  co_return co_await context.guild->accept_guild_peer(std::move(stream), std::move(hello));
}

rt::Awaitable<SessionExitReason> ended_with(SessionExitReason reason) { co_return reason; }

// Not a coroutine: the session's own coroutine is what its caller awaits, so no frame of this
// step stays alive for the session's life.
rt::Awaitable<SessionExitReason> client_session(SessionHandOver hand_over, const ConnectionContext& context,
                                                rt::mpsc::Sender<SessionCommand> commands,
                                                const KnownEndpoints& known = {}) {
  boost::system::error_code error;
  if (known.peer) {
    hand_over.peer = *known.peer;
  } else {
    hand_over.peer = hand_over.stream.remote_endpoint(error);
    if (error) return ended_with(reason(SessionExitReason::Kind::Io));
  }
  if (known.local) {
    hand_over.local = known.local;
  } else {
    const auto local = hand_over.stream.local_endpoint(error);
    if (!error) hand_over.local = local;
  }
  if (!context.session_entry) return session_stage_absent(std::move(hand_over), context);
  return context.session_entry(std::move(hand_over), context, std::move(commands));
}

rt::Awaitable<SessionExitReason> tls_client_session(TlsSessionHandOver hand_over, const ConnectionContext& context,
                                                    rt::mpsc::Sender<SessionCommand> commands) {
  boost::system::error_code error;
  hand_over.peer = hand_over.stream.next_layer().remote_endpoint(error);
  if (error) {
    close_tls_stream(std::move(hand_over.stream));
    co_return reason(SessionExitReason::Kind::Io);
  }
  const auto local = hand_over.stream.next_layer().local_endpoint(error);
  if (!error) hand_over.local = local;
  if (!context.tls_session_entry) {
    // No session to run over TLS yet: the connection ends as one whose login is never answered.
    close_tls_stream(std::move(hand_over.stream));
    co_return reason(SessionExitReason::Kind::AuthenticationChannelClosed);
  }
  co_return co_await context.tls_session_entry(std::move(hand_over), context, std::move(commands));
}

rt::Awaitable<std::expected<boost::system::error_code, SessionExitReason>> tls_server_handshake(TlsStream& stream) {
  auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  co_return error;
}

void write_tls_handshake_failed(const asio::ip::address& peer, const boost::system::error_code& error) {
  const std::string line =
      fmt::format("KORVANE_OPEN_NAP_TLS_HANDSHAKE_FAILED ip={} error={}\n", peer.to_string(), error.message());
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

// The hello is answered here. When 9210 is granted, the next frame may be the upgrade request:
// the reply 9211 is followed by the TLS handshake on the same socket, and the session then runs
// over TLS; any other frame goes to the plain session, still under the hello deadline.
rt::Awaitable<SessionExitReason> extension_hello(Stream stream, const ConnectionContext& context, FirstFrame hello,
                                                 rt::mpsc::Sender<SessionCommand> commands) {
  boost::system::error_code error;
  const auto peer = stream.remote_endpoint(error);
  if (error) co_return reason(SessionExitReason::Kind::Io);
  const auto hello_deadline = deadline_in(current_login_timeout(context));
  const bool can_upgrade = open_nap_tls::current_client_tls_config(context.tls.get()) != nullptr;
  auto negotiated = negotiate_extensions(hello.payload.view(), can_upgrade, false);
  if (!negotiated) co_return malformed_login();
  auto written = co_await write_frame(negotiated->reply, stream, context);
  if (written) co_return *written;

  std::optional<std::vector<char>> pre_read;
  if (negotiated->extensions.grant_9210) {
    auto read = read_first_frame(stream, context.max_payload, context.buffer_limit);
    auto next = co_await race<FirstFrame>(std::move(read), context, hello_deadline);
    if (!next) co_return next.error();
    count_received(context, next->raw.size());
    if (next->message_type != kTlsUpgradeRequestType) {
      pre_read = std::move(next->raw);
    } else {
      // The client must wait for 9211 before it starts TLS: bytes behind the request are a fault.
      if (!next->payload.empty() || has_pending_input(stream)) co_return framing();
      auto config = open_nap_tls::current_client_tls_config(context.tls.get());
      if (config) {
        const protocol::WireMessage accepted{kTlsUpgradeAcceptType, protocol::Bytes()};
        if (auto failed = co_await write_frame(accepted, stream, context)) co_return *failed;
        TlsStream tls(std::move(stream), config->context);
        auto handshake = co_await race<boost::system::error_code>(tls_server_handshake(tls), context, hello_deadline);
        if (!handshake) co_return handshake.error();
        if (*handshake) {
          write_tls_handshake_failed(peer.address(), *handshake);
          co_return framing();
        }
        TlsSessionHandOver upgraded(std::move(tls));
        upgraded.login_deadline = hello_deadline;
        upgraded.hello_allowed = true;
        upgraded.fingerprint_allowed = true;
        co_return co_await tls_client_session(std::move(upgraded), context, std::move(commands));
      }
      const protocol::WireMessage refused{kTlsUpgradeRefusedType, protocol::Bytes::copy_of("1")};
      if (auto failed = co_await write_frame(refused, stream, context)) co_return *failed;
    }
  }
  SessionHandOver hand_over(std::move(stream));
  hand_over.pre_read = std::move(pre_read);
  hand_over.login_deadline = hello_deadline;
  hand_over.extensions = negotiated->extensions;
  hand_over.extensions.grant_9210 = false;
  hand_over.hello_allowed = false;
  hand_over.fingerprint_allowed = false;
  co_return co_await client_session(std::move(hand_over), context, std::move(commands));
}

}  // namespace

std::chrono::milliseconds current_login_timeout(const ConnectionContext& context) {
  const std::uint64_t ms = context.login_timeout_ms ? context.login_timeout_ms->load() : 0;
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(ms, kLargest)));
}

void add_saturating(std::atomic<std::uint64_t>& counter, std::uint64_t amount) {
  std::uint64_t current = counter.load();
  std::uint64_t next = 0;
  do {
    next = current > std::numeric_limits<std::uint64_t>::max() - amount ? std::numeric_limits<std::uint64_t>::max()
                                                                          : current + amount;
  } while (!counter.compare_exchange_weak(current, next));
}

void decrement_to_zero(std::atomic<std::uint64_t>& counter) {
  std::uint64_t current = counter.load();
  while (current != 0 && !counter.compare_exchange_weak(current, current - 1)) {
  }
}

rt::Awaitable<SessionExitReason> session_stage_absent(SessionHandOver hand_over, const ConnectionContext& context) {
  if (hand_over.pre_read && hand_over.pre_read->size() >= protocol::kFrameHeaderSize) {
    const auto* header = reinterpret_cast<const unsigned char*>(hand_over.pre_read->data());
    const auto type = static_cast<std::uint16_t>(header[2] | (header[3] << 8));
    if (type == kTlsUpgradeRequestType) {
      const protocol::WireMessage refused{kTlsUpgradeRefusedType, protocol::Bytes::copy_of("1")};
      auto written = co_await write_frame(refused, hand_over.stream, context);
      if (written) co_return *written;
    }
  }
  co_return reason(SessionExitReason::Kind::AuthenticationChannelClosed);
}

namespace {

// The first frame read, once its bytes are at hand, under the same deadline. A frame that has
// fully arrived (nearly every login's) is taken without a wait, so no timer or race is set up.
rt::Awaitable<std::expected<FirstFrame, SessionExitReason>> read_first_frame_until(Stream& stream,
                                                                                   const ConnectionContext& context,
                                                                                   Clock::time_point deadline) {
  if (shutdown_seen(context)) co_return std::unexpected(reason(SessionExitReason::Kind::Shutdown));
  if (auto at_hand = first_frame_at_hand(stream, context.max_payload, context.buffer_limit)) co_return std::move(*at_hand);
  auto read = read_first_frame(stream, context.max_payload, context.buffer_limit);
  co_return co_await race<FirstFrame>(std::move(read), context, deadline);
}

// Whether the connection waits for its first bytes: none are at hand yet, or the deadline has
// passed (the wait then ends it as a login timeout, as it would with bytes at hand). Bytes already
// there (nearly every login's: a client sends its first frame right behind its connect) end the
// wait at once, so it is skipped with its readiness registration, its timer and the trip through
// the event loop; so are the end of the stream and a pending error, which the read then meets.
bool must_wait_for_first_bytes(Stream& stream, Clock::time_point deadline) {
  return Clock::now() >= deadline || !has_pending_input(stream);
}

// Not a coroutine: the awaitable of the path the first frame picks, so that the connection's
// wait for its first frame and the session after it keep no frame of this choice alive.
rt::Awaitable<SessionExitReason> serve_first_frame(Stream stream, const ConnectionContext& context,
                                                   rt::mpsc::Sender<SessionCommand> commands, FirstFrame first,
                                                   const KnownEndpoints& known) {
  const std::uint16_t type = first.message_type;
  if (type == kGuildHelloType && context.guild) return guild_hello(std::move(stream), context, std::move(first));
  if (type == kExtensionHelloType) return extension_hello(std::move(stream), context, std::move(first), std::move(commands));
  if (type == kLinkPrefaceType) return link_preface(std::move(stream), context, std::move(first));
  if (type == kLinkHelloType) {
    protocol::WireMessage hello{type, std::move(first.payload)};
    return link_hello(std::move(stream), context, std::move(hello), false);
  }
  SessionHandOver hand_over(std::move(stream));
  hand_over.pre_read = std::move(first.raw);
  // The parameter lives as long as the caller's wait on the session: the decoded payload (and
  // the read buffer it points into) goes now, as the session decodes the raw bytes again.
  first.payload = protocol::Bytes();
  return client_session(std::move(hand_over), context, std::move(commands), known);
}

// Not a coroutine: the path the first frame read picks, or the end its read met.
rt::Awaitable<SessionExitReason> first_frame_path(Stream stream, const ConnectionContext& context,
                                                  rt::mpsc::Sender<SessionCommand> commands,
                                                  std::expected<FirstFrame, SessionExitReason> first,
                                                  const KnownEndpoints& known) {
  if (!first) return ended_with(first.error());
  count_received(context, first->raw.size());
  return serve_first_frame(std::move(stream), context, std::move(commands), std::move(*first), known);
}

}  // namespace

namespace {

// The connection once its first bytes are at hand: its first frame under the deadline, then the
// path that frame picks, handed back unstarted. The caller awaits that path in its own frame, so
// this frame (the read's outcome and its temporaries, about half a KiB) is gone before the
// session starts instead of living as long as the session.
rt::Awaitable<rt::Awaitable<SessionExitReason>> read_connection_path(Stream stream, const ConnectionContext& context,
                                                                     rt::mpsc::Sender<SessionCommand> commands,
                                                                     Clock::time_point deadline,
                                                                     KnownEndpoints known) {
  auto first = co_await read_first_frame_until(stream, context, deadline);
  co_return first_frame_path(std::move(stream), context, std::move(commands), std::move(first), known);
}

// The connection up to the path its first frame picks, handed back unstarted: the wait for its
// first bytes (until they come, the connection holds no frame of the steps that read and serve
// them), then that frame read. The stream and the queue sender, the caller's, are handed on to
// the path. A coroutine of its own, so that what the wait and the read keep is gone before the
// path (the session) starts.
rt::Awaitable<rt::Awaitable<SessionExitReason>> choose_connection_path(Stream& stream,
                                                                       rt::mpsc::Sender<SessionCommand>& commands,
                                                                       const KnownEndpoints& known,
                                                                       const ConnectionContext& context) {
  const auto deadline = deadline_in(current_login_timeout(context));
  if (shutdown_seen(context)) co_return ended_with(reason(SessionExitReason::Kind::Shutdown));
  // A first frame that has fully arrived is taken before anything else is asked of the socket:
  // one look at it finds the bytes and the whole frame.
  if (Clock::now() < deadline) {
    if (auto at_hand = first_frame_at_hand(stream, context.max_payload, context.buffer_limit)) {
      co_return first_frame_path(std::move(stream), context, std::move(commands), std::move(*at_hand), known);
    }
  }
  std::optional<rt::watch::Receiver<bool>> shutdown = context.shutdown;
  if (must_wait_for_first_bytes(stream, deadline)) {
    const auto first = co_await first_bytes_or_end(stream, shutdown, deadline);
    if (auto ended = first_bytes_outcome(first.index(), context)) co_return ended_with(*ended);
  }
  // The arguments are made outside the await, so that they take no room in this frame.
  auto reading = read_connection_path(std::move(stream), context, std::move(commands), deadline, known);
  co_return co_await std::move(reading);
}

}  // namespace

rt::Awaitable<SessionExitReason> accept_connection(Stream stream, const ConnectionContext& context,
                                                   rt::mpsc::Sender<SessionCommand> commands) {
  const KnownEndpoints none;
  auto path = co_await choose_connection_path(stream, commands, none, context);
  co_return co_await std::move(path);
}

namespace {

// What a connection holds from its accept to its end: the listener's context and the permit.
// Also when the task is aborted or fails: the count goes down, then the permit goes back.
struct ConnectionHold {
  ConnectionHold(std::shared_ptr<const ConnectionContext> c, rt::SemaphorePermit p)
      : context(std::move(c)), permit(std::move(p)) {}
  ConnectionHold(const ConnectionHold&) = delete;
  ConnectionHold& operator=(const ConnectionHold&) = delete;
  std::shared_ptr<const ConnectionContext> context;
  rt::SemaphorePermit permit;
  ~ConnectionHold() {
    if (context->open_connections) decrement_to_zero(*context->open_connections);
    permit.release();
  }
};

// The stream opened on the accepted descriptor; false (the descriptor closed) when the context
// cannot take it.
bool take_accepted_descriptor(Stream& stream, AcceptedDescriptor& accepted) {
  boost::system::error_code error;
  stream.assign(accepted.v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), accepted.fd.get(), error);
  if (error) {
    accepted.fd.reset();
    return false;
  }
  (void)accepted.fd.release();
  return true;
}

// As accept_connection, with the context and the permit held in this frame. The record comes
// boxed and goes once its stream and queue sender are handed on, so the frame that lasts as
// long as the session keeps only the hold and the path's awaitable; the wait for the first
// bytes and the read keep their own frame, gone before the session starts.
rt::Awaitable<SessionExitReason> run_connection_task(std::unique_ptr<ConnectionTaskRecord> record) {
  const ConnectionHold hold(std::move(record->context), std::move(record->permit));
  if (record->accepted.fd && !take_accepted_descriptor(record->stream, record->accepted)) {
    co_return reason(SessionExitReason::Kind::Io);
  }
  auto path = co_await choose_connection_path(record->stream, record->commands, record->endpoints, *hold.context);
  record.reset();
  co_return co_await std::move(path);
}

}  // namespace

rt::Awaitable<SessionExitReason> connection_task(ConnectionTaskRecord record) {
  return run_connection_task(std::make_unique<ConnectionTaskRecord>(std::move(record)));
}

}  // namespace korvane::open_nap_session
