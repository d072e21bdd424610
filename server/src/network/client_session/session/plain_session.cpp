#include "network/client_session/session/plain_session.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <optional>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include "network/client_session/session/client_session.hpp"
#include "storage/db/random_uuid.hpp"
#include "network/client_session/outbound/asio_outbound_stream.hpp"
#include "network/client_session/session/inbound_framing.hpp"
#include "network/client_session/session/ncp/share_frames.hpp"
#include "network/client_session/connection/connection_release.hpp"
#include "network/client_session/lifecycle/session_end.hpp"
#include "state/session_registry/lifecycle/session_registration.hpp"

namespace korvane::open_nap_session {
namespace {

// The end line's pieces are appended to one buffer: a dash for an absent value, else the value.
void append_or_dash(fmt::memory_buffer& out, const std::optional<std::uint64_t>& value) {
  if (value) {
    fmt::format_to(std::back_inserter(out), "{}", *value);
  } else {
    out.push_back('-');
  }
}

std::optional<std::uint64_t> ago_ms(const std::optional<SessionClock::time_point>& then, SessionClock::time_point now) {
  if (!then) return std::nullopt;
  const auto elapsed = now > *then ? now - *then : SessionClock::duration::zero();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

ClientAddress plain_session_client_address(const boost::asio::ip::tcp::endpoint& peer) {
  ClientAddress address;
  const auto ip = peer.address();
  if (ip.is_v4()) {
    address.ip.family = bans::IpAddress::Family::V4;
    const auto bytes = ip.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), address.ip.bytes.begin());
  } else {
    address.ip.family = bans::IpAddress::Family::V6;
    const auto bytes = ip.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), address.ip.bytes.begin());
  }
  address.port = peer.port();
  return address;
}

// The plain TCP stream as the session reads it. A read takes what is at hand at once; when
// nothing is, it gives its buffer back and waits for the socket to become readable with no
// buffer, and the session's next wait takes the bytes (take_readable): a session that waits for
// input holds no read buffer. The wait's handler touches only the read state, so a stream let go
// with a wait in flight is never reached from it.
class PlainSessionStream final : public SessionStream {
 public:
  explicit PlainSessionStream(Stream stream) : socket(std::move(stream)) {}
  void start_read(const std::shared_ptr<SessionReadState>& state, std::size_t size) override {
    if (std::exchange(drained_, false)) {
      // The last read took less than it asked for, so it left nothing behind: a read now would
      // find nothing. Bytes that came since are seen by the wait, which looks at the socket as
      // it starts.
      state->buffer.reset();
      state->capacity = 0;
      wait_readable(state);
      return;
    }
    if (auto taken = take_readable(*state, size)) {
      // Completed after this call returns, as an asio read that completes at once.
      boost::asio::post(socket.get_executor(),
                        [state, taken = *taken] { state->complete(taken.error, taken.count); });
      return;
    }
    wait_readable(state);
  }

  // One read without waiting into the state's buffer (only the read in flight touches it).
  std::optional<ReadOutcome> take_readable(SessionReadState& state, std::size_t size) override {
    char* into = state.reserve(size);
    ssize_t got = -1;
    do {
      got = ::recv(socket.native_handle(), into, size, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    ReadOutcome outcome;
    if (got > 0) {
      outcome.count = static_cast<std::size_t>(got);
      drained_ = outcome.count < size;
    } else if (got == 0) {
      outcome.error = boost::asio::error::eof;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      drained_ = true;
      state.buffer.reset();
      state.capacity = 0;
      return std::nullopt;
    } else {
      outcome.error = boost::system::error_code(errno, boost::system::system_category());
    }
    return outcome;
  }

  Stream socket;

 private:
  void wait_readable(const std::shared_ptr<SessionReadState>& state) {
    socket.async_wait(Stream::wait_read, [state](boost::system::error_code waited) {
      if (waited) {
        state->complete(waited, 0);
      } else {
        state->complete_readable();
      }
    });
  }

  // Whether the last read found the socket's input empty or emptied it (it took less than it
  // asked for); only the session's task reads it.
  bool drained_ = false;
};

}  // namespace

std::string session_end_line(const SessionEndFacts& facts, SessionClock::time_point now) {
  fmt::memory_buffer out;
  const auto put = [&out](std::string_view text) { out.append(text); };
  fmt::format_to(std::back_inserter(out), "KORVANE_SESSION_END user={} ip={} peer_port={} local_port=", facts.user,
                 facts.ip, facts.peer_port);
  append_or_dash(out, facts.local_port ? std::optional<std::uint64_t>(*facts.local_port) : std::nullopt);
  put(" connected_seconds=");
  std::optional<std::uint64_t> connected;
  if (facts.logged_in_at) {
    const auto elapsed = now > *facts.logged_in_at ? now - *facts.logged_in_at : SessionClock::duration::zero();
    connected = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  }
  append_or_dash(out, connected);
  put(" last_received_message_type=");
  append_or_dash(out, facts.last_received ? std::optional<std::uint64_t>(facts.last_received->type) : std::nullopt);
  put(" last_received_ago_ms=");
  append_or_dash(out, ago_ms(facts.last_received ? std::optional(facts.last_received->at) : std::nullopt, now));
  put(" last_sent_message_type=");
  append_or_dash(out, facts.last_sent ? std::optional<std::uint64_t>(facts.last_sent->type) : std::nullopt);
  put(" last_sent_ago_ms=");
  append_or_dash(out, ago_ms(facts.last_sent ? std::optional(facts.last_sent->at) : std::nullopt, now));
  put(" last_sent_payload_bytes=");
  append_or_dash(out, facts.last_sent_payload_bytes);
  put(" last_pong_ago_ms=");
  append_or_dash(out, ago_ms(facts.last_pong, now));
  if (facts.ghost_ports) {
    fmt::format_to(std::back_inserter(out), " new_peer_port={} new_local_port={}", facts.ghost_ports->first,
                   facts.ghost_ports->second);
  }
  put(" end=");
  put(to_string(facts.reason));
  return fmt::to_string(out);
}

std::unique_ptr<SessionRecord> make_session_record(SessionHandOverFacts facts, std::unique_ptr<SessionStream> stream,
                                                   protocol::FrameDecoder decoder, const ConnectionContext& context,
                                                   rt::mpsc::Sender<SessionCommand> commands) {
  auto [answer_sender, answer_receiver] = rt::mpsc::bounded<LoginAnswer>(1);
  std::unique_ptr<rt::watch::Sender<bool>> shutdown_keeper;
  rt::watch::Receiver<bool> shutdown = [&] {
    if (context.shutdown) return *context.shutdown;
    auto [sender, receiver] = rt::watch::channel<bool>(false);
    shutdown_keeper = std::make_unique<rt::watch::Sender<bool>>(std::move(sender));
    return std::move(receiver);
  }();
  auto record = std::make_unique<SessionRecord>(context, std::move(stream), std::move(decoder),
                                                session_registry::create_client_egress(kEgressByteLimit),
                                                std::move(shutdown), std::move(commands), std::move(answer_receiver));
  record->shutdown_keeper = std::move(shutdown_keeper);
  record->peer = facts.peer;
  record->local = facts.local;
  record->client_address = plain_session_client_address(facts.peer);
  // The id travels only with the login request; a failing random source leaves it zero.
  if (auto id = db::random_uuid_v4()) record->session_id = *id;
  record->reader.emplace(kSessionReadSize);
  record->pre_read = std::move(facts.pre_read);
  record->login_deadline = facts.login_deadline;
  record->login_timeout = current_login_timeout(context);
  record->login->answer_sender.emplace(std::move(answer_sender));
  record->extensions = facts.extensions;
  record->hello_allowed = facts.hello_allowed;
  record->fingerprint_allowed = facts.fingerprint_allowed;
  NcpSessionState& ncp = record->ncp;
  ncp.container_limit = facts.extensions.grant_9203 ? context.korvane_container_limit : context.container_limit;
  if (facts.extensions.grant_9205) ncp.fingerprint = std::make_shared<FingerprintSlot>();
  OutboundPath& outbound = record->outbound;
  outbound.slow_write_threshold = record->login_timeout;
  outbound.transmitted_bytes = context.transmitted_bytes;
  SessionRecord* const input = record.get();
  outbound.log_context = [input] { return session_log_context(*input); };
  outbound.unread_input_bytes = [input] { return untaken_input_bytes(*input); };
  return record;
}

namespace {

// The lines of an ended session: the abnormal-close line of a registered session, and the
// session-end line. Not a coroutine, so that none of this is kept in the session's frame.
void write_session_end_lines(const SessionRecord& record, const ConnectionContext& context,
                             const SessionExitReason& reason) {
  // The login's registration is gone by now; the registered handle it left says the session
  // was registered.
  // The log context is built only for a reason that writes the line.
  if (record.registered && abnormal_close_reason_id(reason)) {
    if (auto line = abnormal_close_line(reason, session_log_context(record))) {
      write_session_line(record.end_steps().write_line, *line);
    }
  }
  if (record.identity && context.diagnostic_log) {
    SessionEndFacts facts;
    facts.user = record.identity->nickname;
    facts.ip = record.peer.address().to_string();
    facts.peer_port = record.peer.port();
    if (record.local) facts.local_port = record.local->port();
    facts.logged_in_at = record.logged_in_at;
    facts.last_received = record.last_frame;
    if (const auto& written = record.outbound.last_written_frame()) {
      facts.last_sent = LastFrame{written->message_type, written->at};
      facts.last_sent_payload_bytes = written->payload_bytes;
    }
    facts.last_pong = record.last_probe_answer;
    // A ghost kill left the new connection's peer and local ports in its mark.
    if (reason.kind == SessionExitReason::Kind::GhostKill && record.end.ghost_data) {
      const std::uint32_t ports = record.end.ghost_data->value;
      facts.ghost_ports.emplace(static_cast<std::uint16_t>(ports >> 16), static_cast<std::uint16_t>(ports & 0xFFFFu));
    }
    facts.reason = reason;
    const auto unix_now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    context.diagnostic_log(static_cast<std::uint64_t>(std::max<std::int64_t>(unix_now.count(), 0)),
                           session_end_line(facts, SessionClock::now()));
  }
}

rt::Awaitable<SessionExitReason> plain_session_refused(SessionExitReason reason) { co_return reason; }

// The plain session's outbound stream and its writer lent to senders, on the session's strand.
// A coroutine of its own, so that the executor it asks for takes no room in the session's frame.
rt::Awaitable<void> start_plain_record(SessionRecord& record) {
  const auto executor = co_await boost::asio::this_coro::executor;
  auto& plain = static_cast<PlainSessionStream&>(*record.stream);
  record.outbound.stream = std::make_unique<AsioOutboundStream<Stream>>(plain.socket, executor);
  record.egress.direct_writer = record.outbound.lend_to_senders();
}

// The plain session's connection released once the session ended; a coroutine of its own as
// the start is.
rt::Awaitable<void> release_plain_record(SessionRecord& record, const SessionExitReason& reason,
                                         const ConnectionContext& context) {
  const auto executor = co_await boost::asio::this_coro::executor;
  auto& plain = static_cast<PlainSessionStream&>(*record.stream);
  std::optional<rt::watch::Receiver<bool>> shutdown_watch;
  if (context.shutdown) shutdown_watch = *context.shutdown;
  release_session_connection(std::move(plain.socket), reason, std::move(shutdown_watch), executor);
}

// The end of a session: its end steps, the tasks beside it joined, its lines written and, for a
// plain session whose record this frame then owns, its connection released. A coroutine of its
// own, so that what the end needs takes no room in the frame the session waits in.
rt::Awaitable<SessionExitReason> end_session_record(SessionRecord& record, std::unique_ptr<SessionRecord> owned,
                                                    const ConnectionContext& context, SessionExitReason ended) {
  const SessionExitReason reason =
      co_await finish_session(record.end, record.end_steps(), session_log_context(record), std::move(ended));
  // A login still running beside the session finds its answer refused, as it would once the
  // session is gone, instead of waiting for room in a queue no one reads.
  if (record.login) {
    record.login->answers.close();
    // An answer queued before the close is never taken: its registry entry is released here, on
    // the blocking pool (the release writes the account back), not on this io thread when the
    // record goes, and the watchers the login told of the arrival hear of the departure.
    while (auto left = record.login->answers.try_recv()) {
      if (left->accepted && left->accepted->registration) {
        co_await release_unanswered_login(*left->accepted->registration, record.end_steps());
      }
    }
  }
  co_await record.command_tasks.finish();
  write_session_end_lines(record, context, reason);
  if (owned) co_await release_plain_record(record, reason, context);
  co_return reason;
}

// The loop's next step but the idle wait: the frames the idle wait's input completed, the queued
// login's hand-over, or a whole turn. Not a coroutine: the step's own frame is what the loop
// awaits.
rt::Awaitable<SessionStep> next_session_step(SessionRecord& record, bool after_idle_wait) {
  if (after_idle_wait) return run_turn_frames(record);
  if (record.login && record.login->queued) return hand_over_queued_login(record);
  return serve_session_turn(record);
}

// The session over its built record. `owned` is the record when the session owns it (a plain
// session: its stream is started here and its connection released by its end, so the session
// keeps one frame for its life); none when the caller owns the record and releases its stream.
rt::Awaitable<SessionExitReason> session_record_loop(SessionRecord& record, std::unique_ptr<SessionRecord> owned,
                                                     const ConnectionContext& context) {
  if (owned) co_await start_plain_record(record);
  // The loop runs in this frame: an idle session keeps no frame of its own for it.
  SessionStep ended = start_session(record);
  while (!ended) {
    const auto idle_room = record.login && record.login->queued ? std::nullopt : idle_turn_room(record);
    if (idle_room) {
      // The idle wait of a logged-in session, in this frame: the turn keeps no frame while it
      // waits. The commands that ended meanwhile (the login's, first) are let go before it.
      record.command_tasks.reap();
      const PhaseInput input = co_await logged_in_idle_wait(record, *idle_room);
      if (auto step = take_turn_input(record, input)) {
        ended = std::move(*step);
        continue;
      }
    }
    // One await for every other step, so this frame keeps room for one.
    auto turn = next_session_step(record, idle_room.has_value());
    ended = co_await std::move(turn);
  }
  // The arguments are made outside the await, so that they take no room in this frame.
  auto ending = end_session_record(record, std::move(owned), context, std::move(*ended));
  co_return co_await std::move(ending);
}

}  // namespace

rt::Awaitable<SessionExitReason> run_session_record(SessionRecord& record, const ConnectionContext& context) {
  return session_record_loop(record, nullptr, context);
}

// Not a coroutine: the record is built here and handed to the session's coroutine, so that the
// hand-over, the decoder and the stream it was built from stay in no frame for the session's
// life.
rt::Awaitable<SessionExitReason> run_plain_session(SessionHandOver hand_over, const ConnectionContext& context,
                                                   rt::mpsc::Sender<SessionCommand> commands) {
  auto decoder = protocol::new_frame_decoder(context.max_payload, context.buffer_limit);
  if (!decoder) {
    close_client_socket(hand_over.stream);
    return plain_session_refused(SessionExitReason::rejected(Framing{}));
  }
  auto owned = std::make_unique<PlainSessionStream>(std::move(hand_over.stream));
  auto record =
      make_session_record(std::move(hand_over), std::move(owned), std::move(*decoder), context, std::move(commands));
  SessionRecord& session = *record;
  return session_record_loop(session, std::move(record), context);
}

}  // namespace korvane::open_nap_session
