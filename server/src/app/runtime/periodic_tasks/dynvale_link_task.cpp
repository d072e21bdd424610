#include "app/runtime/periodic_tasks/dynvale_link_task.hpp"

#include <string>

#include "base/os_datetime/local_time.hpp"
#include "network/dynvale_link/account/registration_poll.hpp"
#include "network/dynvale_link/update/update_pass.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {
namespace {

std::int64_t unix_now() {
  const std::int64_t now = os_datetime::unix_time_now_seconds();
  return now < 0 ? 0 : now;
}

// The error of a finished blocking job, when it had one.
template <class Joined>
void report(const dynvale_account::DynvaleLink& link, std::string_view stage, const Joined& joined) {
  if (!joined) {
    link.write_line("KORVANE_DYNVALE_LINK_DEGRADED stage=" + std::string(stage) + " join=" + joined.error().message());
  } else if (!*joined) {
    link.write_line("KORVANE_DYNVALE_LINK_DEGRADED stage=" + std::string(stage) + " error=" + joined->error().text());
  }
}

// Whether the wait ended because the stop turned true.
template <class Woke>
bool stopped(const Woke& woke, rt::watch::Receiver<bool>& stop) {
  return woke.index() == 0 && stop.borrow_and_update();
}

}  // namespace

rt::Awaitable<void> run_dynvale_update_loop(dynvale_update::LinkServices services, rt::Clock::duration first_delay,
                                            rt::watch::Receiver<bool> stop, std::shared_ptr<TaskClock> clock) {
  const rt::IoContextRef where = co_await rt::current_executor;
  if (stop.borrow_and_update()) co_return;
  for (auto until = clock->now() + first_delay;;) {
    auto woke = co_await rt::select_biased(stop.changed_branch(), clock->deadline_branch(until));
    if (stopped(woke, stop)) co_return;
    if (woke.index() == 1) break;
  }
  const auto& link = *services.link;
  for (;;) {
    auto pass = rt::spawn_blocking(where, [services] {
      return dynvale_update::run_update_pass(services, unix_now(), dynvale_update::PassKind::Periodic);
    });
    report(link, "update", co_await pass.join());
    const auto until = clock->now() + kDynvaleUpdateInterval;
    for (;;) {
      auto woke = co_await rt::select_biased(stop.changed_branch(), clock->deadline_branch(until),
                                             link.account_signal().notified());
      if (stopped(woke, stop)) co_return;
      if (woke.index() != 0) break;
    }
  }
}

rt::Awaitable<void> run_dynvale_registration_loop(std::shared_ptr<const dynvale_account::DynvaleLink> link,
                                                  rt::watch::Receiver<bool> stop, std::shared_ptr<TaskClock> clock) {
  const rt::IoContextRef where = co_await rt::current_executor;
  if (stop.borrow_and_update()) co_return;
  for (;;) {
    auto poll = rt::spawn_blocking(where, [link] { return dynvale_account::poll_registration(*link, unix_now()); });
    auto joined = co_await poll.join();
    report(*link, "registration", joined);
    std::optional<rt::Clock::duration> wait = kDynvaleRegistrationRetry;
    if (joined && *joined) {
      if ((*joined)->done) {
        wait.reset();
      } else {
        wait = std::chrono::seconds((*joined)->delay);
      }
    }
    if (!wait) {
      for (;;) {
        auto woke = co_await rt::select_biased(stop.changed_branch(), link->registration_signal().notified());
        if (stopped(woke, stop)) co_return;
        if (woke.index() != 0) break;
      }
      continue;
    }
    const auto until = clock->now() + *wait;
    for (;;) {
      auto woke = co_await rt::select_biased(stop.changed_branch(), clock->deadline_branch(until),
                                             link->registration_signal().notified());
      if (stopped(woke, stop)) co_return;
      if (woke.index() != 0) break;
    }
  }
}

rt::Awaitable<void> run_dynvale_link(dynvale_update::LinkServices services, rt::watch::Receiver<bool> stop) {
  const rt::IoContextRef where = co_await rt::current_executor;
  auto clock = steady_task_clock();
  rt::JoinHandle<void> detached = rt::spawn(where, run_dynvale_registration_loop(services.link, stop, clock));
  co_await run_dynvale_update_loop(std::move(services), kDynvaleFirstDelay, std::move(stop), std::move(clock));
}

}  // namespace korvane::runtime_bootstrap::periodic_tasks
