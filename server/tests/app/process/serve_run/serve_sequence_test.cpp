// The serve sequence run in-process over fake bindings: every stop cause with its exit code and
// lines, and the early ends that must not leave a started task running.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../runtime/fake_handle.hpp"
#include "data_roots/scratch_dir.hpp"
#include "binary/stderr_lines.hpp"
#include "app/process/application_run.hpp"
#include "app/process/command_line.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::lib {
namespace {

using namespace std::chrono_literals;
using runtime_bootstrap::testing::fake_handle;

// Holds a flag up while the coroutine frame that owns it lives.
struct SetOnDestruction {
  std::shared_ptr<std::atomic<bool>> flag;
  ~SetOnDestruction() { flag->store(true); }
};

rt::Awaitable<void> until_true(rt::watch::Receiver<bool> watch) {
  while (!watch.borrow()) {
    auto changed = co_await watch.changed();
    if (!changed) break;
  }
}

// A backup tick that never comes; `ended` is set when its wait is given up.
rt::Awaitable<bool> endless_tick(std::shared_ptr<std::atomic<bool>> ended) {
  SetOnDestruction guard{std::move(ended)};
  co_await rt::sleep(1h);
  co_return true;
}

enum class Admin { PostsShutdown, EndsWithBindFailure, Panics, ServesUntilStopped };
enum class Metric { Absent, EndsAtOnce, EndsAtOnceFailed, StopFails };

struct Observed {
  int code = -1;
  std::string err;
  bool backup_ended_at_return = false;
  bool upnp_ended = false;
  bool registry_shut_down = false;
  bool metric_stopped = false;
  bool ready_when_serving = false;
};

// What a start without a share runtime writes before the banner.
constexpr std::string_view kNoShareLines =
    "KORVANE_SHARE_RUNTIME_DEGRADED error_id=share-feature-unavailable\n"
    "KORVANE_SHARE_STORAGE_FAILED error_id=share-feature-unavailable logins=without-shares\n";

class ServeSequenceTest : public ::testing::Test {
 public:
  ServeSequenceTest() {
    arguments_.data_root = scratch_ / "root";
    arguments_.admin_address = *parse_socket_address("127.0.0.1:38080");
    arguments_.shutdown_path = "/stop";
    env_.temp_base = scratch_.path();
    env_.host_name = [] { return std::expected<std::string, runtime_bootstrap::startup_steps::HostNameUnavailable>("serve.example"); };
    env_.processor_count = [] { return std::uint64_t{4}; };
    env_.browser = nullptr;
    env_.backup_ticks = [ended = backup_ended_] { return endless_tick(ended); };
    bind_admin();
    bind_registry();
  }

  void bind_admin() {
    bindings_.bind_admin_listener = [](const SocketAddress&, const DerivedAdminAccess&) {
      return std::expected<AdminBinding, admin_server::AdminServerError>(
          AdminBinding{fake_handle<admin_lifecycle::BoundAdminListener>(), *parse_socket_address("127.0.0.1:40000")});
    };
    bindings_.new_admin_access_runtime = [](const DerivedAdminAccess&, const SocketAddress&, bool) {
      return AdminAccess{fake_handle<admin_lifecycle::AdminAccessRuntime>(), nullptr};
    };
    bindings_.build_admin_router = [this](AdminRouterInputs inputs)
        -> std::expected<std::shared_ptr<admin_lifecycle::AdminRouter>, std::string> {
      shutdown_route_.emplace(inputs.stop_request);
      readiness_ = inputs.readiness;
      return fake_handle<admin_lifecycle::AdminRouter>();
    };
  }

  // A session registry whose shutdown the ordered shutdown runs.
  void bind_registry(std::optional<std::string> save_error = std::nullopt) {
    bindings_.runtime.install_hooks.clear();
    bindings_.runtime.install_hooks.emplace(
        12, [](std::shared_ptr<runtime_bootstrap::RuntimeStartState> state)
                -> rt::Awaitable<std::expected<void, runtime_bootstrap::OpenNapRuntimeError>> {
          state->service.session_registry = fake_handle<session_registry::SessionRegistry>();
          co_return std::expected<void, runtime_bootstrap::OpenNapRuntimeError>{};
        });
    bindings_.runtime.shutdown.shutdown_session_registry = [flag = registry_shut_down_, save_error](auto) {
      flag->store(true);
      return save_error;
    };
  }

  void serve_admin(Admin behaviour) {
    bindings_.run_admin_server = [this, behaviour](AdminServeInputs inputs) {
      ready_when_serving_->store(readiness_ && readiness_->load());
      if (behaviour == Admin::PostsShutdown) (void)shutdown_route_->request();
      return fake_admin_server(behaviour, std::move(inputs));
    };
  }

  static rt::Awaitable<AdminServerResult> fake_admin_server(Admin behaviour, AdminServeInputs inputs) {
    if (behaviour == Admin::EndsWithBindFailure) {
      co_return std::unexpected(admin_server::AdminServerError{admin_server::AdminServerError::Bind{
          "127.0.0.1:0", "Choose an unused loopback port or stop the process currently using this address.",
          std::make_error_code(std::errc::address_in_use)}});
    }
    if (behaviour == Admin::Panics) throw std::runtime_error("listener exploded");
    co_await until_true(std::move(inputs.shutting_down));
    co_return AdminServerResult{};
  }

  static rt::Awaitable<std::optional<MetricError>> fake_metric_worker(Metric behaviour, rt::watch::Receiver<bool> stop) {
    if (behaviour == Metric::EndsAtOnce) co_return std::nullopt;
    if (behaviour == Metric::EndsAtOnceFailed) co_return MetricError::DatabaseBusy;
    co_await until_true(std::move(stop));
    co_return std::nullopt;
  }

  static rt::Awaitable<std::optional<MetricError>> fake_metric_stop(Metric behaviour) {
    co_return behaviour == Metric::StopFails ? std::optional(MetricError::StorageFailed) : std::nullopt;
  }

  void run_metric(Metric behaviour) {
    if (behaviour == Metric::Absent) return;
    bindings_.start_metric_worker = [](db::MainDatabase, std::uint64_t) {
      return []() -> rt::Awaitable<std::expected<MetricWorker, MetricError>> {
        co_return fake_handle<metrics::MetricWorkerHandle>();
      }();
    };
    auto [stop, stop_seen] = rt::watch::channel<bool>(false);
    auto stop_sender = std::make_shared<rt::watch::Sender<bool>>(std::move(stop));
    bindings_.wait_metric_worker = [behaviour, stop_seen](MetricWorker) {
      return fake_metric_worker(behaviour, stop_seen);
    };
    bindings_.stop_metric_worker = [behaviour, stop_sender, flag = metric_stopped_](MetricWorker) {
      flag->store(true);
      (void)stop_sender->send(true);
      return fake_metric_stop(behaviour);
    };
  }

  // The UPnP task watches only the stop request.
  void run_upnp() {
    bindings_.run_upnp_supervisor = [flag = upnp_ended_](runtime_bootstrap::OpenNapService,
                                                         os_signal::ShutdownWaiter stop) {
      return fake_upnp(std::move(stop), flag);
    };
  }

  static rt::Awaitable<void> fake_upnp(os_signal::ShutdownWaiter stop, std::shared_ptr<std::atomic<bool>> ended) {
    co_await stop.wait();
    ended->store(true);
  }

  Observed run() {
    Observed seen;
    ::testing::internal::CaptureStderr();
    {
      rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
      // A stop that hangs fails the test instead of stalling the run.
      auto code = rt::block_on(runtime, rt::timeout(60s, run_application(arguments_, bindings_, env_)));
      seen.code = code.value_or(-1);
      seen.backup_ended_at_return = backup_ended_->load();
    }
    seen.err =
        test_helpers::without_lines(::testing::internal::GetCapturedStderr(), test_helpers::is_stale_scan_line);
    seen.upnp_ended = upnp_ended_->load();
    seen.registry_shut_down = registry_shut_down_->load();
    seen.metric_stopped = metric_stopped_->load();
    seen.ready_when_serving = ready_when_serving_->load();
    shutdown_route_.reset();
    return seen;
  }

  test_helpers::Umask077 mask_;
  test_helpers::ScratchDir scratch_;
  ServeArguments arguments_;
  ServeEnv env_;
  ServiceBindings bindings_;
  std::optional<os_signal::ShutdownSetter> shutdown_route_;
  std::shared_ptr<std::atomic<bool>> readiness_;
  std::shared_ptr<std::atomic<bool>> backup_ended_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> upnp_ended_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> registry_shut_down_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> metric_stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> ready_when_serving_ = std::make_shared<std::atomic<bool>>(false);
};

struct StopCase {
  const char* name;
  Admin admin;
  Metric metric;
  std::optional<std::string> registry_error;
  int code;
  std::string lines_after_banner;
};

TEST_F(ServeSequenceTest, EveryStopCauseRunsTheWholeStopAndGivesItsExitCodeAndLines) {
  const std::string bind_line =
      R"x({"address":"127.0.0.1:0","errorKind":"AddrInUse","recovery":"Choose an unused loopback port or stop the )x"
      R"x(process currently using this address.","source":"Address already in use (os error 98)","stage":"bind-admin"})x"
      "\n";
  const StopCase cases[] = {
      {"shutdown route", Admin::PostsShutdown, Metric::StopFails, std::nullopt, 1,
       "metric worker shutdown failed: metric storage failed\n"},
      {"shutdown route, clean", Admin::PostsShutdown, Metric::Absent, std::nullopt, 0, ""},
      {"admin server ended", Admin::EndsWithBindFailure, Metric::Absent, std::nullopt, 1, bind_line},
      {"admin task failed", Admin::Panics, Metric::Absent, std::nullopt, 1,
       "administration task failed: task panicked: listener exploded\n"},
      {"metric worker ended", Admin::ServesUntilStopped, Metric::EndsAtOnce, std::nullopt, 1,
       "metric worker stopped before application shutdown\n"},
      {"metric worker failed", Admin::ServesUntilStopped, Metric::EndsAtOnceFailed, std::nullopt, 1,
       "metric worker failed: metric database is busy\n"},
      {"totals not saved", Admin::PostsShutdown, Metric::Absent, "disk full", 1,
       "KORVANE_SHUTDOWN_DEGRADED transfer-totals-save error=disk full\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_helpers::ScratchDir scratch;
    arguments_.data_root = scratch / "root";
    *backup_ended_ = *upnp_ended_ = *registry_shut_down_ = *metric_stopped_ = *ready_when_serving_ = false;
    bindings_.start_metric_worker = nullptr;
    bindings_.wait_metric_worker = nullptr;
    bindings_.stop_metric_worker = nullptr;
    bind_registry(c.registry_error);
    serve_admin(c.admin);
    run_metric(c.metric);
    run_upnp();
    const Observed seen = run();
    EXPECT_EQ(seen.code, c.code);
    EXPECT_EQ(seen.err, std::string(kNoShareLines) + version_line() + "\n" + c.lines_after_banner);
    EXPECT_TRUE(seen.ready_when_serving);
    EXPECT_TRUE(seen.backup_ended_at_return);
    EXPECT_TRUE(seen.registry_shut_down);
    // The UPnP task watches only the stop request, which every cause raises.
    EXPECT_TRUE(seen.upnp_ended);
    EXPECT_EQ(seen.metric_stopped, c.metric == Metric::StopFails);
  }
}

struct EarlyCase {
  const char* name;
  std::function<void(ServeSequenceTest&)> arrange;
  std::string err;
  bool started;  // the service was started, so the ordered shutdown ran and the backup task ended
};

TEST_F(ServeSequenceTest, EarlyEndsReportAndLeaveNothingRunning) {
  const std::string banner = std::string(kNoShareLines) + version_line() + "\n";
  const std::vector<EarlyCase> cases = {
      {"bind failure",
       [](ServeSequenceTest& t) {
         t.bindings_.bind_admin_listener = [](const SocketAddress&, const DerivedAdminAccess&) {
           return std::expected<AdminBinding, admin_server::AdminServerError>(
               std::unexpected(admin_server::AdminServerError{admin_server::AdminServerError::InvalidAddress{"x"}}));
         };
       },
       "{\"address\":\"x\",\"stage\":\"validate-admin-address\"}\n", false},
      {"no processor count", [](ServeSequenceTest& t) { t.env_.processor_count = [] { return std::uint64_t{0}; }; },
       "system parallelism is unavailable\n", false},
      {"service start", [](ServeSequenceTest& t) { t.env_.host_name = [] { return std::expected<std::string, runtime_bootstrap::startup_steps::HostNameUnavailable>(std::unexpected(runtime_bootstrap::startup_steps::HostNameUnavailable{})); }; },
       "failed to start OpenNap runtime: OS hostname is unavailable\n", false},
      {"metric worker start",
       [](ServeSequenceTest& t) {
         t.bindings_.start_metric_worker = [](db::MainDatabase, std::uint64_t) {
           return []() -> rt::Awaitable<std::expected<MetricWorker, MetricError>> {
             co_return std::unexpected(MetricError::DatabaseBusy);
           }();
         };
       },
       banner + "failed to start metric worker: metric database is busy\n", true},
      {"admin bootstrap",
       [](ServeSequenceTest& t) {
         t.run_metric(Metric::StopFails);
         t.bindings_.build_admin_router = [](AdminRouterInputs)
             -> std::expected<std::shared_ptr<admin_lifecycle::AdminRouter>, std::string> {
           return std::unexpected(std::string("server hostname is unavailable"));
         };
       },
       banner + "failed to initialize administration bootstrap: server hostname is unavailable\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_helpers::ScratchDir scratch;
    arguments_.data_root = scratch / "root";
    *backup_ended_ = *registry_shut_down_ = false;
    bindings_ = ServiceBindings{};
    bind_admin();
    bind_registry();
    serve_admin(Admin::ServesUntilStopped);
    env_.processor_count = [] { return std::uint64_t{4}; };
    env_.host_name = [] { return std::expected<std::string, runtime_bootstrap::startup_steps::HostNameUnavailable>("serve.example"); };
    c.arrange(*this);
    const Observed seen = run();
    EXPECT_EQ(seen.code, 1);
    EXPECT_EQ(seen.err, c.err);
    EXPECT_EQ(seen.registry_shut_down, c.started);
    // The backup task, when started, was aborted and awaited before the data root was let go.
    EXPECT_EQ(seen.backup_ended_at_return, c.started);
  }
}

TEST_F(ServeSequenceTest, AStagedRestoreThatCannotBeAppliedIsReportedAndServingGoesOn) {
  std::filesystem::create_directories(arguments_.data_root / "state");
  std::ofstream(arguments_.data_root / "state" / "pending-restore.sqlite") << "not a database";
  serve_admin(Admin::PostsShutdown);
  const Observed seen = run();
  EXPECT_EQ(seen.code, 0);
  EXPECT_TRUE(seen.err.starts_with("KORVANE_MAIN_RESTORE_DEGRADED error=")) << seen.err;
  EXPECT_TRUE(seen.err.ends_with("\n" + version_line() + "\n")) << seen.err;
}

}  // namespace
}  // namespace korvane::lib
