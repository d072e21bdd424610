// When the next certificate check is due: off, never checked, the interval by the last result,
// the minute rule for a pending or failed host (linked or not), and saturation.

#include "admin/listener/https/check_schedule.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace korvane::admin_https {
namespace {

constexpr std::int64_t kLast = 1'800'000'000;
using R = AdminHttpsResult;

Stored document(std::optional<R> result, std::vector<std::optional<RemoteStatus>> remotes = {}) {
  Stored stored;
  stored.enabled = true;
  stored.last_check_at = kLast;
  if (result) stored.last_result = StoredResult{*result, kLast};
  int i = 0;
  for (const auto& remote : remotes) {
    StoredHost host;
    host.host = "h" + std::to_string(i++) + ".example";
    if (remote) host.remote = StoredRemoteState{*remote, std::nullopt, kLast};
    stored.hosts.push_back(host);
  }
  return stored;
}

TEST(CheckSchedule, IntervalFollowsTheLastResultAndTheRemoteStates) {
  struct Case {
    std::string what;
    Stored stored;
    std::optional<std::int64_t> next;
  };
  Stored off = document(R::current);
  off.enabled = false;
  Stored never = document(R::dynvale_unreachable);
  never.last_check_at = 0;
  Stored late = document(R::current);
  late.last_check_at = std::numeric_limits<std::int64_t>::max() - 10;
  const std::vector<Case> cases = {
      {"off", off, std::nullopt},
      {"never checked", never, 0},
      {"unreachable", document(R::dynvale_unreachable, {RemoteStatus::pending}), kLast + 3'600},
      {"rate limited", document(R::dynvale_rate_limited), kLast + 3'600},
      {"suspended, even with a pending host", document(R::suspended, {RemoteStatus::pending}), kLast + 86'400},
      {"invalid certificate", document(R::invalid_certificate), kLast + 86'400},
      {"storage failed", document(R::storage_failed), kLast + 86'400},
      {"bad credentials", document(R::dynvale_bad_credentials), kLast + 86'400},
      {"rejected", document(R::dynvale_rejected), kLast + 86'400},
      {"unavailable", document(R::dynvale_unavailable), kLast + 86'400},
      {"current, a pending host", document(R::current, {RemoteStatus::issued, RemoteStatus::pending}), kLast + 60},
      {"current, a failed host", document(R::current, {RemoteStatus::failed}), kLast + 60},
      {"current, issued hosts", document(R::current, {RemoteStatus::issued, std::nullopt}), kLast + 86'400},
      {"not linked, a failed host", document(R::not_linked, {RemoteStatus::failed}), kLast + 60},
      {"not linked", document(R::not_linked), kLast + 86'400},
      {"apply limited, pending", document(R::apply_limited, {RemoteStatus::pending}), kLast + 60},
      {"no last result, pending", document(std::nullopt, {RemoteStatus::pending}), kLast + 60},
      {"no last result", document(std::nullopt), kLast + 86'400},
      {"saturates", late, std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(next_admin_https_check(c.stored), c.next);
  }
}

}  // namespace
}  // namespace korvane::admin_https
