#include "admin/listener/https/check_schedule.hpp"

#include <algorithm>
#include <limits>

namespace korvane::admin_https {

std::int64_t admin_https_check_interval(const Stored& stored) {
  if (stored.last_result) {
    switch (stored.last_result->code) {
      case AdminHttpsResult::dynvale_rate_limited:
      case AdminHttpsResult::dynvale_unreachable:
        return kRetryCheckInterval;
      case AdminHttpsResult::suspended:
      case AdminHttpsResult::invalid_certificate:
      case AdminHttpsResult::storage_failed:
      case AdminHttpsResult::dynvale_bad_credentials:
      case AdminHttpsResult::dynvale_rejected:
      case AdminHttpsResult::dynvale_unavailable:
        return kDailyCheckInterval;
      default:
        break;
    }
  }
  const bool waiting = std::any_of(stored.hosts.begin(), stored.hosts.end(), [](const StoredHost& host) {
    return host.remote && (host.remote->status == RemoteStatus::pending || host.remote->status == RemoteStatus::failed);
  });
  return waiting ? kBusyCheckInterval : kDailyCheckInterval;
}

std::optional<std::int64_t> next_admin_https_check(const Stored& stored) {
  if (!stored.enabled) return std::nullopt;
  if (stored.last_check_at == 0) return 0;
  const std::int64_t interval = admin_https_check_interval(stored);
  if (stored.last_check_at > std::numeric_limits<std::int64_t>::max() - interval) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return stored.last_check_at + interval;
}

}  // namespace korvane::admin_https
