#pragma once
// The admin HTTPS check task: after a first delay (30 seconds at start) it runs the certificate
// service's tick on the blocking pool, again and again, each time after the delay the stored
// schedule gives (30 seconds to an hour) or as soon as the service or the Dynvale link signals a
// change. A failed tick is written as "KORVANE_ADMIN_HTTPS_DEGRADED stage=check ..." and the task
// goes on; it ends when `stop` turns true.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "admin/listener/https/service/admin_https_service.hpp"
#include "app/runtime/periodic_tasks/task_clock.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {

inline constexpr auto kAdminHttpsFirstDelay = std::chrono::seconds(30);
inline constexpr std::int64_t kAdminHttpsShortestDelay = 30;
inline constexpr std::int64_t kAdminHttpsLongestDelay = 3'600;

// Seconds until the next tick: an hour for an unreadable document or no check scheduled, else
// the time to the next check clamped to 30 seconds to an hour.
std::int64_t admin_https_delay(const std::expected<admin_https::Stored, admin_https::AdminHttpsError>& stored,
                               std::int64_t now);

// "NotLinked", "Disabled", "Busy", "TooSoon(<seconds>)" or "Storage".
std::string admin_https_error_name(const admin_https::AdminHttpsError& error);

rt::Awaitable<void> run_admin_https_check_loop(std::shared_ptr<admin_https::AdminHttps> service,
                                               rt::Clock::duration first_delay, rt::watch::Receiver<bool> stop,
                                               std::shared_ptr<TaskClock> clock);

// The loop on the steady clock after the 30-second first delay.
rt::Awaitable<void> run_admin_https_checks(std::shared_ptr<admin_https::AdminHttps> service,
                                           rt::watch::Receiver<bool> stop);

}  // namespace korvane::runtime_bootstrap::periodic_tasks
