#pragma once
// The administration server tests' fixture: a server started over the router on a loopback
// socket, the diagnostic lines it writes, and a bounded wait for a condition.

#include "admin/listener/lifecycle/admin_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "admin/listener/lifecycle/admin_listener.hpp"
#include "admin/listener/lifecycle/connection_limits.hpp"
#include "admin/listener/router/admin_router.hpp"
#include "admin/listener/https/admin_tls_config.hpp"
#include "admin_test_support.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::admin_lifecycle::admin_server_test {

using namespace std::chrono_literals;
using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_http::respond;
using test::HttpClient;
using test::socket_address;
using ServerOutcome = std::expected<void, AdminServerError>;

// Diagnostic lines written by the server, from any thread, with the instant each was written.
class Lines {
 public:
  DiagnosticSink sink() {
    return [this](std::string_view line) {
      std::lock_guard lock{mutex_};
      lines_.emplace_back(line);
      written_at_.push_back(std::chrono::steady_clock::now());
    };
  }
  void clear() {
    std::lock_guard lock{mutex_};
    lines_.clear();
    written_at_.clear();
  }
  std::vector<std::string> get() const {
    std::lock_guard lock{mutex_};
    return lines_;
  }
  std::vector<std::chrono::steady_clock::time_point> written_at() const {
    std::lock_guard lock{mutex_};
    return written_at_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::chrono::steady_clock::time_point> written_at_;
};

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct RunningServer {
  rt::watch::Sender<bool> stop;
  std::shared_ptr<AdminAccessRuntime> access;
  std::shared_ptr<admin_https::AdminHttpsState> https;
  rt::JoinHandle<ServerOutcome> task;
};

class AdminServerTest : public ::testing::Test {
 protected:
  admin_http::AdminService service() {
    admin_router::BaseRouterState state;
    state.readiness = ready_;
    auto router = admin_router::build_admin_router(std::move(state));
    router.route("/echo", "GET", [](AdminRequest request) {
      return respond(AdminResponse::json(
          200, admin_http::to_text(request.peer.peer) + (request.peer.secure ? " tls" : " plain")));
    });
    router.route("/slow", "GET", [begun = handlers_begun_, stopping = stop_raised_](AdminRequest) {
      return answer_after_the_stop(begun, stopping);
    });
    router.route("/stream", "GET", [](AdminRequest) {
      AdminResponse reply = AdminResponse::json(200, "");
      auto pieces = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"data: a\n", "", "data: b\n"});
      reply.body_stream = [pieces]() -> rt::Awaitable<std::optional<std::string>> {
        if (pieces->empty()) co_return std::nullopt;
        std::string next = std::move(pieces->front());
        pieces->erase(pieces->begin());
        co_return next;
      };
      return respond(std::move(reply));
    });
    router.route("/endless", "GET", [](AdminRequest) {
      AdminResponse reply = AdminResponse::json(200, "");
      auto sent = std::make_shared<bool>(false);
      reply.body_stream = [sent]() -> rt::Awaitable<std::optional<std::string>> {
        if (*sent) co_await rt::sleep(1h);  // a live stream with nothing more to say
        *sent = true;
        co_return std::string("data: first\n\n");
      };
      return respond(std::move(reply));
    });
    // One message answered, then the server's Close.
    router.route("/socket", "GET", [](AdminRequest) {
      AdminResponse reply = AdminResponse::empty(101);
      reply.upgrade = [](std::shared_ptr<admin_http::AdminWebSocket> socket) -> rt::Awaitable<void> {
        const auto message = co_await socket->read();
        if (message.kind != admin_http::WebSocketMessage::Kind::Text) co_return;
        if (!co_await socket->send_text("echo " + message.payload)) co_return;
        co_await socket->send_close(1000, "done");
      };
      return respond(std::move(reply));
    });
    // The streamed route: the handler reads the body itself, piece by piece, and answers its
    // length and whether a piece was over the reader's buffer; with "?unread" it answers 401
    // without reading.
    router.route(admin_http::kStreamedBodyPath, "PUT", [](AdminRequest request) -> rt::Awaitable<AdminResponse> {
      if (request.target.ends_with("?unread")) co_return AdminResponse::empty(401);
      std::uint64_t total = 0;
      while (true) {
        auto piece = co_await request.body_reader->next();
        if (!piece) co_return AdminResponse::json(400, "broken");
        if (!piece->has_value()) break;
        total += (*piece)->size();
      }
      co_return AdminResponse::json(200, std::to_string(total));
    });
    router.route("/hang", "GET", [begun = handlers_begun_](AdminRequest) { return answer_late(begun); });
    return std::move(router).into_service();
  }

  // Still running when the stop is raised: answers a moment after it (or after ten seconds).
  static rt::Awaitable<AdminResponse> answer_after_the_stop(std::shared_ptr<std::atomic<int>> begun,
                                                            std::shared_ptr<std::atomic<bool>> stopping) {
    ++*begun;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!stopping->load() && std::chrono::steady_clock::now() < give_up) co_await rt::sleep(1ms);
    co_await rt::sleep(100ms);
    co_return AdminResponse::json(200, "slow");
  }
  static rt::Awaitable<AdminResponse> answer_late(std::shared_ptr<std::atomic<int>> begun) {
    ++*begun;
    co_await rt::sleep(1h);
    co_return AdminResponse::json(200, "late");
  }

  RunningServer start(const AdminSocketAddress& address, AdminAccessExposure exposure,
                      AdminConnectionTimes times = {}) {
    auto listener = bind_admin_socket(address);
    EXPECT_TRUE(listener.has_value());
    return start(std::move(*listener), exposure, times);
  }
  RunningServer start(BoundAdminListener listener, AdminAccessExposure exposure, AdminConnectionTimes times = {}) {
    auto [stop, stop_receiver] = rt::watch::channel<bool>(false);
    auto [access, bind_receiver] =
        make_admin_access_runtime(AdminAccessState{false, exposure, listener.local_address()}, false);
    auto https = std::make_shared<admin_https::AdminHttpsState>();
    auto task = rt::spawn(runtime_, run_admin_server(std::move(listener), service(), std::move(stop_receiver),
                                                     std::move(bind_receiver), access, https, lines_.sink(), times));
    return RunningServer{std::move(stop), std::move(access), std::move(https), std::move(task)};
  }

  static std::uint16_t port_of(const RunningServer& server) { return server.access->read().bind_address.port; }

  ServerOutcome stop(RunningServer& server) {
    stop_raised_->store(true);
    (void)server.stop.send(true);
    return join(server);
  }
  ServerOutcome join(RunningServer& server) {
    auto joined = rt::block_on(runtime_, server.task.join());
    EXPECT_TRUE(joined.has_value());
    return joined ? std::move(*joined) : ServerOutcome{};
  }

  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 2}};
  std::shared_ptr<std::atomic<bool>> ready_ = admin_base_router::admin_readiness_flag();
  Lines lines_;
  // How many requests to /slow and /hang have reached their handler, and whether stop() was called.
  std::shared_ptr<std::atomic<int>> handlers_begun_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> stop_raised_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace korvane::admin_lifecycle::admin_server_test
