#include "network/client_session/session/client_session.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "message_types.hpp"
#include "network/client_session/session/consent_notice.hpp"
#include "network/client_session/session/inbound_framing.hpp"
#include "network/client_session/session/liveness_probe.hpp"
#include "network/client_session/session/ncp/hash_batches.hpp"
#include "network/client_session/session/ncp/hash_proof.hpp"
#include "network/client_session/session/ncp/ncp_frames.hpp"
#include "network/client_session/session/ncp/share_frames.hpp"
#include "network/client_session/session/command_dispatch.hpp"
#include "network/client_session/outbound/outbound_path.hpp"
#include "network/client_session/lifecycle/session_end.hpp"
#include "rt/fatal.hpp"
#include "rt/tasks/optional_branch.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::open_nap_session {

namespace asio = boost::asio;

namespace {

using ExitKind = SessionExitReason::Kind;

using protocol::kEchoType;
using protocol::kNewUserLoginType;
constexpr std::uint16_t kResumeType = protocol::kResumeRequestType;
constexpr std::uint16_t kResumeAnswerType = protocol::kResumeReplyType;
constexpr std::uint16_t kServerStatsType = protocol::kZeroCountersRequestType;
constexpr std::uint16_t kServerStatsAnswerType = protocol::kZeroCountersReplyType;

SessionStep session_end(ExitKind kind) { return SessionExitReason::of(kind); }
SessionStep session_framing() { return SessionExitReason::rejected(Framing{}); }

}  // namespace

// Whether the session has not logged in yet: awaiting the login, or its answer.
bool session_pre_login(const SessionRecord& record) {
  return record.end.phase == SessionPhase::AwaitingLogin || record.end.phase == SessionPhase::LoginSubmitted;
}

namespace {

void session_count_received(SessionRecord& record, std::size_t count) {
  if (record.connection.received_bytes) add_saturating(*record.connection.received_bytes, count);
}

SessionStep session_feed(SessionRecord& record, std::string_view bytes) {
  if (!protocol::push_frame_bytes(record.decoder, bytes)) return session_framing();
  return std::nullopt;
}

// The bytes of a completed read: as many as the decoder has room for, the rest to the spill
// buffer. Reads are sized so that the spill buffer stays within its limit.
SessionStep session_take_read(SessionRecord& record, std::size_t count) {
  const std::string_view bytes = record.reader->bytes(count);
  const std::size_t to_decoder = std::min(count, decoder_room(record.decoder));
  if (to_decoder > 0) {
    if (auto failed = session_feed(record, bytes.substr(0, to_decoder))) return failed;
  }
  const std::string_view rest = bytes.substr(to_decoder);
  if (!rest.empty()) {
    if (record.spill.size() + rest.size() > record.connection.buffer_limit) return session_framing();
    record.spill.append(rest);
  }
  record.reader->release_buffer();
  return std::nullopt;
}

// Moves what the decoder can take from the front of the spill buffer; Framing when it can take
// nothing.
SessionStep session_move_spill(SessionRecord& record) {
  const std::size_t count =
      std::min({decoder_room(record.decoder), record.spill.size(), record.reader->buffer_size()});
  if (count == 0) return session_framing();
  if (auto failed = session_feed(record, std::string_view(record.spill).substr(0, count))) return failed;
  record.spill.erase(0, count);
  return std::nullopt;
}

SessionStep session_read_failure(const boost::system::error_code& error) {
  if (error == asio::error::eof || error == asio::error::connection_reset) return session_end(ExitKind::PeerClosed);
  return session_end(ExitKind::Io);
}

// What a read that took no bytes means, whichever wait made it (the turn's, a command's
// hand-over or reply, a login's wait for its slot, a share frame's, a hash batch's, ...): the one
// place where the session learns that its client closed. Before a login was read the close ends
// the session. Once one was (the login waiting for its slot or its answer) or the session is
// logged in, it ends nothing yet: the session reads no more, completes the login, carries out the
// frames it read before the close, in their order, and ends when none is left
// (session_input_drained), so that what they change happens while their sender is online, the
// linked servers hear of the logout after it, and a client that only half-closed still reads
// the login's answer and theirs.
SessionStep session_read_ended(SessionRecord& record, const boost::system::error_code& error) {
  SessionStep ended = error ? session_read_failure(error) : session_end(ExitKind::PeerClosed);
  if (ended->kind != ExitKind::PeerClosed || record.end.phase == SessionPhase::AwaitingLogin) return ended;
  record.input_closed = true;
  return std::nullopt;
}

// Whether a session whose client closed has nothing left to do: it is logged in (a login read
// before the close is answered first, and the frames behind it wait in the decoder meanwhile),
// and every frame it read is carried out (the frame run stops only when no complete frame is
// left). The NCP answers still coming (a share-done request's, the hash batch in flight's) go
// with the session, as at any end.
bool session_input_drained(const SessionRecord& record) {
  return record.input_closed && record.end.phase == SessionPhase::LoggedIn && !record.pre_read &&
         record.spill.empty() && !record.held && record.expanded_frames.empty();
}

// The input branch of a command wait: spill bytes the decoder can take are ready at once; else
// a read for the decoder, or for the spill buffer while it has room; else nothing, so that the
// peer is held back by TCP flow control.
ReadBranch session_input_branch(SessionRecord& record) {
  if (record.input_closed) return ReadBranch(*record.reader, *record.stream, 0, ReadBranch::Mode::Disabled);
  const std::size_t room = decoder_room(record.decoder);
  if (!record.spill.empty() && room > 0) return ReadBranch(*record.reader, *record.stream, 0, ReadBranch::Mode::Immediate);
  if (record.spill.empty() && room > 0) return ReadBranch(*record.reader, *record.stream, room, ReadBranch::Mode::Read);
  const std::size_t limit = record.connection.buffer_limit;
  const std::size_t space = limit > record.spill.size() ? limit - record.spill.size() : 0;
  if (space > 0) return ReadBranch(*record.reader, *record.stream, space, ReadBranch::Mode::Read);
  return ReadBranch(*record.reader, *record.stream, 0, ReadBranch::Mode::Disabled);
}

// One step of input while a command wait waits.
SessionStep session_more_input(SessionRecord& record, const ReadOutcome& outcome) {
  if (outcome.immediate) return session_move_spill(record);
  if (outcome.error || outcome.count == 0) return session_read_ended(record, outcome.error);
  session_count_received(record, outcome.count);
  return session_take_read(record, outcome.count);
}

bool session_shutdown_raised(const SessionRecord& record) {
  auto changed = record.shutdown.has_changed();
  return !changed || record.shutdown.borrow();
}

// One run to the client through the outbound path. Before login the write also ends at the
// login time limit, so a client that never reads cannot hold its connection past it; a write the
// socket takes at once (nearly every login's) sets no timer.
rt::Awaitable<SessionStep> session_write_run(SessionRecord& record, const protocol::Bytes& run) {
  if (!session_pre_login(record)) return record.outbound.write_outbound_bytes(run);
  return record.outbound.write_outbound_bytes(run, record.login_timer_at);
}

rt::Awaitable<SessionStep> session_write_frame(SessionRecord& record, std::uint16_t type, std::string_view payload) {
  auto frame = protocol::encode_frame_bytes(type, payload, record.connection.max_payload);
  if (!frame) co_return session_framing();
  co_return co_await session_write_run(record, *frame);
}

// A reserved slot of the command queue takes the command; none means the queue has closed.
// The end of the logged-in frames: the types that no handler before it took.
rt::Awaitable<SessionStep> session_logged_in_tail(SessionRecord& record, const protocol::WireMessage& frame) {
  const std::uint16_t type = frame.type;
  if (type == kNewUserLoginType || is_link_only_message(type)) co_return SessionExitReason::rejected(WrongMessageType{type});
  drop_unknown_frame(record, type);
  co_return std::nullopt;
}

// The gates every frame passes, then the handling of its phase.
rt::Awaitable<SessionStep> session_handle_frame(SessionRecord& record, const protocol::WireMessage& frame, bool hello_allowed,
                                                std::optional<protocol::Bytes> context) {
  const std::uint16_t type = frame.type;
  if (is_ncp_message(type)) {
    co_return co_await handle_ncp_frame(record, frame, hello_allowed);
  }
  if (type == kResumeType) co_return co_await session_write_frame(record, kResumeAnswerType, "");
  if (record.end.phase == SessionPhase::LoggedIn) {
    if (type == kEchoType) co_return co_await session_write_frame(record, kEchoType, frame.payload.view());
    if (type == kServerStatsType) co_return co_await session_write_frame(record, kServerStatsAnswerType, "0 0 0 0 0");
  }
  if (is_ignored_message(type)) co_return std::nullopt;
  if (record.end.phase == SessionPhase::AwaitingLogin) {
    if (is_share_message(type)) co_return std::nullopt;
    if (auto dispatched = co_await dispatch_client_frame(record, frame, std::nullopt)) co_return *dispatched;
    co_return SessionExitReason::rejected(WrongMessageType{type});
  }
  if (take_liveness_answer(record, frame)) co_return std::nullopt;
  if (is_share_message(type)) co_return co_await handle_share_frame(record, frame);
  if (auto dispatched = co_await dispatch_client_frame(record, frame, std::move(context))) co_return *dispatched;
  co_return co_await session_logged_in_tail(record, frame);
}

// Takes complete frames and handles each; stops when none is left, and before taking one while
// the login answer is awaited.
rt::Awaitable<SessionStep> session_frame_run(SessionRecord& record) {
  while (true) {
    std::optional<protocol::WireMessage> frame;
    std::optional<protocol::Bytes> context;
    bool hello_allowed = false;
    if (record.held) {
      frame.emplace(std::move(record.held->frame));
      context = std::move(record.held->context);
      record.held.reset();
    } else if (record.end.phase == SessionPhase::LoginSubmitted) {
      co_return std::nullopt;
    } else if (!record.expanded_frames.empty()) {
      frame.emplace(std::move(record.expanded_frames.front()));
      record.expanded_frames.pop_front();
      record.last_frame = LastFrame{frame->type, SessionClock::now()};
      record.outbound.charge_probes(0);
    } else {
      auto decoded = protocol::decode_frame(record.decoder);
      if (!decoded) co_return session_framing();
      if (!*decoded) co_return std::nullopt;
      frame.emplace(std::move(**decoded));
      hello_allowed = std::exchange(record.hello_allowed, false);
      record.last_frame = LastFrame{frame->type, SessionClock::now()};
      record.outbound.charge_probes(protocol::kFrameHeaderSize + frame->payload.size());
    }
    if (auto ended = co_await session_handle_frame(record, *frame, hello_allowed, std::move(context))) co_return ended;
    record.hello_allowed = false;
    if (!record.outbound.backlog_empty()) {
      if (auto ended = co_await record.outbound.drain_outbound_backlog()) co_return ended;
    }
  }
}

SessionClock::time_point session_deadline_after(SessionClock::duration limit) {
  const auto now = SessionClock::now();
  if (limit > SessionClock::time_point::max() - now) return SessionClock::time_point::max();
  return now + limit;
}

// Ready at once while delivered barriers wait to be completed; never otherwise.
struct SessionBarrierBranch {
  using Output = std::monostate;
  bool ready = false;
  std::optional<Output> poll(rt::detail::PollContext&) {
    if (ready) return std::monostate{};
    return std::nullopt;
  }
};

rt::Awaitable<PhaseInput> awaiting_login_wait(SessionRecord& record, std::size_t room) {
  using Unexpected = std::unexpected<SessionExitReason>;
  auto event = co_await rt::select_biased(record.shutdown.changed_branch(), rt::sleep_until_branch(record.login_timer_at),
                                          ReadBranch(*record.reader, *record.stream, room, ReadBranch::Mode::Read));
  if (event.index() == 0) co_return Unexpected(SessionExitReason::of(ExitKind::Shutdown));
  if (event.index() == 1) co_return Unexpected(SessionExitReason::of(ExitKind::LoginTimeout));
  co_return LoopInput{std::get<2>(event), false};
}

// The login answer applied: the session ends, or what is buffered is decoded at once.
rt::Awaitable<PhaseInput> login_answered(SessionRecord& record, LoginAnswer answer) {
  // The login sends one answer: its queue goes now, not at the session's end.
  record.login.reset();
  if (auto ended = co_await apply_login_answer(record, std::move(answer))) co_return std::unexpected(*ended);
  co_return LoopInput{std::nullopt, true};
}

rt::Awaitable<PhaseInput> login_submitted_wait(SessionRecord& record) {
  using Unexpected = std::unexpected<SessionExitReason>;
  // The wait's first round without its timer: the login beside the session has mostly answered
  // by the time the session gets here. A shutdown signal that changed, or the time limit passed,
  // is left to the wait, which sees them first as before.
  const auto shutdown_changed = record.shutdown.has_changed();
  if (shutdown_changed && !*shutdown_changed && SessionClock::now() < record.login_timer_at) {
    auto ready = record.login->answers.try_recv();
    if (ready) co_return co_await login_answered(record, std::move(*ready));
    if (ready.error() == rt::TryRecvError::Closed) {
      co_return Unexpected(SessionExitReason::of(ExitKind::AuthenticationChannelClosed));
    }
  }
  auto event = co_await rt::select_biased(record.shutdown.changed_branch(), rt::sleep_until_branch(record.login_timer_at),
                                          record.login->answers.recv_branch());
  if (event.index() == 0) co_return Unexpected(SessionExitReason::of(ExitKind::Shutdown));
  if (event.index() == 1) co_return Unexpected(SessionExitReason::of(ExitKind::LoginTimeout));
  auto& answer = std::get<2>(event);
  if (!answer) co_return Unexpected(SessionExitReason::of(ExitKind::AuthenticationChannelClosed));
  co_return co_await login_answered(record, std::move(*answer));
}

// What the logged-in wait's winning branch leads to. A coroutine of its own, so that its frame
// exists only while an event is handled, not while the session waits.
template <class Event>
rt::Awaitable<PhaseInput> logged_in_event(SessionRecord& record, Event event) {
  using Unexpected = std::unexpected<SessionExitReason>;
  switch (event.index()) {
    case 0:
      co_return Unexpected(SessionExitReason::of(ExitKind::Shutdown));
    case 1:
      co_return Unexpected(SessionExitReason::of(ExitKind::Backpressure));
    case 2:
      if (auto ended = co_await record.outbound.deliver_after_backlog(std::move(std::get<2>(event)))) {
        co_return Unexpected(*ended);
      }
      co_return LoopInput{std::nullopt, false, true};
    case 3:
      if (auto ended = co_await settle_hash_batch(record, !std::get<3>(event).has_value())) co_return Unexpected(*ended);
      co_return LoopInput{std::nullopt, false, true};
    case 4:
      if (auto ended = co_await answer_share_done(record, std::move(std::get<4>(event)))) co_return Unexpected(*ended);
      co_return LoopInput{std::nullopt, false, true};
    case 5:
      if (auto ended = co_await hash_proof_timer_step(record)) co_return Unexpected(*ended);
      co_return LoopInput{std::nullopt, false, true};
    case 6:
      co_return LoopInput{std::get<6>(event), false};
    default:
      record.outbound.complete_barriers();
      co_return LoopInput{std::nullopt, false, true};
  }
}

// The logged-in wait's event, in the order of its branches.
using LoggedInEvent =
    std::variant<rt::watch::Receiver<bool>::ChangedBranch::Output, rt::watch::Receiver<bool>::ChangedBranch::Output,
                 decltype(std::declval<OutboundPath&>().egress_branch())::Output,
                 decltype(hash_attach_branch(std::declval<SessionRecord&>()))::Output, ShareDoneFrontBranch::Output,
                 decltype(hash_proof_timer_branch(std::declval<SessionRecord&>()))::Output, ReadBranch::Output,
                 SessionBarrierBranch::Output>;

// The event of the wait without the share-protocol branches (shutdown, backpressure, egress, the
// read, the barriers) as the full wait's.
template <class Event>
LoggedInEvent widened_logged_in_event(Event&& event) {
  switch (event.index()) {
    case 0: return LoggedInEvent(std::in_place_index<0>, std::move(std::get<0>(event)));
    case 1: return LoggedInEvent(std::in_place_index<1>, std::move(std::get<1>(event)));
    case 2: return LoggedInEvent(std::in_place_index<2>, std::move(std::get<2>(event)));
    case 3: return LoggedInEvent(std::in_place_index<6>, std::move(std::get<3>(event)));
    default: return LoggedInEvent(std::in_place_index<7>, std::move(std::get<4>(event)));
  }
}

// Hands the logged-in wait's event on, and holds the wait's writer lease: while the session waits
// here with nothing to write, a sender may write a frame meant for it from the sender's own
// thread instead of waking it (plain TCP).
template <bool kShareProtocol>
struct LoggedInHandling {
  SessionRecord& record;
  OutboundPath::IdleWriterLease lease;

  template <class Event>
  rt::Awaitable<PhaseInput> operator()(Event&& event) const {
    if constexpr (kShareProtocol) {
      return logged_in_event(record, std::forward<Event>(event));
    } else {
      return logged_in_event(record, widened_logged_in_event(std::forward<Event>(event)));
    }
  }
};

// Not a coroutine: the select waits in its own frame with the lease, and the event's handling
// follows in that frame, so an idle session keeps one frame for its wait. A session without
// share-protocol activity waits without the three branches only that activity makes ready (the
// hash batch's answer, the front share-done request, the hash-proof timer): nothing else makes
// it, and only the session's own turn starts it, so none of them can become ready during the
// wait, and the idle session's frame holds none of them.
rt::Awaitable<PhaseInput> logged_in_wait(SessionRecord& record, std::size_t room) {
  if (record.ncp.activity() == nullptr) {
    return rt::select_biased_then(LoggedInHandling<false>{record, OutboundPath::IdleWriterLease{record.outbound}},
                                  record.shutdown.changed_branch(),
                                  record.outbound.backpressure_signal().changed_branch(),
                                  record.outbound.egress_branch(),
                                  ReadBranch(*record.reader, *record.stream, room, ReadBranch::Mode::Read),
                                  SessionBarrierBranch{record.outbound.has_barriers()});
  }
  return rt::select_biased_then(
      LoggedInHandling<true>{record, OutboundPath::IdleWriterLease{record.outbound}}, record.shutdown.changed_branch(),
      record.outbound.backpressure_signal().changed_branch(), record.outbound.egress_branch(), hash_attach_branch(record),
      share_done_branch(record), hash_proof_timer_branch(record),
      ReadBranch(*record.reader, *record.stream, room, ReadBranch::Mode::Read),
      SessionBarrierBranch{record.outbound.has_barriers()});
}

rt::Awaitable<PhaseInput> phase_ended() { co_return std::unexpected(SessionExitReason::of(ExitKind::Io)); }

// Not a coroutine: each phase's wait is a coroutine of its own, so a session that waits keeps
// only its phase's frame (a logged-in session's idle wait holds none of the login's).
rt::Awaitable<PhaseInput> session_phase_wait(SessionRecord& record, std::size_t room) {
  switch (record.end.phase) {
    case SessionPhase::AwaitingLogin:
      return awaiting_login_wait(record, room);
    case SessionPhase::LoginSubmitted:
      return login_submitted_wait(record);
    case SessionPhase::LoggedIn:
      return logged_in_wait(record, room);
    case SessionPhase::Closing:
      break;
  }
  return phase_ended();
}

}  // namespace

rt::Awaitable<SessionStep> serve_session_turn(SessionRecord& record) {
  if (record.end.phase == SessionPhase::Closing) co_return session_end(ExitKind::Io);
  if (!record.outbound.backlog_empty()) {
    if (auto ended = co_await record.outbound.drain_outbound_backlog()) co_return ended;
  }
  if (session_input_drained(record)) co_return session_end(ExitKind::PeerClosed);
  if (record.pre_read) {
    // The connection task counted these bytes already.
    std::vector<char> bytes = std::move(*record.pre_read);
    record.pre_read.reset();
    if (auto failed = session_feed(record, std::string_view(bytes.data(), bytes.size()))) co_return failed;
  } else if (!record.spill.empty() && record.end.phase != SessionPhase::LoginSubmitted) {
    // While the login's answer is awaited the spill waits too: the decoder may be full of the
    // frames behind the login.
    if (auto failed = session_move_spill(record)) co_return failed;
  } else {
    // No read while the login answer is awaited, so only the reading phases need room.
    const std::size_t room = decoder_room(record.decoder);
    if (room == 0 && record.end.phase != SessionPhase::LoginSubmitted) co_return session_framing();
    const PhaseInput input = co_await session_phase_wait(record, room);
    if (auto step = take_turn_input(record, input)) co_return *step;
  }
  co_return co_await session_frame_run(record);
}

std::optional<std::size_t> idle_turn_room(const SessionRecord& record) {
  if (record.end.phase != SessionPhase::LoggedIn || record.input_closed || !record.outbound.backlog_empty() ||
      record.pre_read || !record.spill.empty()) {
    return std::nullopt;
  }
  const std::size_t room = decoder_room(record.decoder);
  if (room == 0) return std::nullopt;
  return room;
}

rt::Awaitable<PhaseInput> logged_in_idle_wait(SessionRecord& record, std::size_t room) {
  return logged_in_wait(record, room);
}

std::optional<SessionStep> take_turn_input(SessionRecord& record, const PhaseInput& input) {
  if (!input) return SessionStep(input.error());
  if (input->served) return SessionStep();
  if (input->read) {
    const ReadOutcome& read = *input->read;
    if (read.error || read.count == 0) {
      if (auto ended = session_read_ended(record, read.error)) return ended;
      return std::nullopt;
    }
    session_count_received(record, read.count);
    if (auto failed = session_take_read(record, read.count)) return failed;
  }
  return std::nullopt;
}

rt::Awaitable<SessionStep> run_turn_frames(SessionRecord& record) { return session_frame_run(record); }

SessionStep start_session(SessionRecord& record) {
  if (session_shutdown_raised(record)) return SessionExitReason::of(ExitKind::Shutdown);
  record.login_timer_at = record.login_deadline ? *record.login_deadline : session_deadline_after(record.login_timeout);
  return std::nullopt;
}

ReadBranch session_serving_input_branch(SessionRecord& record) { return session_input_branch(record); }

SessionStep session_serving_take_input(SessionRecord& record, const ReadOutcome& outcome) {
  return session_more_input(record, outcome);
}

rt::Awaitable<SessionStep> write_session_run(SessionRecord& record, const protocol::Bytes& run) {
  return session_write_run(record, run);
}

}  // namespace korvane::open_nap_session
