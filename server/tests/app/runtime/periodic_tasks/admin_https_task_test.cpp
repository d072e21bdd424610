// The admin HTTPS check task's delay between ticks, from the stored schedule, and the names its
// degraded line gives the service's errors.

#include "app/runtime/periodic_tasks/admin_https_task.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace korvane::runtime_bootstrap::periodic_tasks {
namespace {

using admin_https::AdminHttpsError;
using admin_https::AdminHttpsErrorKind;
using admin_https::Stored;

constexpr std::int64_t kNow = 1'800'000'000;

Stored checked(std::int64_t last_check_at, bool enabled = true) {
  Stored stored;
  stored.enabled = enabled;
  stored.last_check_at = last_check_at;
  return stored;
}

TEST(AdminHttpsTask, TheDelayIsClampedBetweenHalfAMinuteAndAnHour) {
  Stored pending = checked(kNow - 10);
  admin_https::host_entry(pending, "a.example").remote =
      admin_https::StoredRemoteState{admin_https::RemoteStatus::pending, std::nullopt, kNow};
  struct Case {
    std::string what;
    std::expected<Stored, AdminHttpsError> stored;
    std::int64_t delay;
  };
  const std::vector<Case> cases = {
      {"unreadable", std::unexpected(AdminHttpsError{AdminHttpsErrorKind::Storage}), 3'600},
      {"off", checked(kNow, false), 3'600},
      {"never checked", checked(0), 30},
      {"due a second ago", checked(kNow - 86'401), 30},
      {"due now", checked(kNow - 86'400), 30},
      {"a pending host, checked 10 s ago", pending, 50},
      {"a pending host, checked 40 s ago", [&] {
         Stored s = pending;
         s.last_check_at = kNow - 40;
         return s;
       }(),
       30},
      {"checked a minute ago: a day away", checked(kNow - 60), 3'600},
      {"last check far in the future", checked(std::numeric_limits<std::int64_t>::max() - 5), 3'600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(admin_https_delay(c.stored, kNow), c.delay);
  }
}

TEST(AdminHttpsTask, NamesTheServiceErrors) {
  const std::vector<std::pair<AdminHttpsError, std::string>> cases = {
      {{AdminHttpsErrorKind::NotLinked}, "NotLinked"}, {{AdminHttpsErrorKind::Disabled}, "Disabled"},
      {{AdminHttpsErrorKind::Busy}, "Busy"},           {{AdminHttpsErrorKind::TooSoon, 42}, "TooSoon(42)"},
      {{AdminHttpsErrorKind::Storage}, "Storage"},
  };
  for (const auto& [error, name] : cases) EXPECT_EQ(admin_https_error_name(error), name);
}

}  // namespace
}  // namespace korvane::runtime_bootstrap::periodic_tasks
