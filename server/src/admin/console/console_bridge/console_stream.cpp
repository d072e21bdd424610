// The console event stream: one subscription to the console channel view per open stream, a
// feeding task that turns each message into a server-sent event (and sends "keep-alive" every
// period while nothing else happens), and a queue of 16 events between that task and the reply
// body. A stream that cannot keep up loses messages in the view, never slows the publisher, and
// goes on with what is newer.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "admin/console/console_frames/console_frames.hpp"
#include "admin/console/console_bridge/console_routes.hpp"
#include "admin/console/console_bridge/console_stream.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/server_sent_events.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::console_bridge {
namespace {

constexpr std::size_t kStreamQueue = 16;
// How long a browser waits before it reconnects a dropped stream.
constexpr unsigned kConsoleRetryMillis = 2000;

rt::Awaitable<std::optional<std::string>> next_stream_piece(std::shared_ptr<rt::mpsc::Receiver<std::string>> events) {
  co_return co_await events->recv();
}

}  // namespace

std::string encode_console_event(const ConsoleChannelMessage& message) {
  const std::string json = encode_console_message_json(message);
  return admin_http::write_sse_event({"channel_message", {}, kConsoleRetryMillis, json});
}

std::string encode_keep_alive() { return admin_http::write_sse_comment("keep-alive"); }

rt::Awaitable<void> run_console_event_feeder(rt::broadcast::Receiver<ConsoleChannelMessage> subscription,
                                             rt::mpsc::Sender<std::string> events,
                                             std::chrono::steady_clock::duration period) {
  using Clock = std::chrono::steady_clock;
  // The first keep-alive is one period after the stream opened.
  auto next_tick = Clock::now() + period;
  while (true) {
    const auto remaining = std::max(next_tick - Clock::now(), Clock::duration::zero());
    auto received = co_await rt::timeout(remaining, subscription.recv());
    std::string event;
    if (!received) {
      event = encode_keep_alive();
      next_tick = std::max(next_tick + period, Clock::now());
    } else if (!*received) {
      // Lost messages are skipped; the oldest still kept comes next.
      if (received->error().kind == rt::broadcast::RecvErrorKind::Lagged) continue;
      co_return;
    } else {
      event = encode_console_event(**received);
    }
    auto sent = co_await events.send(std::move(event));
    if (!sent) co_return;
  }
}

rt::Awaitable<admin_http::AdminResponse> console_channel_stream(std::shared_ptr<const ConsoleRouteState> state,
                                                                admin_http::AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return admin_http::AdminResponse::empty(401);
  auto subscribing = subscribe_console_messages(*state->session);
  auto subscription = co_await std::move(subscribing);
  if (!subscription) co_return admin_http::AdminResponse::empty(503);
  auto [sender, receiver] = rt::mpsc::bounded<std::string>(kStreamQueue);
  auto where = co_await rt::current_executor;
  // Nobody waits for the feeder: it ends when the reply body is gone or the view closes.
  rt::JoinHandle<void> detached =
      rt::spawn(where, run_console_event_feeder(std::move(*subscription), std::move(sender), state->keep_alive));
  auto events = std::make_shared<rt::mpsc::Receiver<std::string>>(std::move(receiver));
  co_return admin_http::event_stream_response([events] { return next_stream_piece(events); });
}

}  // namespace korvane::console_bridge
