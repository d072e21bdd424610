#include "network/client_session/session/command_dispatch.hpp"

#include <chrono>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "storage/db/random_uuid.hpp"
#include "messages/login.hpp"
#include "network/client_session/session/login_hand_off.hpp"
#include "network/client_session/session/ncp/session_waits.hpp"
#include "network/client_session/lifecycle/session_lines.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/tasks/select.hpp"

namespace korvane::open_nap_session {
namespace {

using DispatchExitKind = SessionExitReason::Kind;
using DispatchFrames = std::vector<protocol::Bytes>;

// Room for a few frames of an ignore-list answer between the session's writes.
constexpr std::size_t kIgnoreListStreamSlots = 16;

bool dispatch_shutdown_raised(SessionRecord& record, bool changed) {
  return !changed || record.shutdown.borrow();
}

// The reply wait of the channel list: no input is read meanwhile; egress messages go to the
// backlog.
rt::Awaitable<std::expected<DispatchFrames, SessionExitReason>> await_quiet_reply(SessionRecord& record,
                                                                              rt::oneshot::Receiver<DispatchFrames>& reply) {
  while (true) {
    auto event = co_await rt::select_biased(record.shutdown.changed_branch(),
                                            record.outbound.backpressure_signal().changed_branch(),
                                            record.outbound.egress_branch(), reply.recv_branch());
    switch (event.index()) {
      case 0:
        if (dispatch_shutdown_raised(record, std::get<0>(event).has_value())) {
          co_return std::unexpected(SessionExitReason::of(DispatchExitKind::Shutdown));
        }
        break;
      case 1:
        co_return std::unexpected(SessionExitReason::of(DispatchExitKind::Backpressure));
      case 2:
        if (auto refused = record.outbound.push_outbound_batch(std::move(std::get<2>(event)))) {
          co_return std::unexpected(*refused);
        }
        break;
      default: {
        auto& answered = std::get<3>(event);
        if (!answered) co_return std::unexpected(SessionExitReason::of(DispatchExitKind::Io));
        co_return std::move(*answered);
      }
    }
  }
}

// The ignore list's answer: each frame written as it arrives, until the stream ends.
rt::Awaitable<SessionStep> write_frame_stream(SessionRecord& record,
                                              rt::mpsc::Receiver<std::optional<protocol::Bytes>>& items) {
  while (true) {
    auto event = co_await rt::select_biased(record.shutdown.changed_branch(),
                                            record.outbound.backpressure_signal().changed_branch(),
                                            record.outbound.egress_branch(), items.recv_branch());
    switch (event.index()) {
      case 0:
        co_return SessionExitReason::of(DispatchExitKind::Shutdown);
      case 1:
        co_return SessionExitReason::of(DispatchExitKind::Backpressure);
      case 2:
        if (auto refused = record.outbound.push_outbound_batch(std::move(std::get<2>(event)))) co_return refused;
        break;
      default: {
        auto& item = std::get<3>(event);
        if (!item) co_return std::nullopt;  // the stream ended
        if (!*item) co_return SessionExitReason::of(DispatchExitKind::Io);
        DispatchFrames frames;  // not a braced list: that miscompiles in a coroutine with g++ 12
        frames.push_back(std::move(**item));
        if (auto failed = co_await write_session_frames(record, frames)) co_return failed;
      }
    }
  }
}

// A command of a row that runs in the session, answered from memory on this thread; none: it runs.
std::optional<std::expected<DispatchFrames, SessionExitReason>> answer_plan_from_memory(const SessionRecord& record,
                                                                                       const CommandPlan& plan) {
  if (plan.hand_over != HandOver::InSession || !record.connection.command_runner ||
      !record.connection.command_runner->answer_command_from_memory) {
    return std::nullopt;
  }
  auto answer = record.connection.command_runner->answer_command_from_memory(plan.command);
  if (!answer) return std::nullopt;
  if (!*answer) return std::unexpected(SessionExitReason::of(DispatchExitKind::Io));
  return std::move(**answer);
}

// The plan and the commands below stay in the dispatch's frame, which awaits them.
rt::Awaitable<SessionStep> run_command_plan(SessionRecord& record, CommandPlan&& plan) {
  const bool raced = plan.hand_over != HandOver::Plain;
  if (plan.stream) {
    auto [sender, receiver] = rt::mpsc::bounded<std::optional<protocol::Bytes>>(kIgnoreListStreamSlots);
    plan.command.reply = std::move(sender);
    if (auto failed = co_await hand_over_session_command(record, std::move(plan.command), raced)) co_return failed;
    if (auto failed = co_await write_frame_stream(record, receiver)) co_return failed;
  } else if (auto answered = answer_plan_from_memory(record, plan)) {
    if (!*answered) co_return answered->error();
    if (auto failed = co_await write_session_frames(record, **answered)) co_return failed;
  } else {
    auto [sender, receiver] = rt::oneshot::channel<DispatchFrames>();
    plan.command.reply = std::move(sender);
    bool started = false;
    if (plan.hand_over == HandOver::InSession) {
      const auto where = co_await boost::asio::this_coro::executor;
      started = record.command_tasks.try_start(record.connection.command_runner, where, plan.command);
    }
    if (!started) {
      if (auto failed = co_await hand_over_session_command(record, std::move(plan.command), raced)) co_return failed;
    }
    std::expected<DispatchFrames, SessionExitReason> reply;
    if (plan.quiet_wait) {
      reply = co_await await_quiet_reply(record, receiver);
    } else {
      reply = co_await await_frames_reply(record, receiver);
    }
    if (!reply) co_return reply.error();
    if (auto failed = co_await write_session_frames(record, *reply)) co_return failed;
  }
  if (plan.end_session) co_return SessionExitReason::rejected(SecondLogin{});
  if (plan.flush) co_return co_await record.outbound.flush_outbound();
  co_return std::nullopt;
}

// The channel of a public message whose text is a link-extension command; an answered context
// makes the extension message the frame handled next.
rt::Awaitable<SessionStep> run_link_extension(SessionRecord& record, LinkExtensionPlan plan) {
  SessionCommand command;
  command.kind = SessionCommandKind::LinkExtensionChannel;
  command.client_address = record.client_address;
  command.request.emplace();
  command.request->fields.push_back(std::move(plan.channel));
  command.handle = record.registered;
  command.utf8 = record.utf8;
  auto [sender, receiver] = rt::oneshot::channel<std::optional<protocol::Bytes>>();
  command.reply = std::move(sender);
  if (auto failed = co_await hand_over_session_command(record, std::move(command), true)) co_return failed;
  auto reply = co_await await_optional_bytes_reply(record, receiver);
  if (!reply) co_return reply.error();
  if (*reply) record.held = std::make_unique<HeldFrame>(HeldFrame{std::move(plan.message), std::move(**reply)});
  co_return std::nullopt;
}

// The nickname check (kind 1): one frame back, or the reason the session ends.
rt::Awaitable<SessionStep> run_nickname_check(SessionRecord& record, SessionCommand&& command) {
  auto [sender, receiver] = rt::oneshot::channel<std::variant<protocol::Bytes, SessionExitReason>>();
  command.reply = std::move(sender);
  if (auto failed = co_await hand_over_session_command(record, std::move(command), true)) co_return failed;
  auto reply = co_await await_frame_or_exit_reply(record, receiver);
  if (!reply) co_return reply.error();
  if (auto* reason = std::get_if<SessionExitReason>(&*reply)) co_return *reason;
  co_return co_await write_session_run(record, std::get<protocol::Bytes>(*reply));
}

// The password check (kind 2). Before login a refusal may end the session; after it only the
// online reply is expected.
rt::Awaitable<SessionStep> run_password_check(SessionRecord& record, SessionCommand&& command) {
  const bool logged_in = command.logged_in;
  auto [sender, receiver] = rt::oneshot::channel<std::variant<PasswordCheckAnswer, SessionExitReason>>();
  command.reply = std::move(sender);
  if (auto failed = co_await hand_over_session_command(record, std::move(command), true)) co_return failed;
  auto reply = co_await await_password_check_reply(record, receiver);
  if (!reply) co_return reply.error();
  if (auto* reason = std::get_if<SessionExitReason>(&*reply)) co_return *reason;
  auto& answer = std::get<PasswordCheckAnswer>(*reply);
  switch (answer.kind) {
    case PasswordCheckAnswerKind::Silent:
      co_return std::nullopt;
    case PasswordCheckAnswerKind::OnlineReply:
      co_return co_await write_session_frames(record, answer.frames);
    case PasswordCheckAnswerKind::Reply:
    case PasswordCheckAnswerKind::ReplyThenWrongPassword:
      break;
  }
  if (logged_in) {
    write_session_line(record.end_steps().write_line,
                       fmt::format("KORVANE_PASSWORD_CHECK_DEGRADED {} online-response-invariant",
                                   session_log_context(record)));
    co_return std::nullopt;
  }
  if (auto failed = co_await write_session_frames(record, answer.frames)) co_return failed;
  if (answer.kind == PasswordCheckAnswerKind::ReplyThenWrongPassword) {
    co_return SessionExitReason::login_rejected(RegisteredLoginRejection::WrongPassword);
  }
  co_return std::nullopt;
}

SocketAddress dispatch_socket_address(const boost::asio::ip::tcp::endpoint& endpoint) {
  return SocketAddress{endpoint.address(), endpoint.port()};
}

// The login (kind 0): the command carries the login request, and its answer comes on the
// login-answer queue. Not a coroutine: nothing here waits, and a frame of its own would be one
// more block made and freed around the request that outlives it.
SessionStep start_login(SessionRecord& record, const protocol::WireMessage& frame, SessionCommand&& command,
                        const boost::asio::any_io_executor& where) {
  auto decoded = protocol::decode_login(frame);
  if (!decoded) return SessionExitReason::rejected(MalformedLogin{});
  auto nickname = login_nickname(decoded->nick.view(), record.utf8);
  if (!nickname) return SessionExitReason::login_rejected(RegisteredLoginRejection::InvalidLogin);
  if (!record.connection.client_settings) {
    return SessionExitReason::login_rejected(RegisteredLoginRejection::Infrastructure);
  }
  auto snapshot = snapshot_client_settings(*record.connection.client_settings);
  const auto login_id = db::random_uuid_v4();
  if (!login_id) return SessionExitReason::login_rejected(RegisteredLoginRejection::Infrastructure);
  auto login_record = build_login_record(*login_id, std::chrono::system_clock::now(),
                                         dispatch_socket_address(record.peer), std::move(*nickname), std::nullopt,
                                         std::move(snapshot.server_text));
  if (!login_record) return SessionExitReason::login_rejected(RegisteredLoginRejection::InvalidLogin);
  login_record->local_address = dispatch_socket_address(record.local.value_or(record.peer));
  if (!record.login || !record.login->answer_sender) return SessionExitReason::of(DispatchExitKind::AuthenticationChannelClosed);
  record.end.phase = SessionPhase::LoginSubmitted;

  // The record keeps no sender of its own, so the queue closes when command execution drops it.
  auto request = std::make_shared<LoginRequest>(record.egress, std::move(*record.login->answer_sender));
  record.login->answer_sender.reset();
  if (record.extensions.extended != 0) request->ncp = NcpLoginState{record.extensions.grant_9400 != 0};
  request->settings = std::move(snapshot.snapshot);
  request->record = std::move(*login_record);
  request->deadline = record.login_timer_at;
  request->message = std::move(*decoded);
  request->session_id = record.session_id;
  request->utf8 = record.utf8;
  request->hash_command = record.extensions.grant_9274;
  request->capability_9320 = record.extensions.grant_9320;
  request->fingerprint = record.ncp.fingerprint;

  command.login = std::move(request);
  // Run beside the session rather than through the pump: no hand-over to the pump's task and
  // back, and the answer comes on the session's own strand. A login that finds every login slot
  // taken waits for one in the session's loop before its next turn (hand_over_queued_login), once
  // the frames of this turn have ended: in a burst the logins waiting would otherwise each hold
  // the whole chain of frames from the first frame to the start. Without a runner that could
  // start it, the login waits there for the command queue instead.
  if (record.command_tasks.try_start_login(record.connection.command_runner, where, command)) return std::nullopt;
  record.login->queued = std::make_unique<SessionCommand>(std::move(command));
  return std::nullopt;
}

std::uint64_t dispatch_unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

LoggedInView logged_in_view(const SessionRecord& record) {
  LoggedInView view;
  view.logged_in = record.end.phase == SessionPhase::LoggedIn;
  view.registered = record.registered;
  view.identity = record.identity;
  view.channel_list_word = record.channel_list_word;
  view.utf8 = record.utf8;
  view.client_address = record.client_address;
  view.egress = record.egress;
  view.logged_in_at = record.logged_in_at;
  view.motd_repeat_window = record.connection.motd_repeat_window;
  view.now = SessionClock::now();
  view.unix_now = dispatch_unix_now();
  return view;
}

rt::Awaitable<std::optional<SessionStep>> dispatch_client_frame(SessionRecord& record,
                                                                const protocol::WireMessage& frame,
                                                                std::optional<protocol::Bytes> context) {
  const CommandPhase phase =
      record.end.phase == SessionPhase::LoggedIn ? CommandPhase::LoggedIn : CommandPhase::BeforeLogin;
  const ClientCommandRow* row = find_client_command(frame.type, phase);
  if (row == nullptr) co_return std::nullopt;
  auto decided = decide_client_frame(*row, logged_in_view(record), frame, context);
  if (std::holds_alternative<NotThisTable>(decided)) co_return std::nullopt;
  if (std::holds_alternative<FrameDropped>(decided)) co_return SessionStep{};
  if (std::holds_alternative<MemberMissing>(decided)) co_return SessionStep{SessionExitReason::of(DispatchExitKind::Io)};
  if (auto* extension = std::get_if<LinkExtensionPlan>(&decided)) {
    SessionStep step = co_await run_link_extension(record, std::move(*extension));
    co_return step;
  }
  CommandPlan& plan = std::get<CommandPlan>(decided);
  SessionStep step;
  switch (kind_row(plan.command.kind).reply) {
    case ReplyShape::None:
      step = start_login(record, frame, std::move(plan.command), co_await boost::asio::this_coro::executor);
      break;
    case ReplyShape::FrameOrExit:
      step = co_await run_nickname_check(record, std::move(plan.command));
      break;
    case ReplyShape::PasswordCheck:
      step = co_await run_password_check(record, std::move(plan.command));
      break;
    case ReplyShape::Frames:
    case ReplyShape::FrameStream:
      step = co_await run_command_plan(record, std::move(plan));
      break;
    case ReplyShape::OptionalBytes:
    case ReplyShape::ShareAnswers:
      // No row builds these: the link extension and the share frames have paths of their own.
      step = SessionExitReason::of(DispatchExitKind::Io);
      break;
  }
  co_return step;
}

}  // namespace korvane::open_nap_session
