#include "open_nap_session/client_session/logged_in_dispatch.hpp"

#include <chrono>
#include <utility>
#include <variant>
#include <vector>

#include "rt/mpsc.hpp"
#include "rt/oneshot.hpp"
#include "rt/select.hpp"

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

rt::Awaitable<SessionStep> run_command_plan(SessionRecord& record, CommandPlan plan) {
  const bool raced = plan.hand_over == HandOver::Raced;
  if (plan.stream) {
    auto [sender, receiver] = rt::mpsc::bounded<std::optional<protocol::Bytes>>(kIgnoreListStreamSlots);
    plan.command.reply = std::move(sender);
    if (auto failed = co_await hand_over_session_command(record, std::move(plan.command), raced)) co_return failed;
    if (auto failed = co_await write_frame_stream(record, receiver)) co_return failed;
  } else {
    auto [sender, receiver] = rt::oneshot::channel<DispatchFrames>();
    plan.command.reply = std::move(sender);
    if (auto failed = co_await hand_over_session_command(record, std::move(plan.command), raced)) co_return failed;
    std::expected<DispatchFrames, SessionExitReason> reply;
    if (plan.quiet_wait) {
      reply = co_await await_quiet_reply(record, receiver);
    } else {
      reply = co_await await_frames_reply(record, receiver);
    }
    if (!reply) co_return reply.error();
    if (auto failed = co_await write_session_frames(record, *reply)) co_return failed;
  }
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
  if (*reply) record.held = HeldFrame{std::move(plan.message), std::move(**reply)};
  co_return std::nullopt;
}

std::uint64_t dispatch_unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

LoggedInView logged_in_view(const SessionRecord& record) {
  LoggedInView view;
  view.registered = record.registered;
  view.identity = record.identity;
  view.channel_list_word = record.channel_list_word;
  view.utf8 = record.utf8;
  view.client_address = record.client_address;
  view.egress = record.egress;
  view.logged_in_at = record.logged_in_at;
  view.motd_repeat_window = record.motd_repeat_window;
  view.now = SessionClock::now();
  view.unix_now = dispatch_unix_now();
  return view;
}

rt::Awaitable<std::optional<SessionStep>> dispatch_logged_in_frame(SessionRecord& record,
                                                                   const protocol::WireMessage& frame,
                                                                   std::optional<protocol::Bytes> context) {
  const LoggedInView view = logged_in_view(record);
  auto decided = decide_logged_in_frame(view, frame, context);
  if (!decided) co_return std::nullopt;
  if (std::holds_alternative<FrameDropped>(*decided)) co_return SessionStep{};
  if (std::holds_alternative<MemberMissing>(*decided)) co_return SessionStep{SessionExitReason::of(DispatchExitKind::Io)};
  if (auto* extension = std::get_if<LinkExtensionPlan>(&*decided)) {
    SessionStep step = co_await run_link_extension(record, std::move(*extension));
    co_return step;
  }
  SessionStep step = co_await run_command_plan(record, std::move(std::get<CommandPlan>(*decided)));
  co_return step;
}

}  // namespace korvane::open_nap_session
