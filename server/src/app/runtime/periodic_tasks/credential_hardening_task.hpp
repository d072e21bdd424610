#pragma once
// The background hardening of quick password hashes: the accounts a server link brought get a
// quick first hash so the link forms inside its deadline; this task rehashes them at the full
// cost, one bounded batch at a time on the blocking pool, every 10 s (the first batch at once).
// A login meanwhile verifies against the quick hash as it stands. Ends with the stop signal.

#include <chrono>
#include <memory>

#include "app/runtime/periodic_tasks/task_clock.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/watch.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {

inline constexpr std::chrono::seconds kCredentialHardeningPeriod{10};

// Each batch goes on after the last account the one before it read, and the scan starts over
// once it reached the end. A failed batch is not reported: the next one tries again. A stop
// raised while a batch hashes ends it before its write.
rt::Awaitable<void> run_credential_hardening_on(db::MainDatabase database, std::shared_ptr<TaskClock> clock,
                                                rt::watch::Receiver<bool> stop);
rt::Awaitable<void> run_credential_hardening(db::MainDatabase database, rt::watch::Receiver<bool> stop);

}  // namespace korvane::runtime_bootstrap::periodic_tasks
