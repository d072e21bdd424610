#include "admin/events_socket/events_socket.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "admin/events_socket/events_request.hpp"
#include "admin/http/request_body.hpp"
#include "admin/operation_log/operation_log_filter.hpp"
#include "rt/io_context_ref.hpp"
#include "rt/mpsc.hpp"
#include "rt/optional_branch.hpp"
#include "rt/select.hpp"
#include "rt/time.hpp"

namespace korvane::admin_events_socket {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using admin_http::AdminWebSocket;
using admin_http::WebSocketMessage;
using admin_operation_log::LogItem;
using Clock = std::chrono::steady_clock;

// How a step ended the session, if it did.
enum class Ending : std::uint8_t { None, Silently, Closed };

struct Session {
  std::shared_ptr<AdminWebSocket> socket;
  std::shared_ptr<const admin_http::AdminLease> lease;
  std::shared_ptr<const EventsSocketSources> sources;
  EventsSocketTimes times;
  // The steady clock's count at the last frame received; the control callback writes it too.
  std::shared_ptr<std::atomic<Clock::rep>> last_received;
  std::optional<rt::mpsc::Receiver<LogItem>> log;
};

// The client's frames, one at a time; after the last one (a Close or a failure) it waits until
// the pump is done with it.
rt::Awaitable<void> read_frames(std::shared_ptr<AdminWebSocket> socket, rt::mpsc::Sender<WebSocketMessage> frames) {
  for (;;) {
    WebSocketMessage message = co_await socket->read();
    const bool last = message.kind == WebSocketMessage::Kind::Closed || message.kind == WebSocketMessage::Kind::Failed;
    if (!co_await frames.send(std::move(message))) co_return;
    if (last) {
      co_await frames.closed();
      co_return;
    }
  }
}

rt::Awaitable<Ending> close_with(Session& session, std::uint16_t code, std::string_view reason) {
  // Whatever becomes of the Close, the session ends after it.
  (void)co_await rt::timeout(session.times.send_limit, session.socket->send_close(code, reason));
  co_return Ending::Closed;
}

// One message: the lease first, then the frame under the send limit.
rt::Awaitable<Ending> send_message(Session& session, std::string message) {
  if (session.lease && session.lease->holds) {
    const bool holds = co_await session.lease->holds();
    if (!holds) co_return co_await close_with(session, kClosePolicyViolation, kAuthenticationRequired);
  }
  auto sent = co_await rt::timeout(session.times.send_limit, session.socket->send_text(std::move(message)));
  co_return (sent && *sent) ? Ending::None : Ending::Silently;
}

// Starts the log follower with the stored filter; the "unavailable" message when it cannot.
rt::Awaitable<std::optional<std::string>> subscribe_log(Session& session) {
  session.log.reset();
  const auto& sources = *session.sources;
  if (!sources.log) co_return write_unavailable_message(EventStream::Log, "observability_unavailable");
  auto job = [sources = session.sources] { return admin_operation_log::load_operation_log_filter(sources->database); };
  auto filter = co_await admin_http::run_store_job(std::move(job));
  if (!filter || !*filter) co_return write_unavailable_message(EventStream::Log, "log_output_unavailable");
  admin_operation_log::LogFollowerInputs inputs;
  inputs.log = sources.log;
  inputs.filter = **filter;
  inputs.heartbeat = sources.log_heartbeat;
  auto where = co_await rt::current_executor;
  session.log.emplace(admin_operation_log::start_log_follower(where, std::move(inputs)));
  co_return std::nullopt;
}

rt::Awaitable<Ending> handle_request(Session& session, const std::string& text) {
  auto request = read_events_socket_request(text);
  if (!request) co_return co_await close_with(session, kClosePolicyViolation, kInvalidRequest);
  for (const EventStream stream : request->unsubscribe) {
    if (stream == EventStream::Log) session.log.reset();
  }
  std::vector<std::string> replies;
  for (const EventStream stream : request->subscribe) {
    switch (stream) {
      case EventStream::Metrics:
        replies.push_back(write_unavailable_message(stream, "realtime_unavailable"));
        break;
      case EventStream::Log:
        if (auto refused = co_await subscribe_log(session)) replies.push_back(std::move(*refused));
        break;
      case EventStream::Channel:
        replies.push_back(write_unavailable_message(stream, "console_channel_unavailable"));
        break;
    }
  }
  for (auto& reply : replies) {
    const Ending ending = co_await send_message(session, std::move(reply));
    if (ending != Ending::None) co_return ending;
  }
  co_return Ending::None;
}

rt::Awaitable<Ending> handle_frame(Session& session, std::optional<WebSocketMessage> frame) {
  if (!frame) co_return Ending::Silently;
  session.last_received->store(Clock::now().time_since_epoch().count());
  switch (frame->kind) {
    case WebSocketMessage::Kind::Text: co_return co_await handle_request(session, frame->payload);
    case WebSocketMessage::Kind::Binary: co_return co_await close_with(session, kCloseUnsupportedData, kTextOnly);
    case WebSocketMessage::Kind::Closed:
    case WebSocketMessage::Kind::Failed: break;
  }
  co_return Ending::Silently;
}

rt::Awaitable<Ending> handle_log_item(Session& session, std::optional<LogItem> item) {
  if (!item) {
    session.log.reset();  // the follower ended: the log closed
    co_return Ending::None;
  }
  switch (item->kind) {
    case LogItem::Kind::Snapshot: co_return co_await send_message(session, write_event_message("log_snapshot", item->json));
    case LogItem::Kind::Entry: co_return co_await send_message(session, write_event_message("log", item->json));
    case LogItem::Kind::Heartbeat: break;
  }
  co_return Ending::None;
}

rt::Awaitable<Ending> handle_tick(Session& session) {
  const Clock::time_point last{Clock::duration(session.last_received->load())};
  if (Clock::now() - last >= session.times.silence_limit) co_return Ending::Silently;
  auto pinged = co_await rt::timeout(session.times.send_limit, session.socket->send_ping());
  co_return (pinged && *pinged) ? Ending::None : Ending::Silently;
}

rt::Awaitable<void> pump(Session& session, rt::mpsc::Receiver<WebSocketMessage> frames) {
  rt::Interval heartbeat(session.times.heartbeat, rt::MissedTick::Delay);
  (void)co_await heartbeat.tick();  // the first tick is at once; the next one a period later
  Ending ending = Ending::None;
  while (ending == Ending::None) {
    auto log_branch = session.log ? rt::OptionalBranch(session.log->recv_branch())
                                  : rt::OptionalBranch<rt::mpsc::Receiver<LogItem>::RecvBranch>();
    // The operator joins the select's alternatives and the stop into one variant.
    auto woke = co_await (rt::select_random(frames.recv_branch(), heartbeat.tick_branch(), std::move(log_branch)) ||
                          session.socket->stopping());
    switch (woke.index()) {
      case 0: ending = co_await handle_frame(session, std::move(std::get<0>(woke))); break;
      case 1: ending = co_await handle_tick(session); break;
      case 2: ending = co_await handle_log_item(session, std::move(std::get<2>(woke))); break;
      default: ending = co_await close_with(session, kCloseGoingAway, kServerStopping); break;
    }
  }
  // Ending drops every subscription, and the connection, so that the reader's read ends.
  session.log.reset();
  session.socket->drop();
}

}  // namespace

rt::Awaitable<void> run_events_socket(std::shared_ptr<AdminWebSocket> socket,
                                      std::shared_ptr<const admin_http::AdminLease> lease,
                                      std::shared_ptr<const EventsSocketSources> sources, EventsSocketTimes times) {
  Session session{socket, std::move(lease), std::move(sources), times, std::make_shared<std::atomic<Clock::rep>>(Clock::now().time_since_epoch().count()),
                  std::nullopt};
  // Pings and Pongs count as received; they arrive while the reader's read is in flight, on the
  // connection's own task.
  socket->on_control_frame([last = session.last_received] { last->store(Clock::now().time_since_epoch().count()); });
  auto [sender, receiver] = rt::mpsc::bounded<WebSocketMessage>(1);
  // Both parts run on the connection's task; the reader ends when the pump does.
  (void)co_await (read_frames(socket, std::move(sender)) || pump(session, std::move(receiver)));
  socket->on_control_frame({});
}

}  // namespace korvane::admin_events_socket
