// The event WebSocket keeping up with the operation log: events recorded as fast as one thread
// can, stored by the operation store's own thread and delivered to one socket's "log"
// subscription (live, or inside a resynchronisation snapshot when it falls behind; a snapshot
// holds at most 1000 events, so a reader far behind loses the older ones), in the same run. The
// counters give both rates, their ratio (events delivered per second over events stored per
// second; the goal is 0.9 or more) and the share of the events that reached the socket.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "admin/console/events_socket/events_socket.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "state/observability/operation_log/operation_event.hpp"
#include "state/observability/operation_log/operation_log.hpp"
#include "state/observability/operation_log/operation_store.hpp"

namespace {

namespace oplog = korvane::operation_log;
namespace rt = korvane::rt;
using korvane::admin_http::WebSocketMessage;

constexpr std::size_t kCapacity = 10000;  // the running server's log capacity
constexpr std::uint64_t kEvents = 50000;

std::filesystem::path scratch_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-streams-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) abort();
  return pattern;
}

// A socket that counts the events it is sent and tells when the last one has arrived.
class CountingSocket final : public korvane::admin_http::AdminWebSocket {
 public:
  CountingSocket() {
    auto [tx, rx] = rt::mpsc::unbounded<WebSocketMessage>();
    frames_tx_.emplace(std::move(tx));
    frames_rx_.emplace(std::move(rx));
  }
  void subscribe_log() { (void)frames_tx_->send(WebSocketMessage{WebSocketMessage::Kind::Text, R"({"subscribe":["log"]})"}); }
  void close_from_client() { (void)frames_tx_->send(WebSocketMessage{WebSocketMessage::Kind::Closed, {}}); }

  std::atomic<std::uint64_t> events{0};
  std::atomic<bool> snapshot_seen{false};
  std::promise<void> all_delivered;
  std::string last_id = "{\"id\":\"5:" + std::to_string(kEvents) + "\"";

  rt::Awaitable<WebSocketMessage> read() override {
    auto frame = co_await frames_rx_->recv();
    if (!frame) co_return WebSocketMessage{WebSocketMessage::Kind::Failed, {}};
    co_return std::move(*frame);
  }
  rt::Awaitable<bool> send_text(std::string text) override {
    std::uint64_t count = 0;
    if (text.starts_with(R"({"type":"log",)")) {
      count = 1;
    } else if (text.starts_with(R"({"type":"log_snapshot",)")) {
      for (auto at = text.find(R"({"id":")"); at != std::string::npos; at = text.find(R"({"id":")", at + 1)) ++count;
      snapshot_seen.store(true);
    }
    events.fetch_add(count);
    if (count != 0 && text.find(last_id) != std::string::npos) all_delivered.set_value();
    co_return true;
  }
  rt::Awaitable<bool> send_ping() override { co_return true; }
  rt::Awaitable<void> send_close(std::uint16_t, std::string_view) override { co_return; }
  void drop() override { (void)frames_tx_->send(WebSocketMessage{WebSocketMessage::Kind::Failed, {}}); }
  rt::Awaitable<void> stopping() override {
    auto [tx, rx] = rt::mpsc::unbounded<int>();
    never_ = std::make_shared<rt::mpsc::UnboundedSender<int>>(std::move(tx));
    (void)co_await rx.recv();
  }
  void on_control_frame(std::function<void()>) override {}

 private:
  std::optional<rt::mpsc::UnboundedSender<WebSocketMessage>> frames_tx_;
  std::optional<rt::mpsc::Receiver<WebSocketMessage>> frames_rx_;
  std::shared_ptr<rt::mpsc::UnboundedSender<int>> never_;
};

oplog::PendingOperationEvent login_event() {
  oplog::PendingOperationEvent event;
  event.timestamp_utc = "2025-03-01T12:00:00.000Z";
  event.message_key = "login.accepted";
  event.actor = "alice";
  event.fields["client"] = "nap 1.05";
  event.fields["ip"] = "192.0.2.17";
  return event;
}

void BM_LogDeliveryOverStoreInsert(benchmark::State& state) {
  double store_seconds = 0;
  double socket_seconds = 0;
  double delivered_events = 0;
  for (auto _ : state) {
    const auto dir = scratch_dir();
    {
      auto store = oplog::open_operation_store(dir, 5, kCapacity);
      if (!store) abort();
      auto log = std::make_shared<oplog::OperationLogState>(5, kCapacity, std::nullopt, nullptr, std::move(store->sender));
      log->keep_store_thread(std::move(store->worker));
      rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
      auto socket = std::make_shared<CountingSocket>();
      auto sources = std::make_shared<korvane::admin_events_socket::EventsSocketSources>();
      sources->log = log;
      auto delivered = socket->all_delivered.get_future();
      rt::JoinHandle<void> session =
          rt::spawn(runtime, korvane::admin_events_socket::run_events_socket(socket, nullptr, sources));
      socket->subscribe_log();
      while (!socket->snapshot_seen.load()) std::this_thread::yield();

      const auto begin = std::chrono::steady_clock::now();
      for (std::uint64_t i = 0; i < kEvents; ++i) {
        benchmark::DoNotOptimize(oplog::append_operation_event(*log, login_event(), 1, 0, 0));
      }
      // The store answers a query only after writing every line queued before it.
      auto stored = oplog::query_operation_store(*log, {}, {0}, 1);
      if (!stored) abort();
      const auto store_end = std::chrono::steady_clock::now();
      if (delivered.wait_for(std::chrono::seconds(120)) != std::future_status::ready) abort();
      const auto socket_end = std::chrono::steady_clock::now();
      store_seconds += std::chrono::duration<double>(store_end - begin).count();
      socket_seconds += std::chrono::duration<double>(socket_end - begin).count();
      delivered_events += static_cast<double>(socket->events.load());

      socket->close_from_client();
      rt::block_on(runtime, session.join());
      oplog::close_operation_store(*log);
    }
    std::filesystem::remove_all(dir);
  }
  const double events = static_cast<double>(kEvents * state.iterations());
  state.counters["store_events_per_s"] = events / store_seconds;
  state.counters["socket_events_per_s"] = delivered_events / socket_seconds;
  state.counters["socket_over_store"] = (delivered_events / socket_seconds) / (events / store_seconds);
  state.counters["delivered_share"] = delivered_events / events;
}

}  // namespace

BENCHMARK(BM_LogDeliveryOverStoreInsert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
