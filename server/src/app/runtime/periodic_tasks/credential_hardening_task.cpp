#include "app/runtime/periodic_tasks/credential_hardening_task.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "rt/runtime/blocking.hpp"
#include "rt/tasks/select.hpp"
#include "storage/accounts/credentials/credential_hardening.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {
namespace {

// One batch: hashed first, outside any transaction, then written in one short write. Where the
// next batch goes on: none starts the scan over, and a batch that failed or was stopped is
// taken again from the same place.
std::optional<accounts::AccountId> harden_one_batch(const db::MainDatabase& database,
                                                    const std::optional<accounts::AccountId>& after,
                                                    const rt::watch::Receiver<bool>& stop) {
  auto batch = accounts::hash_link_credentials_at_full_cost(database, after, accounts::kCredentialHardeningBatch,
                                                            [&stop] { return stop.borrow(); });
  if (!batch) return after;
  if (stop.borrow()) return after;
  if (!accounts::store_hardened_hashes(database, batch->hashes)) return after;
  return batch->resume_after;
}

}  // namespace

rt::Awaitable<void> run_credential_hardening_on(db::MainDatabase database, std::shared_ptr<TaskClock> clock,
                                                rt::watch::Receiver<bool> stop) {
  std::optional<accounts::AccountId> after;
  TickSchedule schedule(kCredentialHardeningPeriod, rt::MissedTick::Delay, clock->now());
  for (;;) {
    if (stop.borrow_and_update()) co_return;
    auto job = [database, after, stop] { return harden_one_batch(database, after, stop); };
    try {
      after = co_await rt::run_blocking(std::move(job));
    } catch (const std::exception&) {
      // The next batch tries again from the same place.
    }
    schedule.take(clock->now());
    for (;;) {
      auto woke = co_await rt::select_biased(stop.changed_branch(), clock->deadline_branch(schedule.due()));
      if (woke.index() == 1) break;
      if (stop.borrow_and_update()) co_return;
    }
  }
}

rt::Awaitable<void> run_credential_hardening(db::MainDatabase database, rt::watch::Receiver<bool> stop) {
  co_await run_credential_hardening_on(std::move(database), steady_task_clock(), std::move(stop));
}

}  // namespace korvane::runtime_bootstrap::periodic_tasks
