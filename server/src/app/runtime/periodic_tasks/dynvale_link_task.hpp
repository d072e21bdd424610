#pragma once
// The Dynvale link task: two loops on the runtime, each running its blocking work on the
// blocking pool. The update loop waits the first delay (30 seconds at start), then runs the
// periodic update pass every 300 seconds or as soon as the account signal is given; the
// registration loop polls a pending device registration, waiting the delay each poll gives (300
// seconds after a failure) or, with nothing pending, only for the registration signal. Failures
// are written as "KORVANE_DYNVALE_LINK_DEGRADED stage=..." lines and the loops go on; both end
// when `stop` turns true.

#include <chrono>
#include <memory>

#include "app/runtime/periodic_tasks/task_clock.hpp"
#include "network/dynvale_link/update/link_services.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {

inline constexpr auto kDynvaleFirstDelay = std::chrono::seconds(30);
inline constexpr auto kDynvaleUpdateInterval = std::chrono::seconds(300);
inline constexpr auto kDynvaleRegistrationRetry = std::chrono::seconds(300);

rt::Awaitable<void> run_dynvale_update_loop(dynvale_update::LinkServices services, rt::Clock::duration first_delay,
                                            rt::watch::Receiver<bool> stop, std::shared_ptr<TaskClock> clock);

rt::Awaitable<void> run_dynvale_registration_loop(std::shared_ptr<const dynvale_account::DynvaleLink> link,
                                                  rt::watch::Receiver<bool> stop, std::shared_ptr<TaskClock> clock);

// Both loops on the steady clock, detached, the update loop after the 30-second first delay.
rt::Awaitable<void> run_dynvale_link(dynvale_update::LinkServices services, rt::watch::Receiver<bool> stop);

}  // namespace korvane::runtime_bootstrap::periodic_tasks
