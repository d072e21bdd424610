// The event WebSocket's pump over a socket of the test's own: requests that change nothing, the
// invalid ones and a binary frame with their close codes, unavailable streams, the log stream
// with unsubscribe applied before subscribe, the console channel's history and then its messages
// while subscribed (the history again after the socket fell behind), Pings and the silence limit
// (no Close), the lease ending the session before a message, and the admin stop.

#include "admin/console/events_socket/events_socket.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../state/observability/operation_log/log_test_support.hpp"
#include "../realtime/realtime_test_support.hpp"
#include "admin/console/events_socket/events_request.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"
#include "state/observability/operation_log/operation_store.hpp"

namespace korvane::admin_events_socket {
namespace {

using namespace std::chrono_literals;
using admin_http::WebSocketMessage;

// What the pump did to the socket, in order.
struct Sent {
  enum class Kind { Text, Ping, Close, Dropped };
  Kind kind = Kind::Text;
  std::string text;  // a text frame's payload, or a Close's reason
  std::uint16_t code = 0;
};

class FakeSocket final : public admin_http::AdminWebSocket {
 public:
  FakeSocket() {
    auto [frames_tx, frames_rx] = rt::mpsc::unbounded<WebSocketMessage>();
    frames_tx_.emplace(std::move(frames_tx));
    frames_rx_.emplace(std::move(frames_rx));
    auto [stop_tx, stop_rx] = rt::mpsc::unbounded<int>();
    stop_tx_.emplace(std::move(stop_tx));
    stop_rx_.emplace(std::move(stop_rx));
    auto [sent_tx, sent_rx] = rt::mpsc::unbounded<Sent>();
    sent_tx_.emplace(std::move(sent_tx));
    sent.emplace(std::move(sent_rx));
    auto [gate_tx, gate_rx] = rt::mpsc::unbounded<int>();
    gate_tx_.emplace(std::move(gate_tx));
    gate_rx_.emplace(std::move(gate_rx));
  }

  // The next text frame waits until release_sends: the pump stalls as over a slow client.
  void hold_next_send() { hold_ = true; }
  void release_sends() { (void)gate_tx_->send(1); }

  void client_sends(WebSocketMessage::Kind kind, std::string payload = {}) {
    (void)frames_tx_->send(WebSocketMessage{kind, std::move(payload)});
  }
  void stop() { (void)stop_tx_->send(1); }
  void control_frame() {
    std::lock_guard lock{mutex_};
    if (control_) control_();
  }

  rt::Awaitable<WebSocketMessage> read() override {
    auto frame = co_await frames_rx_->recv();
    if (!frame) co_return WebSocketMessage{WebSocketMessage::Kind::Failed, {}};
    co_return std::move(*frame);
  }
  rt::Awaitable<bool> send_text(std::string text) override {
    if (hold_.exchange(false)) (void)co_await gate_rx_->recv();
    (void)sent_tx_->send(Sent{Sent::Kind::Text, std::move(text), 0});
    co_return true;
  }
  rt::Awaitable<bool> send_ping() override {
    (void)sent_tx_->send(Sent{Sent::Kind::Ping, {}, 0});
    co_return true;
  }
  rt::Awaitable<void> send_close(std::uint16_t code, std::string_view reason) override {
    (void)sent_tx_->send(Sent{Sent::Kind::Close, std::string(reason), code});
    co_return;
  }
  void drop() override {
    (void)sent_tx_->send(Sent{Sent::Kind::Dropped, {}, 0});
    (void)frames_tx_->send(WebSocketMessage{WebSocketMessage::Kind::Failed, {}});
  }
  rt::Awaitable<void> stopping() override {
    (void)co_await stop_rx_->recv();
    // Stays stopped for every later wait.
    (void)stop_tx_->send(1);
  }
  void on_control_frame(std::function<void()> seen) override {
    std::lock_guard lock{mutex_};
    control_ = std::move(seen);
  }

  std::optional<rt::mpsc::Receiver<Sent>> sent;

 private:
  std::optional<rt::mpsc::UnboundedSender<WebSocketMessage>> frames_tx_;
  std::optional<rt::mpsc::Receiver<WebSocketMessage>> frames_rx_;
  std::optional<rt::mpsc::UnboundedSender<int>> stop_tx_;
  std::optional<rt::mpsc::Receiver<int>> stop_rx_;
  std::optional<rt::mpsc::UnboundedSender<Sent>> sent_tx_;
  std::optional<rt::mpsc::UnboundedSender<int>> gate_tx_;
  std::optional<rt::mpsc::Receiver<int>> gate_rx_;
  std::atomic<bool> hold_{false};
  std::mutex mutex_;
  std::function<void()> control_;
};

class EventsSocketTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (log_) operation_log::close_operation_store(*log_);
  }

  void open_log() {
    auto store = operation_log::open_operation_store(dir_.path(), 3, 4);
    ASSERT_TRUE(store.has_value());
    log_ = std::make_shared<operation_log::OperationLogState>(3, 64, std::nullopt, nullptr, std::move(store->sender));
    log_->keep_store_thread(std::move(store->worker));
  }

  // A session over a new socket; the lease holds while `lease_holds` does.
  std::shared_ptr<FakeSocket> start(EventsSocketTimes times = {}) {
    auto socket = std::make_shared<FakeSocket>();
    auto lease = std::make_shared<admin_http::AdminLease>();
    lease->holds = [flag = lease_holds_]() -> rt::Awaitable<bool> { co_return flag->load(); };
    auto sources = std::make_shared<EventsSocketSources>();
    sources->log = log_;
    sources->realtime = realtime_;
    sources->console = console_;
    sessions_.push_back(rt::spawn(runtime_, run_events_socket(socket, lease, sources, times)));
    return socket;
  }

  std::optional<Sent> next(FakeSocket& socket, std::chrono::milliseconds limit = 5s) {
    auto got = rt::block_on(runtime_, rt::timeout(limit, socket.sent->recv()));
    if (!got || !*got) return std::nullopt;
    return std::move(**got);
  }
  // The next thing sent that is not a Ping.
  std::optional<Sent> next_message(FakeSocket& socket, std::chrono::milliseconds limit = 5s) {
    for (;;) {
      auto got = next(socket, limit);
      if (!got || got->kind != Sent::Kind::Ping) return got;
    }
  }
  void expect_close(FakeSocket& socket, std::uint16_t code, std::string_view reason) {
    auto closed = next_message(socket);
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->kind, Sent::Kind::Close) << closed->text;
    EXPECT_EQ(closed->code, code);
    EXPECT_EQ(closed->text, reason);
    auto dropped = next_message(socket);
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(dropped->kind, Sent::Kind::Dropped);
  }

  operation_log::testing::ScratchDir dir_;
  operation_log::OperationLog log_;
  std::shared_ptr<std::atomic<bool>> lease_holds_ = std::make_shared<std::atomic<bool>>(true);
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 2}};
  // Its publisher task is released before the runtime it ran on.
  std::shared_ptr<admin_realtime::RealtimeService> realtime_;
  std::shared_ptr<console_bridge::ConsoleSessionSlot> console_;
  std::vector<rt::JoinHandle<void>> sessions_;
};

TEST(EventsSocketRequest, ReadsBothFormsAndRefusesEverythingElse) {
  struct Case {
    std::string text;
    bool valid;
    std::vector<EventStream> subscribe;
    std::vector<EventStream> unsubscribe;
    std::optional<std::uint64_t> log_limit = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"{}", true, {}, {}},
      {"[]", true, {}, {}},
      {R"({"subscribe":["metrics","log"],"unsubscribe":["channel"]})", true,
       {EventStream::Metrics, EventStream::Log}, {EventStream::Channel}},
      {R"([["log"]])", true, {EventStream::Log}, {}},
      {R"([[],["log","log"]])", true, {}, {EventStream::Log, EventStream::Log}},
      {R"({"subscribe":["log"],"logLimit":100})", true, {EventStream::Log}, {}, 100},
      {R"([["log"],[],25])", true, {EventStream::Log}, {}, 25},
      {R"({"subscribe":["log"],"logLimit":-1})", false, {}, {}},
      {R"({"subscribe":["log"],"logLimit":"100"})", false, {}, {}},
      {R"({"subscribe":["log"],"other":[]})", false, {}, {}},
      {R"({"subscribe":["log"],"subscribe":["log"]})", false, {}, {}},
      {R"({"subscribe":["metric"]})", false, {}, {}},
      {R"({"subscribe":"log"})", false, {}, {}},
      {R"([[],[],[]])", false, {}, {}},
      {R"([[],[],1,2])", false, {}, {}},
      {R"({} {})", false, {}, {}},
      {"", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_events_socket_request(c.text);
    ASSERT_EQ(read.has_value(), c.valid);
    if (!read) continue;
    EXPECT_EQ(read->subscribe, c.subscribe);
    EXPECT_EQ(read->unsubscribe, c.unsubscribe);
    EXPECT_EQ(read->log_limit, c.log_limit);
  }
  EXPECT_EQ(write_event_message("log", R"({"a":1})"), R"({"type":"log","data":{"a":1}})");
  EXPECT_EQ(write_unavailable_message(EventStream::Metrics, "realtime_unavailable"),
            R"({"type":"unavailable","data":{"error":"realtime_unavailable","stream":"metrics"}})");
}

TEST_F(EventsSocketTest, EmptyRequestsChangeNothingAndABinaryFrameCloses1003) {
  auto socket = start();
  socket->client_sends(WebSocketMessage::Kind::Text, "{}");
  socket->client_sends(WebSocketMessage::Kind::Text, "[]");
  socket->client_sends(WebSocketMessage::Kind::Binary, "{}");
  expect_close(*socket, kCloseUnsupportedData, kTextOnly);
}

TEST_F(EventsSocketTest, AnInvalidRequestCloses1008EvenAfterAValidOne) {
  for (const std::string text : {R"({"subscribe":[],"third":[]})", R"({"subscribe":[],"subscribe":[]})",
                                 R"({"subscribe":["everything"]})", "not json"}) {
    SCOPED_TRACE(text);
    auto socket = start();
    socket->client_sends(WebSocketMessage::Kind::Text, "{}");
    socket->client_sends(WebSocketMessage::Kind::Text, text);
    expect_close(*socket, kClosePolicyViolation, kInvalidRequest);
  }
}

TEST_F(EventsSocketTest, UnavailableStreamsAreAnsweredAndTheSocketStaysOpen) {
  auto socket = start();
  socket->client_sends(WebSocketMessage::Kind::Text, R"({"subscribe":["metrics","log","channel"]})");
  for (const char* expected :
       {R"({"type":"unavailable","data":{"error":"realtime_unavailable","stream":"metrics"}})",
        R"({"type":"unavailable","data":{"error":"observability_unavailable","stream":"log"}})",
        R"({"type":"unavailable","data":{"error":"console_channel_unavailable","stream":"channel"}})"}) {
    auto got = next_message(*socket);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->text, expected);
  }
  socket->stop();
  expect_close(*socket, kCloseGoingAway, kServerStopping);
}

TEST_F(EventsSocketTest, TheMetricsStreamSendsTheCurrentStatusThenEachNewOne) {
  admin_realtime::testing::FakeSampler sampler;
  realtime_ = admin_realtime::testing::start_over(
      runtime_, sampler,
      std::make_shared<kpi_history::LiveStatistics>(std::make_shared<observability::ActivityCounters>(),
                                                    std::chrono::steady_clock::now()));
  ASSERT_TRUE(realtime_);
  auto socket = start();
  socket->client_sends(WebSocketMessage::Kind::Text, R"({"subscribe":["metrics"]})");
  auto current = next_message(*socket);
  ASSERT_TRUE(current.has_value());
  EXPECT_TRUE(current->text.starts_with(R"({"type":"metrics","data":{"epoch":")" + realtime_->epoch() +
                                        R"(","sequence":0,)"))
      << current->text;
  ASSERT_TRUE(admin_realtime::testing::eventually([&] { return sampler.viewers->count.load() == 1; }));
  sampler.publish(1.0, 2048);
  auto next = next_message(*socket);
  ASSERT_TRUE(next.has_value());
  EXPECT_NE(next->text.find(R"("sequence":1,)"), std::string::npos) << next->text;
  EXPECT_TRUE(next->text.ends_with("}}")) << next->text;

  // Unsubscribed, the publisher has nobody left and stops sampling.
  socket->client_sends(WebSocketMessage::Kind::Text, R"({"unsubscribe":["metrics"]})");
  EXPECT_TRUE(admin_realtime::testing::eventually([&] { return realtime_->subscriber_count() == 0; }));
  EXPECT_TRUE(admin_realtime::testing::eventually([&] { return sampler.viewers->count.load() == 0; }));
  socket->stop();
  expect_close(*socket, kCloseGoingAway, kServerStopping);
  rt::block_on(runtime_, realtime_->stop());
}

TEST_F(EventsSocketTest, TheLogStreamSendsItsSnapshotThenLiveEvents) {
  ASSERT_NO_FATAL_FAILURE(open_log());
  ASSERT_TRUE(operation_log::append_operation_event(*log_, operation_log::testing::pending(), 1, 0, 0).has_value());
  auto socket = start();
  // Unsubscribe is applied first: the log ends subscribed, with one snapshot.
  socket->client_sends(WebSocketMessage::Kind::Text, R"({"subscribe":["log"],"unsubscribe":["log"]})");
  auto snapshot = next_message(*socket);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->text.starts_with(R"({"type":"log_snapshot","data":[{"id":"3:1",)")) << snapshot->text;
  ASSERT_TRUE(operation_log::append_operation_event(*log_, operation_log::testing::pending(), 1, 0, 0).has_value());
  auto live = next_message(*socket);
  ASSERT_TRUE(live.has_value());
  EXPECT_TRUE(live->text.starts_with(R"({"type":"log","data":{"id":"3:2",)")) << live->text;
  EXPECT_TRUE(live->text.ends_with("}}")) << live->text;

  // Unsubscribed, later events stay away.
  socket->client_sends(WebSocketMessage::Kind::Text, R"({"unsubscribe":["log"]})");
  socket->client_sends(WebSocketMessage::Kind::Text, R"({"subscribe":["metrics"]})");
  ASSERT_TRUE(next_message(*socket).has_value());  // the metrics answer: the unsubscribe ran
  ASSERT_TRUE(operation_log::append_operation_event(*log_, operation_log::testing::pending(), 1, 0, 0).has_value());
  EXPECT_FALSE(next_message(*socket, 300ms).has_value());
}

TEST_F(EventsSocketTest, TheChannelStreamSendsTheConsoleChannelsHistoryThenItsMessagesWhileSubscribed) {
  const auto view = channel_notifications::new_console_channel_view();
  const auto chat = std::make_shared<console_chat::ConsoleChatHistory>(view, console_chat::ConsoleChatLimits{},
                                                                        [] { return std::int64_t{5}; });
  auto egress = session_registry::create_console_egress();
  console_ = std::make_shared<console_bridge::ConsoleSessionSlot>(std::make_shared<console_bridge::ConsoleSession>(
      console_bridge::ConsoleSnapshot{"Admin", 3, false, {}, std::move(egress.egress)}, chat, rt::JoinHandle<void>{}));
  auto socket = start();
  using channel_notifications::ConsoleChannelMessage;
  using channel_notifications::ConsoleMessageKind;
  const std::string unavailable_metrics =
      R"({"type":"unavailable","data":{"error":"realtime_unavailable","stream":"metrics"}})";
  const std::string kept_before =
      R"({"type":"channel_history","data":{"conversations":[{"dropped":0,"kind":"channel","lines":[)"
      R"({"kind":"public","sender":"alice","text":"before","time":5}],"name":"#lobby","topic":"","unread":1}],)"
      R"("droppedConversations":0,"droppedLines":0}})";
  // Each step: a request (none: nothing sent) and the history it answers first, then a message
  // kept by the console's chat, and what the socket sends after it. The metrics request's
  // answer shows that the request before it ran.
  const struct {
    std::string request;
    std::string history;
    ConsoleChannelMessage published;
    std::string expected;  // empty: nothing arrives
  } steps[] = {
      // Kept while nobody follows: the first subscription's history shows it.
      {"", "", {"#lobby", "alice", "before", ConsoleMessageKind::Public}, ""},
      // Subscribing twice keeps one subscription: the message arrives once.
      {R"({"subscribe":["channel"]})", kept_before, {}, ""},
      {R"({"subscribe":["channel","metrics"]})",
       kept_before,
       {"#lobby", "alice", "hi \"all\"", ConsoleMessageKind::Public},
       R"({"type":"channel_message","data":{"channel":"#lobby","kind":"public","sender":"alice","text":"hi \"all\""}})"},
      {"", "", {"#lobby", "bob", "0 3", ConsoleMessageKind::Joined},
       R"({"type":"channel_message","data":{"channel":"#lobby","kind":"joined","sender":"bob","text":"0 3"}})"},
      {R"({"unsubscribe":["channel"],"subscribe":["metrics"]})", "",
       {"#lobby", "alice", "after", ConsoleMessageKind::Public}, ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.request + " " + step.published.text);
    if (!step.request.empty()) {
      socket->client_sends(WebSocketMessage::Kind::Text, step.request);
      if (!step.history.empty()) {
        auto history = next_message(*socket);
        ASSERT_TRUE(history.has_value());
        EXPECT_EQ(history->text, step.history);
      }
      if (step.request.find("metrics") != std::string::npos) {
        auto answered = next_message(*socket);
        ASSERT_TRUE(answered.has_value());
        EXPECT_EQ(answered->text, unavailable_metrics);
      }
    }
    if (step.published.channel.empty()) continue;
    chat->record(step.published, false);
    if (step.expected.empty()) {
      EXPECT_FALSE(next_message(*socket, 300ms).has_value());
      continue;
    }
    auto got = next_message(*socket);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->text, step.expected);
  }
  EXPECT_FALSE(next_message(*socket, 300ms).has_value());

  // A slot that holds no console session has no channel to follow.
  console_ = std::make_shared<console_bridge::ConsoleSessionSlot>();
  auto empty = start();
  empty->client_sends(WebSocketMessage::Kind::Text, R"({"subscribe":["channel"]})");
  auto refused = next_message(*empty);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->text, R"({"type":"unavailable","data":{"error":"console_channel_unavailable","stream":"channel"}})");
}

TEST_F(EventsSocketTest, ASocketThatFellBehindTheConsoleChannelIsSentTheWholeHistoryAgain) {
  const auto chat = std::make_shared<console_chat::ConsoleChatHistory>(channel_notifications::new_console_channel_view());
  auto egress = session_registry::create_console_egress();
  console_ = std::make_shared<console_bridge::ConsoleSessionSlot>(std::make_shared<console_bridge::ConsoleSession>(
      console_bridge::ConsoleSnapshot{"Admin", 3, false, {}, std::move(egress.egress)}, chat, rt::JoinHandle<void>{}));
  auto socket = start();
  socket->client_sends(WebSocketMessage::Kind::Text, R"({"subscribe":["channel"]})");
  auto history = next_message(*socket);
  ASSERT_TRUE(history.has_value());
  EXPECT_TRUE(history->text.starts_with(R"({"type":"channel_history","data":{"conversations":[])")) << history->text;

  // The pump stalls in its next send while more lines than the view keeps come after it.
  using channel_notifications::ConsoleMessageKind;
  socket->hold_next_send();
  const auto line = [](int n) {
    return channel_notifications::ConsoleChannelMessage{"#lobby", "bob", "line " + std::to_string(n),
                                                        ConsoleMessageKind::Public};
  };
  for (int n = 0; n <= 300; ++n) chat->record(line(n), false);
  socket->release_sends();
  // At most the one line the pump had taken before it fell behind comes first.
  std::optional<Sent> again;
  for (int message = 0; message < 2 && !again; ++message) {
    auto got = next_message(*socket);
    ASSERT_TRUE(got.has_value());
    if (got->text.starts_with(R"({"type":"channel_history",)")) {
      again = std::move(got);
    } else {
      EXPECT_NE(got->text.find(R"("text":"line 0")"), std::string::npos) << got->text;
    }
  }
  ASSERT_TRUE(again.has_value());
  // The history holds the newest lines as they stood when the pump found it had fallen behind
  // (all 301 on a quick machine, fewer when it looked while they were still coming), up to the
  // conversation's bound of 100; the lines recorded after it follow one by one, none lost.
  int newest = -1;
  for (int n = 0; n <= 300; ++n) {
    if (again->text.find("\"text\":\"line " + std::to_string(n) + "\"") != std::string::npos) newest = n;
  }
  ASSERT_GE(newest, 0) << again->text;
  if (newest >= 100) {
    EXPECT_EQ(again->text.find("\"text\":\"line " + std::to_string(newest - 100) + "\""), std::string::npos);
  }
  for (int n = newest + 1; n <= 301; ++n) {
    // Then what comes next arrives as before.
    if (n == 301) chat->record(line(301), false);
    auto next = next_message(*socket);
    ASSERT_TRUE(next.has_value()) << n;
    EXPECT_NE(next->text.find("\"text\":\"line " + std::to_string(n) + "\""), std::string::npos) << next->text;
  }
}

TEST_F(EventsSocketTest, SilenceDropsTheSocketWithoutACloseWhileControlFramesKeepItOpen) {
  const EventsSocketTimes times{50ms, 300ms, 5s};
  auto silent = start(times);
  auto answering = start(times);
  std::vector<Sent::Kind> silent_kinds;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < deadline) {
    answering->control_frame();  // a Pong for every Ping
    auto got = next(*silent, 20ms);
    if (!got) continue;
    silent_kinds.push_back(got->kind);
    if (got->kind == Sent::Kind::Dropped) break;
  }
  ASSERT_FALSE(silent_kinds.empty());
  EXPECT_EQ(silent_kinds.back(), Sent::Kind::Dropped);
  EXPECT_GE(silent_kinds.size(), 3u);  // Pings first
  for (std::size_t i = 0; i + 1 < silent_kinds.size(); ++i) EXPECT_EQ(silent_kinds[i], Sent::Kind::Ping);

  // The answering client is still there: a request is answered.
  answering->client_sends(WebSocketMessage::Kind::Text, R"({"subscribe":["channel"]})");
  auto answer = next_message(*answering);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->kind, Sent::Kind::Text);
}

TEST_F(EventsSocketTest, AFailedLeaseReplacesTheNextMessageWithClose1008) {
  auto socket = start();
  lease_holds_->store(false);
  socket->client_sends(WebSocketMessage::Kind::Text, R"({"subscribe":["metrics"]})");
  expect_close(*socket, kClosePolicyViolation, kAuthenticationRequired);
}

TEST_F(EventsSocketTest, AClientCloseEndsTheSessionWithoutACloseOfItsOwn) {
  auto socket = start();
  socket->client_sends(WebSocketMessage::Kind::Closed);
  auto got = next_message(*socket);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->kind, Sent::Kind::Dropped);
}

}  // namespace
}  // namespace korvane::admin_events_socket
