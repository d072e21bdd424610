#include "app/runtime/periodic_tasks/admin_https_task.hpp"

#include <algorithm>
#include <limits>

#include "admin/listener/https/check_schedule.hpp"
#include "base/os_datetime/local_time.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {

std::int64_t admin_https_delay(const std::expected<admin_https::Stored, admin_https::AdminHttpsError>& stored,
                               std::int64_t now) {
  if (!stored) return kAdminHttpsLongestDelay;
  const auto next = admin_https::next_admin_https_check(*stored);
  if (!next) return kAdminHttpsLongestDelay;
  if (*next < now) return kAdminHttpsShortestDelay;
  // next >= now >= 0: the difference cannot overflow.
  return std::clamp(*next - now, kAdminHttpsShortestDelay, kAdminHttpsLongestDelay);
}

std::string admin_https_error_name(const admin_https::AdminHttpsError& error) {
  using Kind = admin_https::AdminHttpsErrorKind;
  switch (error.kind) {
    case Kind::NotLinked:
      return "NotLinked";
    case Kind::Disabled:
      return "Disabled";
    case Kind::Busy:
      return "Busy";
    case Kind::TooSoon:
      return "TooSoon(" + std::to_string(error.seconds_to_wait) + ")";
    case Kind::Storage:
      return "Storage";
  }
  return "Storage";
}

rt::Awaitable<void> run_admin_https_check_loop(std::shared_ptr<admin_https::AdminHttps> service,
                                               rt::Clock::duration first_delay, rt::watch::Receiver<bool> stop,
                                               std::shared_ptr<TaskClock> clock) {
  const rt::IoContextRef where = co_await rt::current_executor;
  if (stop.borrow_and_update()) co_return;
  for (const auto until = clock->now() + first_delay;;) {
    auto woke = co_await rt::select_biased(stop.changed_branch(), clock->deadline_branch(until));
    if (woke.index() == 0 && stop.borrow_and_update()) co_return;
    if (woke.index() == 1) break;
  }
  for (;;) {
    auto tick = rt::spawn_blocking(where, [service] { return service->tick(os_datetime::unix_time_now_seconds()); });
    auto joined = co_await tick.join();
    if (!joined) {
      service->write_line("KORVANE_ADMIN_HTTPS_DEGRADED stage=check join=" + joined.error().message());
    } else if (!*joined) {
      service->write_line("KORVANE_ADMIN_HTTPS_DEGRADED stage=check error=" + admin_https_error_name(joined->error()));
    }
    auto delay = rt::spawn_blocking(where, [service] {
      const std::int64_t now = os_datetime::unix_time_now_seconds();
      return admin_https_delay(service->load(), now);
    });
    auto seconds = co_await delay.join();
    const auto until = clock->now() + std::chrono::seconds(seconds ? *seconds : kAdminHttpsLongestDelay);
    for (;;) {
      // The three causes are examined from a random one each time, so none of them starves.
      auto woke = co_await rt::select_random(stop.changed_branch(), clock->deadline_branch(until),
                                             service->wake().notified(), service->link().change_signal().notified());
      if (woke.index() == 0) {
        if (stop.borrow_and_update()) co_return;
        continue;
      }
      break;
    }
  }
}

rt::Awaitable<void> run_admin_https_checks(std::shared_ptr<admin_https::AdminHttps> service,
                                           rt::watch::Receiver<bool> stop) {
  co_await run_admin_https_check_loop(std::move(service), kAdminHttpsFirstDelay, std::move(stop),
                                      steady_task_clock());
}

}  // namespace korvane::runtime_bootstrap::periodic_tasks
