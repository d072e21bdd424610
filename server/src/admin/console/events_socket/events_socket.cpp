#include "admin/console/events_socket/events_socket.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "admin/console/console_chat/console_chat_history.hpp"
#include "admin/console/console_frames/console_frames.hpp"
#include "admin/console/events_socket/events_request.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/console/operation_log/operation_log_filter.hpp"
#include "admin/console/realtime/realtime_service.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/tasks/optional_branch.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::admin_events_socket {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using admin_http::AdminWebSocket;
using admin_http::WebSocketMessage;
using admin_operation_log::LogBatch;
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
  std::optional<rt::mpsc::Receiver<LogBatch>> log;
  std::optional<admin_realtime::RealtimeSubscription> metrics;
  std::optional<rt::broadcast::Receiver<channel_notifications::ConsoleChannelMessage>> channel;
};

std::string metrics_message(const admin_realtime::PublishedStatus& status) {
  return write_event_message("metrics", status.json);
}

// Subscribes to the realtime status; its current one is the first message, or the
// "unavailable" message without a realtime service.
std::string subscribe_metrics(Session& session) {
  session.metrics.reset();
  if (!session.sources->realtime) return write_unavailable_message(EventStream::Metrics, "realtime_unavailable");
  session.metrics.emplace(session.sources->realtime->subscribe());
  const auto current = session.metrics->current();
  return current ? metrics_message(*current) : std::string();
}

// Follows the console's chat: the conversations kept now as one "channel_history" message, then
// every message kept after them; the "unavailable" message when there is no console session to
// follow.
rt::Awaitable<std::string> subscribe_channel(Session& session) {
  session.channel.reset();
  const auto unavailable = write_unavailable_message(EventStream::Channel, "console_channel_unavailable");
  if (!session.sources->console) co_return unavailable;
  auto following = console_bridge::follow_console_chat(*session.sources->console);
  auto followed = co_await std::move(following);
  if (!followed || !followed->receiver) co_return unavailable;
  session.channel.emplace(std::move(*followed->receiver));
  co_return write_event_message("channel_history",
                                console_chat::encode_console_chat_json(followed->conversations, followed->figures));
}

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

// How sending a run of messages ended.
enum class SendOutcome : std::uint8_t { Sent, LeaseEnded, Failed };

rt::Awaitable<SendOutcome> send_each(Session& session, std::vector<std::string> messages) {
  for (auto& message : messages) {
    if (session.lease && session.lease->holds) {
      const bool holds = co_await session.lease->holds();
      if (!holds) co_return SendOutcome::LeaseEnded;
    }
    if (!co_await session.socket->send_text(std::move(message))) co_return SendOutcome::Failed;
  }
  co_return SendOutcome::Sent;
}

// Messages in order, each after the lease: one time limit for the run (a batch of the log
// costs one timer, not one per event).
rt::Awaitable<Ending> send_messages(Session& session, std::vector<std::string> messages) {
  auto sent = co_await rt::timeout(session.times.send_limit, send_each(session, std::move(messages)));
  if (!sent || *sent == SendOutcome::Failed) co_return Ending::Silently;
  if (*sent == SendOutcome::LeaseEnded) co_return co_await close_with(session, kClosePolicyViolation, kAuthenticationRequired);
  co_return Ending::None;
}

rt::Awaitable<Ending> send_message(Session& session, std::string message) {
  std::vector<std::string> one;
  one.push_back(std::move(message));
  co_return co_await send_messages(session, std::move(one));
}

// Starts the log follower with the stored filter, its first snapshot of the size asked for; the
// "unavailable" message when it cannot.
rt::Awaitable<std::optional<std::string>> subscribe_log(Session& session, std::optional<std::uint64_t> limit) {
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
  if (limit) inputs.first_snapshot_limit = *limit;
  auto where = co_await rt::current_executor;
  session.log.emplace(admin_operation_log::start_log_follower(where, std::move(inputs)));
  co_return std::nullopt;
}

rt::Awaitable<Ending> handle_request(Session& session, const std::string& text) {
  auto request = read_events_socket_request(text);
  if (!request) co_return co_await close_with(session, kClosePolicyViolation, kInvalidRequest);
  for (const EventStream stream : request->unsubscribe) {
    if (stream == EventStream::Log) session.log.reset();
    if (stream == EventStream::Metrics) session.metrics.reset();
    if (stream == EventStream::Channel) session.channel.reset();
  }
  std::vector<std::string> replies;
  for (const EventStream stream : request->subscribe) {
    switch (stream) {
      case EventStream::Metrics:
        if (auto first = subscribe_metrics(session); !first.empty()) replies.push_back(std::move(first));
        break;
      case EventStream::Log:
        if (auto refused = co_await subscribe_log(session, request->log_limit)) replies.push_back(std::move(*refused));
        break;
      case EventStream::Channel: replies.push_back(co_await subscribe_channel(session)); break;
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

rt::Awaitable<Ending> handle_log_batch(Session& session, std::optional<LogBatch> batch) {
  if (!batch) {
    session.log.reset();  // the follower ended: the log closed
    co_return Ending::None;
  }
  std::vector<std::string> messages;
  for (const LogItem& item : *batch) {
    switch (item.kind) {
      case LogItem::Kind::Snapshot: messages.push_back(write_event_message("log_snapshot", item.json)); break;
      case LogItem::Kind::Entry: messages.push_back(write_event_message("log", item.json)); break;
      case LogItem::Kind::Heartbeat: break;
    }
  }
  if (messages.empty()) co_return Ending::None;
  co_return co_await send_messages(session, std::move(messages));
}

rt::Awaitable<Ending> handle_metrics(Session& session, std::expected<void, rt::RecvError> changed) {
  if (!changed) {
    session.metrics.reset();  // the realtime service stopped
    co_return Ending::None;
  }
  const auto current = session.metrics->current();
  if (!current) co_return Ending::None;
  co_return co_await send_message(session, metrics_message(*current));
}

// One message of the console channel, in the console event stream's JSON. A socket that lagged
// behind is sent the whole history again, so that the page shows what it missed; a closed view
// only ends the subscription.
rt::Awaitable<Ending> handle_channel(
    Session& session, std::expected<channel_notifications::ConsoleChannelMessage, rt::broadcast::RecvError> received) {
  if (!received) {
    if (received.error().kind != rt::broadcast::RecvErrorKind::Lagged) {
      session.channel.reset();
      co_return Ending::None;
    }
    auto again = co_await subscribe_channel(session);
    co_return co_await send_message(session, std::move(again));
  }
  co_return co_await send_message(session,
                                  write_event_message("channel_message", console_bridge::encode_console_message_json(*received)));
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
                                  : rt::OptionalBranch<rt::mpsc::Receiver<LogBatch>::RecvBranch>();
    using MetricsBranch = rt::watch::Receiver<admin_realtime::StatusCell>::ChangedBranch;
    auto metrics_branch = session.metrics ? rt::OptionalBranch(session.metrics->receiver().changed_branch())
                                          : rt::OptionalBranch<MetricsBranch>();
    using ChannelBranch = rt::broadcast::Receiver<channel_notifications::ConsoleChannelMessage>::RecvBranch;
    auto channel_branch = session.channel ? rt::OptionalBranch(session.channel->recv_branch())
                                          : rt::OptionalBranch<ChannelBranch>();
    // The operator joins the select's alternatives and the stop into one variant.
    auto woke = co_await (rt::select_random(frames.recv_branch(), heartbeat.tick_branch(), std::move(log_branch),
                                            std::move(metrics_branch), std::move(channel_branch)) ||
                          session.socket->stopping());
    switch (woke.index()) {
      case 0: ending = co_await handle_frame(session, std::move(std::get<0>(woke))); break;
      case 1: ending = co_await handle_tick(session); break;
      case 2: ending = co_await handle_log_batch(session, std::move(std::get<2>(woke))); break;
      case 3: ending = co_await handle_metrics(session, std::get<3>(woke)); break;
      case 4: ending = co_await handle_channel(session, std::move(std::get<4>(woke))); break;
      default: ending = co_await close_with(session, kCloseGoingAway, kServerStopping); break;
    }
  }
  // Ending drops every subscription, and the connection, so that the reader's read ends.
  session.log.reset();
  session.metrics.reset();
  session.channel.reset();
  session.socket->drop();
}

}  // namespace

rt::Awaitable<void> run_events_socket(std::shared_ptr<AdminWebSocket> socket,
                                      std::shared_ptr<const admin_http::AdminLease> lease,
                                      std::shared_ptr<const EventsSocketSources> sources, EventsSocketTimes times) {
  Session session{socket, std::move(lease), std::move(sources), times, std::make_shared<std::atomic<Clock::rep>>(Clock::now().time_since_epoch().count()),
                  std::nullopt, std::nullopt, std::nullopt};
  // Pings and Pongs count as received; they arrive while the reader's read is in flight, on the
  // connection's own task.
  socket->on_control_frame([last = session.last_received] { last->store(Clock::now().time_since_epoch().count()); });
  auto [sender, receiver] = rt::mpsc::bounded<WebSocketMessage>(1);
  // Both parts run on the connection's task; the reader ends when the pump does.
  (void)co_await (read_frames(socket, std::move(sender)) || pump(session, std::move(receiver)));
  socket->on_control_frame({});
}

}  // namespace korvane::admin_events_socket
