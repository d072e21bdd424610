#pragma once
// When the next admin HTTPS certificate check is due: every minute while a host's application is
// pending or failed at the service, every hour after rate limiting or an unreachable service, once
// a day otherwise, and at once when no check has run yet. Pure.

#include <cstdint>
#include <optional>

#include "admin/listener/https/admin_https_document.hpp"

namespace korvane::admin_https {

inline constexpr std::int64_t kBusyCheckInterval = 60;
inline constexpr std::int64_t kRetryCheckInterval = 3'600;
inline constexpr std::int64_t kDailyCheckInterval = 86'400;

// Seconds between the last check and the next, by the last result and the hosts' remote states
// (every host entry counts, linked or not).
std::int64_t admin_https_check_interval(const Stored& stored);

// Unix seconds of the next check: none while switched off, 0 before the first check, else the
// last check plus the interval (saturating).
std::optional<std::int64_t> next_admin_https_check(const Stored& stored);

}  // namespace korvane::admin_https
