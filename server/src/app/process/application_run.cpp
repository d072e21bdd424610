#include "app/process/application_run.hpp"
#include "app/process/diagnostic_log.hpp"

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "admin/operations/backup_restore/backup_context.hpp"
#include "admin/operations/backup_restore/backup_leftovers.hpp"
#include "admin/operations/backup_restore/backup_operation_log.hpp"
#include "admin/operations/backup_restore/interrupted_swap.hpp"
#include "admin/operations/backup_restore/periodic_backup.hpp"
#include "admin/operations/backup_restore/staged_restore.hpp"
#include "app/import/preparation/staged_import_report.hpp"
#include "app/import/staged/staged_import_start.hpp"
#include "admin/access/auth/admin_credentials.hpp"
#include "admin/listener/https/service/admin_https_service.hpp"
#include "settings/log_output/log_output_settings.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"
#include "storage/accounts/credentials/registered_name_keys.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/maintenance/main_checkpoint.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/offline_messages/offline_message_store.hpp"
#include "app/process/command_line.hpp"
#include "app/process/data_root/data_root_layout.hpp"
#include "app/process/data_root/data_root_preparation.hpp"
#include "app/process/os_text.hpp"
#include "app/process/serve_run/stop_wait.hpp"
#include "app/process/serve_services/activity_minute.hpp"
#include "app/process/serve_services/admin_access.hpp"
#include "app/process/serve_services/serve_settings.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "base/os_signal/shutdown_request.hpp"
#include "protocol/language/language_loader.hpp"
#include "base/os_signal/termination_signals.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/memory_release.hpp"
#include "rt/sync/watch.hpp"
#include "app/runtime/ordered_shutdown.hpp"
#include "app/runtime/runtime_start.hpp"

namespace korvane::lib {
namespace {

using runtime_bootstrap::OpenNapService;

// Ends the tasks the run started before it returns early: the backup task may still be writing
// into the data root, whose lock the run releases next.
rt::Awaitable<void> end_started_tasks(rt::JoinHandle<void> backup, rt::JoinHandle<void> activity) {
  backup.abort();
  activity.abort();
  if (backup.valid()) (void)co_await backup.join();
  if (activity.valid()) (void)co_await activity.join();
}

// Stops the metric worker and awaits it: the stop's error when it has one, else the worker's.
rt::Awaitable<MetricOutcome> stop_metric_worker(const ServiceBindings& bindings, MetricWorker worker,
                                                rt::JoinHandle<MetricOutcome>& ended) {
  MetricOutcome first;
  if (worker && bindings.stop_metric_worker) first = co_await bindings.stop_metric_worker(worker);
  MetricOutcome second;
  if (ended.valid()) {
    auto outcome = co_await ended.join();
    second = outcome ? *outcome : MetricOutcome(MetricError::WorkerTaskFailed);
  }
  co_return first ? first : second;
}

// Ends the realtime service (its streams end with it), then signals the sampler to stop and
// awaits its supervision, before the metric worker stops.
rt::Awaitable<void> stop_process_metrics(const ServiceBindings& bindings, const Realtime& realtime,
                                         const ProcessMetrics& sampler, rt::JoinHandle<void>& watch) {
  if (realtime && bindings.stop_realtime) co_await bindings.stop_realtime(realtime);
  if (sampler && bindings.stop_process_metrics) bindings.stop_process_metrics(sampler);
  if (watch.valid()) (void)co_await watch.join();
}

}  // namespace

rt::Awaitable<int> run_application(ServeArguments arguments, ServiceBindings bindings, ServeEnv env) {
  // Step 1: the data root. The lock wait sleeps up to about 5 seconds: blocking work.
  auto prepare = [given = arguments.data_root] { return prepare_data_root(given); };
  auto prepared = co_await rt::run_blocking(std::move(prepare));
  if (!prepared) co_return print_data_root_error(prepared.error());
  const std::filesystem::path data_root = prepared->data_root;

  // Step 3: a restore staged by the console is swapped in before main.sqlite is opened, and so is
  // the copy of an import stopped before it could swap it in itself, said in a line of its own.
  auto apply_restore = [data_root] { return backup_restore::start_pending_restore(data_root); };
  const auto restore = co_await rt::run_blocking(std::move(apply_restore));
  for (const std::string& line : restore.lines) write_stderr_line(line);
  if (restore.exit_with_failure) co_return kExitFailure;

  // A console import staged before a restart is applied next, also before main.sqlite is
  // opened; its outcome is told on standard error and a failure kept in the audit log.
  auto apply_import = [data_root] {
    std::ostringstream lines;
    const auto outcome = staged_import::apply_staged_import_request(data_root);
    const bool stop = import_preparation::report_staged_import_outcome(outcome, data_root, lines);
    return std::pair{stop, lines.str()};
  };
  const auto [import_stops, import_lines] = co_await rt::run_blocking(std::move(apply_import));
  for (std::string_view rest = import_lines; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    write_stderr_line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (import_stops) co_return kExitFailure;

  // A rollback copy that an earlier swap, killed part way, left beside a whole main.sqlite is
  // told now: the swaps above removed any copy of their own, and the next import refuses to run
  // while one is there.
  auto find_rollback = [data_root] { return backup_restore::find_rollback_copy_left(data_root); };
  const auto rollback_left = co_await rt::run_blocking(std::move(find_rollback));
  if (rollback_left) write_stderr_line(rollback_left->line);
  // Without a main.sqlite beside the copy, opening one would make an empty database to serve.
  if (rollback_left && rollback_left->stop) co_return kExitFailure;

  // Step 4: the main database.
  auto open = [path = data_root / kMainDatabaseFileName] { return db::schema::open_main_database(path); };
  auto opened = co_await rt::run_blocking(std::move(open));
  if (!opened) {
    write_stderr_line("failed to open persistent storage: " + opened.error().message());
    co_return kExitFailure;
  }
  const db::MainDatabase database = std::move(*opened);
  // Once a burst of logins has settled, the readers it opened beyond one are closed: an idle
  // server keeps one, and the next burst opens what it needs again.
  const rt::MemoryReleaseStep idle_readers =
      rt::add_memory_release_step([database] { (void)database.close_idle_readers(1); });
  // The snapshots a login without an account is decided from, read before the first client: a
  // burst of logins at start would otherwise send each login to the store until the first read
  // lands, and open a reader for each of them at once. A failed read leaves them to the logins.
  auto warm = [database] {
    (void)accounts::refresh_registered_names(database);
    (void)bans::refresh_ban_index(database);
    (void)msgserv_store::refresh_unread_recipients(database);
  };
  (void)co_await rt::run_blocking(std::move(warm));

  // Steps 5 and 6: the admin access policy, the access in force and the console's listener.
  auto load_policy = [database] { return admin_auth::load_admin_access_policy(database); };
  const auto policy = co_await rt::run_blocking(std::move(load_policy));
  if (!policy) {
    write_stderr_line("failed to load administration access policy: " + policy.error().message());
    co_return kExitFailure;
  }
  auto derive = [database, policy = *policy] {
    return derive_admin_access_policy(database, policy.password_configured, policy.exposure);
  };
  const auto access = co_await rt::run_blocking(std::move(derive));
  if (!access) {
    write_stderr_line("failed to derive administration access policy: " + access.error().message());
    co_return kExitFailure;
  }
  std::optional<AdminBinding> admin_binding;
  if (bindings.bind_admin_listener) {
    auto bound = bindings.bind_admin_listener(requested_admin_address(arguments, policy->exposure), *access);
    if (!bound) co_return report_admin_server_failure(bound.error());
    admin_binding = std::move(*bound);
  }

  // Step 7: the processor count.
  const std::uint64_t processors = env.processor_count ? env.processor_count() : 0;
  if (processors == 0) {
    write_stderr_line("system parallelism is unavailable");
    co_return kExitFailure;
  }

  // Step 8: the diagnostic log over the logs directory, kept open until the stored expiry. The
  // run holds it to its end, so its lines never reach the data root of another run.
  auto load_expiry = [database]() -> std::expected<std::optional<std::uint64_t>, std::string> {
    auto settings = log_settings::load_log_output_settings(database);
    if (!settings) return std::unexpected(settings.error().message());
    return settings->diagnostic_expires_at;
  };
  const auto expiry = co_await rt::run_blocking(std::move(load_expiry));
  const DiagnosticLogRun diagnostic_log = start_diagnostic_log(data_root / "logs", [&expiry] { return expiry; });

  // Step 9: the service.
  runtime_bootstrap::RuntimeStartInputs start_inputs(database);
  start_inputs.temp_base = env.temp_base;
  start_inputs.host_name = env.host_name;
  start_inputs.logs_dir = data_root / "logs";
  start_inputs.diagnostic_log = submit_diagnostic_log_line;
  start_inputs.processor_count = processors;
  start_inputs.total_memory_bytes = env.total_memory ? env.total_memory() : 0;
  auto started = co_await runtime_bootstrap::start_server_runtime(std::move(start_inputs), bindings.runtime);
  if (!started) {
    write_stderr_line("failed to start OpenNap runtime: " + started.error().message());
    co_return kExitFailure;
  }
  OpenNapService service = std::move(*started);
  if (rollback_left && rollback_left->event && service.operation_store) {
    operation_log::record_or_report_operation_event(*service.operation_store->log(), *rollback_left->event);
  }
  if (restore.event && service.operation_store) {
    operation_log::record_or_report_operation_event(*service.operation_store->log(), *restore.event);
  }
  const runtime_bootstrap::ShutdownOptions shutdown{bindings.runtime.shutdown, env.configured_links_limit, {}};

  // Steps 10 and 11. The termination signals are caught from before the start-up line on: a
  // supervisor that signals as soon as it sees the line must not kill the server. A signal
  // that arrives before the signal task starts (step 23) is kept for it.
  auto executor = co_await boost::asio::this_coro::executor;
  auto signals = os_signal::install_termination_signals(executor);
  write_stderr_line(version_line());
  auto readiness = std::make_shared<std::atomic<bool>>(false);
  // The run keeps a setter to the end, so the request never closes under the wait.
  auto [stop_setter, stop_waiter] = os_signal::make_shutdown_request();
  auto [shutting_down, shutting_down_receiver] = rt::watch::channel<bool>(false);

  // Step 12: the protocol language configured in the settings (silent when none is).
  auto install_language = [database, data_root] {
    auto load = [database] { return open_nap_settings::load_open_nap_settings(database); };
    protocol_language::load_protocol_language(data_root, read_protocol_language_name(load),
                                              [](std::string_view line) { write_stderr_line(line); });
  };
  co_await rt::run_blocking(std::move(install_language));

  // Step 13: the backup task.
  // Backups and checkpoints are recorded in the operation log while it runs.
  auto backup_context = backup_restore::build_backup_context(
      database, data_root,
      service.operation_store ? backup_restore::backup_operation_log(service.operation_store->log()) : nullptr);
  // What a backup stopped part way by the end of an earlier run left behind goes first.
  auto remove_leftovers = [dir = backup_context.backups_dir] {
    backup_restore::remove_backup_leftovers(dir, [](std::string_view line) { write_stderr_line(line); });
  };
  co_await rt::run_blocking(std::move(remove_leftovers));
  auto ticks = env.backup_ticks ? env.backup_ticks : backup_restore::interval_ticks();
  rt::JoinHandle<void> backup_task =
      rt::spawn(executor, backup_restore::run_periodic_backup_worker(std::move(backup_context), std::move(ticks)));
  rt::JoinHandle<void> activity_task;

  // Step 14: the metric worker.
  MetricWorker metric_worker;
  rt::JoinHandle<MetricOutcome> metric_ended;
  if (bindings.start_metric_worker) {
    auto metric = co_await bindings.start_metric_worker(database, processors);
    if (!metric) {
      write_stderr_line("failed to start metric worker: " + std::string(metric_error_text(metric.error())));
      (void)co_await runtime_bootstrap::shutdown_server_runtime(service, shutdown);
      co_await end_started_tasks(std::move(backup_task), std::move(activity_task));
      co_return kExitFailure;
    }
    metric_worker = std::move(*metric);
    if (bindings.wait_metric_worker) metric_ended = rt::spawn(executor, bindings.wait_metric_worker(metric_worker));
  }

  // Step 16: the process metrics, with the metric worker as the sink of their minutes.
  ProcessMetrics process_metrics;
  rt::JoinHandle<void> process_metrics_watch;
  if (metric_worker && bindings.start_process_metrics) {
    auto sampler = co_await bindings.start_process_metrics(metric_worker, data_root);
    if (!sampler) {
      write_stderr_line("process metrics are unavailable: " + sampler.error());
    } else {
      process_metrics = std::move(*sampler);
      if (bindings.supervise_process_metrics) {
        process_metrics_watch = rt::spawn(executor, bindings.supervise_process_metrics(process_metrics));
      }
    }
  }

  // Step 17: the per-minute counters, those the service's commands count into.
  auto activity = service.context.activity ? service.context.activity : std::make_shared<observability::ActivityCounters>();
  activity_task = rt::spawn(executor, run_activity_minute_ticker(activity));

  // Step 18: the dashboard's realtime service with its KPI history, over the live statistics
  // and the process metrics.
  Realtime realtime;
  if (process_metrics && bindings.start_realtime) {
    realtime = co_await bindings.start_realtime(runtime_bootstrap::clone_open_nap_service(service), activity,
                                                process_metrics, metric_worker);
  }

  // Steps 19 to 22: the admin access state and the router.
  AdminAccess admin_access;
  std::shared_ptr<admin_lifecycle::AdminRouter> router;
  if (admin_binding) {
    if (bindings.new_admin_access_runtime) {
      admin_access = bindings.new_admin_access_runtime(*access, admin_binding->local_address,
                                                       arguments.admin_bind_text.has_value());
    }
    if (bindings.build_admin_router) {
      AdminRouterInputs inputs(runtime_bootstrap::clone_open_nap_service(service), database, stop_setter);
      inputs.readiness = readiness;
      inputs.shutdown.emplace(stop_waiter);
      inputs.data_root = data_root;
      inputs.shutdown_path = arguments.shutdown_path;
      inputs.access = admin_access.runtime;
      inputs.admin_bind_given = arguments.admin_bind_text.has_value();
      inputs.metric_worker = metric_worker;
      inputs.realtime = realtime;
      auto built = bindings.build_admin_router(std::move(inputs));
      if (!built) {
        write_stderr_line("failed to initialize administration bootstrap: " + built.error());
        co_await stop_process_metrics(bindings, realtime, process_metrics, process_metrics_watch);
        (void)co_await stop_metric_worker(bindings, metric_worker, metric_ended);
        (void)co_await runtime_bootstrap::shutdown_server_runtime(service, shutdown);
        co_await end_started_tasks(std::move(backup_task), std::move(activity_task));
        co_return kExitFailure;
      }
      router = std::move(*built);
    }
  }

  // Step 23: the signal task; the listeners stay installed for the whole process.
  auto signal_task = rt::spawn(executor, os_signal::watch_termination_signals(std::move(signals), stop_setter));

  // Steps 24 and 25: ready, then the console serves.
  readiness->store(true);
  rt::JoinHandle<AdminServerResult> admin_task;
  if (admin_binding && router && bindings.run_admin_server) {
    AdminServeInputs serve_inputs(*admin_binding, router, admin_access, std::move(shutting_down_receiver));
    if (service.admin_https) serve_inputs.https = service.admin_https->serving();
    admin_task = rt::spawn(executor, bindings.run_admin_server(std::move(serve_inputs)));
  }

  // Step 26: the start-up browser, on the console's address.
  if (admin_binding && env.browser) {
    auto load = [database] { return open_nap_settings::load_open_nap_settings(database); };
    auto read_browser = [load] { return read_startup_browser_enabled(load); };
    const bool browser_enabled = co_await rt::run_blocking(std::move(read_browser));
    (void)open_startup_browser(*env.browser, browser_enabled, admin_binding->local_address);
  }

  // Step 27: the UPnP task.
  rt::JoinHandle<void> upnp_task;
  if (bindings.run_upnp_supervisor) {
    upnp_task = rt::spawn(executor, bindings.run_upnp_supervisor(runtime_bootstrap::clone_open_nap_service(service),
                                                                 os_signal::ShutdownWaiter(stop_waiter)));
  }

  // Start-up is over: the main database's connections close (its migrations and first loads
  // left the writer about 1 MB of statements it will not run again, beside each connection's
  // copy of the schema; the first store work opens what it needs), and what only start-up
  // touched leaves the resident set. Named before the await: g++ 12 destroys a closure that
  // captures by value twice when it is made inside the co_await expression.
  auto settle = [database] {
    database.close_idle_connections();
    rt::release_start_up_memory();
  };
  co_await rt::run_blocking(std::move(settle));

  // Serving, until the first stop cause.
  StopCause cause = co_await wait_for_stop(admin_task.valid() ? &admin_task : nullptr,
                                           metric_ended.valid() ? &metric_ended : nullptr,
                                           os_signal::ShutdownWaiter(stop_waiter));

  // The stop. The stop request is raised whatever the cause: the UPnP task watches nothing
  // else, and the stop waits for it.
  (void)shutting_down.send(true);
  (void)stop_setter.request();
  co_await runtime_bootstrap::signal_runtime_shutdown(runtime_bootstrap::clone_open_nap_service(service), shutdown);
  if (upnp_task.valid()) (void)co_await upnp_task.join();
  co_await end_started_tasks(std::move(backup_task), std::move(activity_task));
  co_await stop_process_metrics(bindings, realtime, process_metrics, process_metrics_watch);

  StopReport report;
  report.shutdown_error = co_await runtime_bootstrap::shutdown_server_runtime(service, shutdown);
  switch (cause.kind) {
    case StopCauseKind::AdminServerEnded:
      report.admin = std::move(cause.admin);
      report.metric = co_await stop_metric_worker(bindings, metric_worker, metric_ended);
      break;
    case StopCauseKind::StopRequested:
      (void)shutting_down.send(true);
      if (admin_task.valid()) report.admin = co_await admin_task.join();
      report.metric = co_await stop_metric_worker(bindings, metric_worker, metric_ended);
      break;
    case StopCauseKind::MetricWorkerEnded:
      (void)shutting_down.send(true);
      if (admin_task.valid()) report.admin = co_await admin_task.join();
      report.metric = *cause.metric;
      report.metric_ended_first = true;
      break;
  }
  signal_task.abort();
  (void)co_await signal_task.join();
  auto checkpoint = [database] { db::checkpoint_main_database(database, "exit"); };
  co_await rt::run_blocking(std::move(checkpoint));
  co_return stop_exit_code(report, [](std::string_view line) { write_stderr_line(line); });
}

}  // namespace korvane::lib
