#include "state/channels/joins/force_enter.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "commands/live_settings/live_settings.hpp"
#include "rt/sync/notify.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"
#include "state/session_registry/session_registry.hpp"
#include "shares/runtime/share_session.hpp"
#include "commands/user_services/settle/share_settle.hpp"

namespace korvane::channel_joins {
namespace {

constexpr std::uint8_t kConsoleLevel = 5;

std::optional<session_registry::SessionSnapshot> force_enter_snapshot(const ForceEnterTask& task) {
  auto snapshot = task.context->session_registry->snapshot_session(task.session);
  if (!snapshot || !*snapshot) return std::nullopt;
  return std::move(**snapshot);
}

bool share_work_pending(const ForceEnterTask& task) {
  return task.share && task.share->spool() && task.share->spool()->pending_count() > 0;
}

rt::Awaitable<void> make_forced_entries(const ForceEnterTask& task) {
  if (!force_enter_snapshot(task) || !task.context->cells.force_enter) co_return;
  // The rules and the switch in force now, not those of the login.
  const auto settings = live_settings::read_force_enter_settings(*task.context->cells.force_enter);
  if (!settings.enabled || settings.rules.empty()) co_return;
  for (const auto& rule : settings.rules) {
    auto snapshot = force_enter_snapshot(task);
    if (!snapshot) co_return;
    const std::uint8_t level = snapshot->identity.level;
    if (level == kConsoleLevel) co_return;
    if (level > static_cast<std::uint8_t>(open_nap_settings::ForceEnterLevel::elite)) continue;
    const auto wanted = static_cast<open_nap_settings::ForceEnterLevel>(level);
    if (std::ranges::find(rule.levels, wanted) == rule.levels.end()) continue;
    auto joining = join_channel_on_behalf(*task.context, task.session, std::move(*snapshot),
                                          OnBehalfJoin{rule.channel_name, JoinOrigin::ForceEnter}, task.write_line);
    (void)co_await std::move(joining);
  }
}

rt::Awaitable<void> make_deferred_autojoins(const ForceEnterTask& task, std::vector<std::string> deferred) {
  if (deferred.empty()) co_return;
  auto snapshot = force_enter_snapshot(task);
  if (!snapshot) co_return;
  for (auto& channel : deferred) {
    auto joining = join_channel_on_behalf(*task.context, task.session, *snapshot,
                                          OnBehalfJoin{std::move(channel), JoinOrigin::Client}, task.write_line);
    (void)co_await std::move(joining);
  }
}

// What follows a settle period that ended: the degraded line, the end in the settle table, then
// the forced entries and the deferred autojoins. False when the session left the table or the
// registry first (nothing is joined then).
struct SettleEnding {
  std::vector<std::string> deferred;
  bool settled = false;
};

SettleEnding end_settle(const ForceEnterTask& task, bool settled) {
  if (settled && share_work_pending(task)) {
    write_join_line(task.write_line, "KORVANE_FORCE_ENTER_DEGRADED share-settle-timeout");
  }
  return SettleEnding{user_services::finish_share_settle(*task.context->share_settle, task.session), settled};
}

rt::Awaitable<void> enter_after_settle(ForceEnterTask task, std::vector<std::string> deferred) {
  co_await make_forced_entries(task);
  co_await make_deferred_autojoins(task, std::move(deferred));
}

// Whether a settled session has anything to join: the forced-entry rules in force, or autojoins
// that waited for the settle period.
bool entries_due(const ForceEnterTask& task, const std::vector<std::string>& deferred) {
  if (!deferred.empty()) return true;
  if (!task.context->cells.force_enter) return false;
  const auto settings = live_settings::read_force_enter_settings(*task.context->cells.force_enter);
  return settings.enabled && !settings.rules.empty();
}

// The settle periods of one settle table that one task waits out, nearest deadline first: a
// settling session is an entry here instead of a task of its own with its frames, timer and
// spawn state, and only a session with something to join gets a task when its period ends.
struct SettleWaiter {
  user_services::SettleClock::time_point deadline;
  rt::IoContextRef where;
  ForceEnterTask task;
};

bool later_first(const SettleWaiter& a, const SettleWaiter& b) { return a.deadline > b.deadline; }

struct SettleWaiters {
  std::weak_ptr<const user_services::SettleDeadlines> table;
  std::mutex mutex;
  std::vector<SettleWaiter> heap;  // a heap by deadline, nearest at the front
  bool waiting = false;            // the waiting task runs; it ends once the heap is empty
  user_services::SettleClock::time_point waking_at = user_services::SettleClock::time_point::max();
  rt::Notify sooner;               // an entry due before waking_at came
};

void push_waiter_locked(SettleWaiters& waiters, SettleWaiter waiter) {
  waiters.heap.push_back(std::move(waiter));
  std::push_heap(waiters.heap.begin(), waiters.heap.end(), later_first);
}

// The waiters of a settle table, made on its first use; the map holds them weakly, the waiting
// task strongly, so nothing here outlives the server's tasks.
std::shared_ptr<SettleWaiters> settle_waiters_of(const std::shared_ptr<user_services::SettleDeadlines>& table) {
  static std::mutex mutex;
  static std::map<const void*, std::weak_ptr<SettleWaiters>> known;
  std::lock_guard lock{mutex};
  std::erase_if(known, [](const auto& entry) { return entry.second.expired(); });
  if (auto found = known.find(table.get()); found != known.end()) {
    if (auto waiters = found->second.lock(); waiters && !waiters->table.expired()) return waiters;
  }
  auto waiters = std::make_shared<SettleWaiters>();
  waiters->table = table;
  known[table.get()] = waiters;
  return waiters;
}

// A waiter whose deadline came: the period ends unless share activity moved the deadline on.
void settle_due_waiter(SettleWaiters& waiters, SettleWaiter waiter) {
  const ForceEnterTask& task = waiter.task;
  const auto deadline = user_services::share_settle_deadline(*task.context->share_settle, task.session);
  bool settled = false;
  if (deadline && force_enter_snapshot(task)) {
    if (task.context->share_settle->clock() < *deadline) {
      waiter.deadline = *deadline;
      std::lock_guard lock{waiters.mutex};
      push_waiter_locked(waiters, std::move(waiter));
      return;
    }
    settled = true;
  }
  SettleEnding ending = end_settle(task, settled);
  if (!ending.settled || !entries_due(task, ending.deferred)) return;
  (void)rt::spawn(waiter.where, enter_after_settle(std::move(waiter.task), std::move(ending.deferred)));
}

rt::Awaitable<void> wait_out_settle_periods(std::shared_ptr<SettleWaiters> waiters) {
  for (;;) {
    std::optional<SettleWaiter> due;
    user_services::SettleClock::time_point wake_at;
    {
      std::lock_guard lock{waiters->mutex};
      if (waiters->heap.empty()) {
        waiters->waiting = false;
        waiters->waking_at = user_services::SettleClock::time_point::max();
        co_return;
      }
      SettleWaiter& front = waiters->heap.front();
      wake_at = front.deadline;
      if (front.task.context->share_settle->clock() >= wake_at) {
        std::pop_heap(waiters->heap.begin(), waiters->heap.end(), later_first);
        due.emplace(std::move(waiters->heap.back()));
        waiters->heap.pop_back();
      } else {
        waiters->waking_at = wake_at;
      }
    }
    if (due) {
      settle_due_waiter(*waiters, std::move(*due));
      continue;
    }
    (void)co_await rt::select_biased(waiters->sooner.notified(), rt::sleep_until_branch(wake_at));
  }
}

}  // namespace

// The settle wait runs in the task's own frame, with the sleep as the only frame beneath it.
rt::Awaitable<void> force_enter_task(ForceEnterTask task) {
  if (!task.context->share_settle || !task.context->session_registry) co_return;
  // Until the settle deadline has passed with no newer one set; not settled when the session
  // left the settle table or the registry meanwhile (nothing is joined then).
  bool settled = false;
  for (;;) {
    const auto deadline = user_services::share_settle_deadline(*task.context->share_settle, task.session);
    if (!deadline) break;
    if (task.context->share_settle->clock() < *deadline) {
      if (task.sleep_until) {
        co_await task.sleep_until(*deadline);
      } else {
        co_await rt::sleep_until(*deadline);
      }
      if (!force_enter_snapshot(task)) break;
      continue;
    }
    settled = true;
    break;
  }
  SettleEnding ending = end_settle(task, settled);
  if (!ending.settled) co_return;
  co_await enter_after_settle(std::move(task), std::move(ending.deferred));
}

void spawn_force_enter_task(rt::IoContextRef where, ForceEnterTask task) {
  if (!task.context->share_settle) return;
  const auto deadline = task.context->session_registry
                            ? user_services::share_settle_deadline(*task.context->share_settle, task.session)
                            : std::nullopt;
  // A task of its own where the period is already over, or where the task was given its own
  // sleep or line writer.
  if (!deadline || task.sleep_until || task.write_line || task.context->share_settle->clock() >= *deadline) {
    (void)rt::spawn(where, force_enter_task(std::move(task)));
    return;
  }
  auto waiters = settle_waiters_of(task.context->share_settle->deadlines);
  bool start = false;
  bool sooner = false;
  {
    std::lock_guard lock{waiters->mutex};
    sooner = waiters->waiting && *deadline < waiters->waking_at;
    start = !std::exchange(waiters->waiting, true);
    push_waiter_locked(*waiters, SettleWaiter{*deadline, where, std::move(task)});
  }
  if (start) {
    (void)rt::spawn(where, wait_out_settle_periods(std::move(waiters)));
  } else if (sooner) {
    waiters->sooner.notify_one();
  }
}

}  // namespace korvane::channel_joins
