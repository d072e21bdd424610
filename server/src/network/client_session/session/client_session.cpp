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

// The frames of one answer go out in runs of up to 16 KiB: a list of ten thousand rows costs a
// few hundred writes instead of one write (and one wake-up) per row. A frame larger than that
// is a run of its own.
constexpr std::size_t kAnswerRunBytes = 16384;

using ExitKind = SessionExitReason::Kind;

using protocol::kEchoType;
using protocol::kNewUserLoginType;
constexpr std::uint16_t kResumeType = protocol::kResumeRequestType;
constexpr std::uint16_t kResumeAnswerType = protocol::kResumeReplyType;
constexpr std::uint16_t kServerStatsType = protocol::kZeroCountersRequestType;
constexpr std::uint16_t kServerStatsAnswerType = protocol::kZeroCountersReplyType;

SessionStep session_end(ExitKind kind) { return SessionExitReason::of(kind); }
SessionStep session_framing() { return SessionExitReason::rejected(Framing{}); }

bool session_pre_login(const SessionRecord& record) {
  return record.end.phase == SessionPhase::AwaitingLogin || record.end.phase == SessionPhase::LoginSubmitted;
}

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

// The input branch of a command wait: spill bytes the decoder can take are ready at once; else
// a read for the decoder, or for the spill buffer while it has room; else nothing, so that the
// peer is held back by TCP flow control.
ReadBranch session_input_branch(SessionRecord& record) {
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
  if (outcome.error) return session_read_failure(outcome.error);
  if (outcome.count == 0) return session_end(ExitKind::PeerClosed);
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
template <class Permit>
SessionStep send_on_permit(Permit& permit, SessionCommand&& command) {
  if (!permit) return session_end(ExitKind::EventQueueClosed);
  std::move(*permit).send(std::move(command));
  return std::nullopt;
}

// The handler slot a queued login races the command queue for; absent for every other hand-over
// and without a runner that could start the command.
using CommandSlotBranch = rt::OptionalBranch<rt::AcquireBranch>;

CommandSlotBranch no_command_slot() { return CommandSlotBranch(); }

// Hands the command to the command queue. Waits for a slot while reading input; the shutdown
// signal comes first, then `second` (the login timer before login, the backpressure signal
// after it), whose firing ends the wait with `second_reason`, then a handler slot from
// `make_slot`, which starts the command beside the session instead of sending it.
template <class Second, class Slot>
rt::Awaitable<SessionStep> session_send_command(SessionRecord& record, SessionCommand&& command, Second make_second,
                                                ExitKind second_reason, Slot make_slot) {
  const auto where = co_await asio::this_coro::executor;
  while (true) {
    auto event = co_await rt::select_biased(record.shutdown.changed_branch(), make_second(), make_slot(),
                                            record.commands.reserve_branch(), record.outbound.egress_branch(),
                                            session_input_branch(record));
    switch (event.index()) {
      case 0:
        co_return session_end(ExitKind::Shutdown);
      case 1:
        co_return session_end(second_reason);
      case 2: {
        auto& granted = std::get<2>(event);
        if (!granted) rt::fatal(handler_slot::kSlotsNeverClosed);
        record.command_tasks.start_in_slot(record.connection.command_runner, where, command, std::move(*granted));
        co_return std::nullopt;
      }
      case 3:
        co_return send_on_permit(std::get<3>(event), std::move(command));
      case 4:
        if (auto refused = record.outbound.push_outbound_batch(std::move(std::get<4>(event)))) co_return refused;
        break;
      default:
        if (auto ended = session_more_input(record, std::get<5>(event))) co_return ended;
    }
  }
}

// Not a coroutine, nor is hand_over_session_command: the send's wait is the hand-over's only
// frame. The command stays where the caller keeps it, and the caller awaits the send at once.
template <class Slot>
rt::Awaitable<SessionStep> session_send_raced(SessionRecord& record, SessionCommand&& command, Slot make_slot) {
  if (session_pre_login(record)) {
    const auto deadline = record.login_timer_at;
    return session_send_command(
        record, std::move(command), [deadline] { return rt::sleep_until_branch(deadline); }, ExitKind::EventQueueFull,
        make_slot);
  }
  return session_send_command(
      record, std::move(command), [&record] { return record.outbound.backpressure_signal().changed_branch(); },
      ExitKind::Backpressure, make_slot);
}

// The hand-over without the race: only the queue's slot, egress and input.
rt::Awaitable<SessionStep> session_send_plain(SessionRecord& record, SessionCommand&& command) {
  while (true) {
    auto event = co_await rt::select_biased(record.commands.reserve_branch(), record.outbound.egress_branch(),
                                            session_input_branch(record));
    switch (event.index()) {
      case 0:
        co_return send_on_permit(std::get<0>(event), std::move(command));
      case 1:
        if (auto refused = record.outbound.push_outbound_batch(std::move(std::get<1>(event)))) co_return refused;
        break;
      default:
        if (auto ended = session_more_input(record, std::get<2>(event))) co_return ended;
    }
  }
}

// Waits for a command's reply while the connection stays served.
template <class T>
rt::Awaitable<std::expected<T, SessionExitReason>> session_await_reply(SessionRecord& record, rt::oneshot::Receiver<T>& reply) {
  while (true) {
    auto event = co_await rt::select_biased(record.shutdown.changed_branch(),
                                            record.outbound.backpressure_signal().changed_branch(),
                                            reply.recv_branch(), record.outbound.egress_branch(),
                                            session_input_branch(record));
    switch (event.index()) {
      case 0:
        co_return std::unexpected(SessionExitReason::of(ExitKind::Shutdown));
      case 1:
        co_return std::unexpected(SessionExitReason::of(ExitKind::Backpressure));
      case 2: {
        auto& answered = std::get<2>(event);
        if (!answered) co_return std::unexpected(SessionExitReason::of(ExitKind::Io));
        co_return std::move(*answered);
      }
      case 3:
        if (auto refused = record.outbound.push_outbound_batch(std::move(std::get<3>(event)))) {
          co_return std::unexpected(*refused);
        }
        break;
      default:
        if (auto ended = session_more_input(record, std::get<4>(event))) co_return std::unexpected(*ended);
    }
  }
}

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
  record.login_answers.reset();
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
    auto ready = record.login_answers->try_recv();
    if (ready) co_return co_await login_answered(record, std::move(*ready));
    if (ready.error() == rt::TryRecvError::Closed) {
      co_return Unexpected(SessionExitReason::of(ExitKind::AuthenticationChannelClosed));
    }
  }
  auto event = co_await rt::select_biased(record.shutdown.changed_branch(), rt::sleep_until_branch(record.login_timer_at),
                                          record.login_answers->recv_branch());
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

// Hands the logged-in wait's event on, and holds the wait's writer lease: while the session waits
// here with nothing to write, a sender may write a frame meant for it from the sender's own
// thread instead of waking it (plain TCP).
struct LoggedInHandling {
  SessionRecord& record;
  OutboundPath::IdleWriterLease lease;

  template <class Event>
  rt::Awaitable<PhaseInput> operator()(Event&& event) const {
    return logged_in_event(record, std::forward<Event>(event));
  }
};

// Not a coroutine: the select waits in its own frame with the lease, and the event's handling
// follows in that frame, so an idle session keeps one frame for its wait.
rt::Awaitable<PhaseInput> logged_in_wait(SessionRecord& record, std::size_t room) {
  return rt::select_biased_then(
      LoggedInHandling{record, OutboundPath::IdleWriterLease{record.outbound}}, record.shutdown.changed_branch(),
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
  if (record.pre_read) {
    // The connection task counted these bytes already.
    std::vector<char> bytes = std::move(*record.pre_read);
    record.pre_read.reset();
    if (auto failed = session_feed(record, std::string_view(bytes.data(), bytes.size()))) co_return failed;
  } else if (!record.spill.empty()) {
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
  if (record.end.phase != SessionPhase::LoggedIn || !record.outbound.backlog_empty() || record.pre_read ||
      !record.spill.empty()) {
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
    if (read.error) return session_read_failure(read.error);
    if (read.count == 0) return session_end(ExitKind::PeerClosed);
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

rt::Awaitable<SessionStep> hand_over_queued_login(SessionRecord& record) {
  const std::unique_ptr<SessionCommand> command = std::move(record.queued_login);
  // A handler slot freed while the login waits runs it beside the session at once: in a burst
  // the endpoint's slots would otherwise sit idle while the logins queue for the pump.
  const auto& runner = record.connection.command_runner;
  auto login_slot = [&runner] {
    return runner && runner->execute ? CommandSlotBranch(runner->slots.acquire_branch()) : CommandSlotBranch();
  };
  co_return co_await session_send_raced(record, std::move(*command), login_slot);
}

rt::Awaitable<SessionStep> hand_over_session_command(SessionRecord& record, SessionCommand&& command, bool raced) {
  if (raced) return session_send_raced(record, std::move(command), no_command_slot);
  return session_send_plain(record, std::move(command));
}

rt::Awaitable<std::expected<std::vector<protocol::Bytes>, SessionExitReason>> await_frames_reply(
    SessionRecord& record, rt::oneshot::Receiver<std::vector<protocol::Bytes>>& reply) {
  co_return co_await session_await_reply(record, reply);
}

rt::Awaitable<std::expected<std::optional<protocol::Bytes>, SessionExitReason>> await_optional_bytes_reply(
    SessionRecord& record, rt::oneshot::Receiver<std::optional<protocol::Bytes>>& reply) {
  co_return co_await session_await_reply(record, reply);
}

rt::Awaitable<std::expected<std::variant<protocol::Bytes, SessionExitReason>, SessionExitReason>> await_frame_or_exit_reply(
    SessionRecord& record, rt::oneshot::Receiver<std::variant<protocol::Bytes, SessionExitReason>>& reply) {
  co_return co_await session_await_reply(record, reply);
}

rt::Awaitable<std::expected<std::variant<PasswordCheckAnswer, SessionExitReason>, SessionExitReason>>
await_password_check_reply(SessionRecord& record,
                           rt::oneshot::Receiver<std::variant<PasswordCheckAnswer, SessionExitReason>>& reply) {
  co_return co_await session_await_reply(record, reply);
}

rt::Awaitable<SessionStep> write_session_frames(SessionRecord& record, const std::vector<protocol::Bytes>& frames) {
  std::size_t next = 0;
  while (next < frames.size()) {
    const std::size_t first = next;
    std::size_t bytes = frames[next++].size();
    while (next < frames.size() && bytes + frames[next].size() <= kAnswerRunBytes) bytes += frames[next++].size();
    if (next - first == 1) {
      if (auto failed = co_await session_write_run(record, frames[first])) co_return failed;
      continue;
    }
    std::string joined;
    joined.reserve(bytes);
    for (std::size_t at = first; at < next; ++at) joined.append(frames[at].view());
    const protocol::Bytes run = protocol::Bytes::from_string(std::move(joined));
    if (auto failed = co_await session_write_run(record, run)) co_return failed;
  }
  co_return std::nullopt;
}

rt::Awaitable<SessionStep> apply_login_answer(SessionRecord& record, LoginAnswer answer) {
  switch (answer.kind) {
    case LoginAnswer::Kind::Refused:
      co_return SessionExitReason::login_rejected(answer.rejection);
    case LoginAnswer::Kind::RefusedWithReply:
      if (answer.reply) {
        if (auto failed = co_await session_write_run(record, *answer.reply)) co_return failed;
      }
      co_return SessionExitReason::login_rejected(answer.rejection);
    case LoginAnswer::Kind::Accepted:
      break;
  }
  if (!answer.accepted) co_return session_end(ExitKind::Io);
  LoginAccepted& accepted = *answer.accepted;
  record.logged_in_at = SessionClock::now();
  record.registered.reset();
  if (accepted.registration) record.registered = accepted.registration->handle();
  // Share frames are executed under the registered handle only when the login brought a share
  // session, or when no share runtime serves the session (they are answered as unavailable then).
  record.share_frames_served = record.registered && (accepted.share_session || !record.connection.share_health);
  record.end.share_session = std::move(accepted.share_session);
  record.queue_open = record.registered ? accepted.queue_open : nullptr;
  record.identity = std::move(accepted.identity);
  record.end.registration = std::move(accepted.registration);
  record.channel_list_word = accepted.channel_list_word;
  if (record.registered && record.queue_open) {
    record.outbound.identity = OutboundIdentity{*record.registered, record.queue_open};
    auto* registration = record.end.registration.get();
    record.outbound.clear_termination_mark = [registration] { registration->clear_close_request(); };
  }
  // Kept for the whole session: no room beyond its text.
  record.outbound.log_context = session_log_context(record);
  record.outbound.log_context.shrink_to_fit();
  const bool minimal = record.identity && record.identity->minimal_welcome;

  WelcomeItems& welcome = accepted.welcome;
  if (auto failed = co_await write_session_frames(record, welcome.first)) co_return failed;
  record.outbound.compression = record.extensions.grant_9230;
  if (!minimal) {
    if (auto failed = co_await write_session_frames(record, welcome.second)) co_return failed;
    if (auto failed = co_await write_session_frames(record, welcome.third)) co_return failed;
    for (const auto& item : welcome.further) {
      if (auto failed = co_await write_session_frames(record, item)) co_return failed;
    }
  }
  if (welcome.trailing) {
    if (auto failed = co_await write_session_frames(record, *welcome.trailing)) co_return failed;
  }
  if (record.connection.client_settings) {
    const auto settings = welcome_notice_settings(*record.connection.client_settings);
    auto notice = build_login_notice_frame(settings, minimal, record.utf8, record.connection.max_payload);
    if (notice && *notice) {
      if (auto failed = co_await session_write_run(record, **notice)) co_return failed;
    } else if (notice) {
      write_session_line(record.end_steps().write_line, fmt::format("KORVANE_LOGIN_NOTICE_DEGRADED {} error_id=optional-frame-skipped error={}",
                                     session_log_context(record), notice->error()));
    }
    if (auto failed = co_await send_consent_notice(record, settings)) co_return failed;
  }
  record.end.phase = SessionPhase::LoggedIn;
  co_return std::nullopt;
}

}  // namespace korvane::open_nap_session
