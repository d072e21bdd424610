#include "app/process/serve_run/stop_wait.hpp"

#include <boost/asio/this_coro.hpp>

#include <chrono>

#include "app/process/command_line.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::lib {
namespace {

// The stand-in for an absent task: it never ends.
template <class T>
rt::Awaitable<T> never_ends() {
  for (;;) co_await rt::sleep_until(rt::Clock::time_point::max());
}

// The waiter lives in this frame for as long as the wait does.
rt::Awaitable<void> until_requested(os_signal::ShutdownWaiter stop) { co_await stop.wait(); }

}  // namespace

rt::Awaitable<StopCause> wait_for_stop(rt::JoinHandle<AdminServerResult>* admin,
                                       rt::JoinHandle<MetricOutcome>* metric, os_signal::ShutdownWaiter stop) {
  auto where = co_await boost::asio::this_coro::executor;
  rt::JoinHandle<AdminServerResult> no_admin;
  rt::JoinHandle<MetricOutcome> no_metric;
  if (admin == nullptr || !admin->valid()) {
    no_admin = rt::spawn(where, never_ends<AdminServerResult>());
    admin = &no_admin;
  }
  if (metric == nullptr || !metric->valid()) {
    no_metric = rt::spawn(where, never_ends<MetricOutcome>());
    metric = &no_metric;
  }
  auto stop_task = rt::spawn(where, until_requested(std::move(stop)));
  auto first = co_await rt::select_random(admin->join_branch(), metric->join_branch(), stop_task.join_branch());
  stop_task.abort();
  no_admin.abort();
  no_metric.abort();

  StopCause cause;
  if (first.index() == 0) {
    cause.kind = StopCauseKind::AdminServerEnded;
    cause.admin = std::move(std::get<0>(first));
  } else if (first.index() == 1) {
    cause.kind = StopCauseKind::MetricWorkerEnded;
    auto& ended = std::get<1>(first);
    cause.metric = ended ? *ended : MetricOutcome(MetricError::WorkerTaskFailed);
  }
  co_return cause;
}

int stop_exit_code(const StopReport& report, const std::function<void(std::string_view)>& write_line) {
  if (report.shutdown_error) return kExitFailure;
  if (report.metric_ended_first) {
    write_line(report.metric ? "metric worker failed: " + std::string(metric_error_text(*report.metric))
                             : std::string("metric worker stopped before application shutdown"));
    return kExitFailure;
  }
  if (report.metric) {
    write_line("metric worker shutdown failed: " + std::string(metric_error_text(*report.metric)));
    return kExitFailure;
  }
  if (!report.admin || (*report.admin && **report.admin)) return kExitSuccess;
  if (!*report.admin) {
    write_line("administration task failed: " + report.admin->error().message());
    return kExitFailure;
  }
  write_line(admin_server_error_line((*report.admin)->error()));
  return kExitFailure;
}

}  // namespace korvane::lib
