#pragma once
// The one table of calls from the serve sequence and the start of the service into
// subsystems that are wired in as they land: the admin server, the metric worker, the UPnP
// task and the runtime's install hooks and shutdown steps. The production table is filled by
// one file of the program (server/src/main/bindings.cpp), one line per landed subsystem; tests
// fill it with fakes. An empty slot is the subsystem's absence, which the serve sequence takes
// as the path the server follows without it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "admin/listener/server/admin_server_error.hpp"
#include "state/observability/counters/activity_counters.hpp"
#include "state/observability/metric_store/metric_error.hpp"
#include "storage/db/main_database.hpp"
#include "app/process/commands/serve_arguments.hpp"
#include "app/process/serve_services/admin_access.hpp"
#include "base/os_signal/shutdown_request.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/watch.hpp"
#include "app/runtime/runtime_bindings.hpp"
#include "app/runtime/service_record.hpp"

namespace korvane::admin_realtime {
class RealtimeService;
}

namespace korvane::lib {

// The metric worker's error kinds and their texts.
using metrics::MetricError;
using metrics::metric_error_text;

// The admin listener as bound at start-up, with the local address the system reports.
struct AdminBinding {
  std::shared_ptr<admin_lifecycle::BoundAdminListener> listener;
  SocketAddress local_address;
};

// The running access state of the console and the supervisor's end of its bind-address channel.
struct AdminAccess {
  std::shared_ptr<admin_lifecycle::AdminAccessRuntime> runtime;
  std::shared_ptr<admin_lifecycle::AdminBindAddressWatch> bind_address;
};

using MetricWorker = std::shared_ptr<metrics::MetricWorkerHandle>;
using ProcessMetrics = std::shared_ptr<metrics::ProcessMetricsHandle>;
using Realtime = std::shared_ptr<admin_realtime::RealtimeService>;

// What the admin router is built from.
struct AdminRouterInputs {
  AdminRouterInputs(runtime_bootstrap::OpenNapService open_nap_service, db::MainDatabase main_database,
                    os_signal::ShutdownSetter stop)
      : service(std::move(open_nap_service)), database(std::move(main_database)), stop_request(std::move(stop)) {}

  runtime_bootstrap::OpenNapService service;
  db::MainDatabase database;
  os_signal::ShutdownSetter stop_request;  // for the route on the shutdown path
  std::optional<os_signal::ShutdownWaiter> shutdown;  // whether the shutdown was requested
  std::shared_ptr<std::atomic<bool>> readiness;
  std::filesystem::path data_root;
  std::optional<std::string> shutdown_path;
  std::shared_ptr<admin_lifecycle::AdminAccessRuntime> access;
  bool admin_bind_given = false;
  MetricWorker metric_worker;  // none while the server runs without one
  Realtime realtime;           // none while the server runs without process metrics
};

// What the admin server task runs on.
struct AdminServeInputs {
  AdminServeInputs(AdminBinding bound, std::shared_ptr<admin_lifecycle::AdminRouter> built, AdminAccess access_state,
                   rt::watch::Receiver<bool> stopping)
      : binding(std::move(bound)),
        router(std::move(built)),
        access(std::move(access_state)),
        shutting_down(std::move(stopping)) {}

  AdminBinding binding;
  std::shared_ptr<admin_lifecycle::AdminRouter> router;
  AdminAccess access;
  rt::watch::Receiver<bool> shutting_down;  // true: stop serving
  // The HTTPS serving state the certificate service keeps; none: a fresh one (HTTPS off).
  std::shared_ptr<admin_https::AdminHttpsState> https;
};

using AdminServerResult = std::expected<void, admin_server::AdminServerError>;

struct ServiceBindings {
  runtime_bootstrap::RuntimeBindings runtime;

  // The admin console: binding (it writes the degraded line itself), the live access state,
  // the router (the bootstrap error text when the admin state cannot be built) and the server.
  std::function<std::expected<AdminBinding, admin_server::AdminServerError>(const SocketAddress& requested,
                                                                            const DerivedAdminAccess& access)>
      bind_admin_listener;
  std::function<AdminAccess(const DerivedAdminAccess& access, const SocketAddress& bound, bool admin_bind_given)>
      new_admin_access_runtime;
  std::function<std::expected<std::shared_ptr<admin_lifecycle::AdminRouter>, std::string>(AdminRouterInputs)>
      build_admin_router;
  std::function<rt::Awaitable<AdminServerResult>(AdminServeInputs)> run_admin_server;

  // The metric worker: its start, its end (none or its error) and its stop.
  std::function<rt::Awaitable<std::expected<MetricWorker, MetricError>>(db::MainDatabase, std::uint64_t processors)>
      start_metric_worker;
  std::function<rt::Awaitable<std::optional<MetricError>>(MetricWorker)> wait_metric_worker;
  std::function<rt::Awaitable<std::optional<MetricError>>(MetricWorker)> stop_metric_worker;

  // The process metrics sampler: its start with the metric worker as its minute sink (the
  // reason when it cannot start), its supervision (awaits its end and reports how it ended)
  // and its stop signal.
  std::function<rt::Awaitable<std::expected<ProcessMetrics, std::string>>(MetricWorker, std::filesystem::path data_root)>
      start_process_metrics;
  std::function<rt::Awaitable<void>(ProcessMetrics)> supervise_process_metrics;
  std::function<void(ProcessMetrics)> stop_process_metrics;

  // The dashboard's realtime service over the live statistics of the service, the per-minute
  // counters and the process metrics: its start (none when it cannot start; it refills the KPI
  // history through the metric worker and installs the sampler's minute figures) and its stop,
  // before the sampler's.
  std::function<rt::Awaitable<Realtime>(runtime_bootstrap::OpenNapService,
                                        std::shared_ptr<observability::ActivityCounters>, ProcessMetrics,
                                        MetricWorker)>
      start_realtime;
  std::function<rt::Awaitable<void>(Realtime)> stop_realtime;

  // The UPnP task: runs until the stop request.
  std::function<rt::Awaitable<void>(runtime_bootstrap::OpenNapService, os_signal::ShutdownWaiter)> run_upnp_supervisor;
};

// The process's table: set once by the program before the command line is dispatched; empty
// slots until then.
void set_service_bindings(ServiceBindings bindings);
const ServiceBindings& service_bindings();

}  // namespace korvane::lib
