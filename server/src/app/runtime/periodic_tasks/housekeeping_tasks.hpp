#pragma once
// The small periodic tasks: the expiry of pending password reissues (every 900 s), the
// refresh of the addresses of host-name access rules (hourly, the schedule moved by a late
// pass) and the update check (30 s after the start, then an hour after every pass).

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/access_rules/access_rule_match.hpp"
#include "settings/access_rules/resolved_rule_addresses.hpp"
#include "storage/db/main_database.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "rt/awaitable.hpp"
#include "app/runtime/periodic_tasks/task_clock.hpp"
#include "network/update_check/available_update.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {

inline constexpr std::chrono::seconds kPasswordReissueExpiryPeriod{900};
inline constexpr std::chrono::seconds kAccessRuleRefreshPeriod{3600};
inline constexpr std::chrono::seconds kUpdateCheckFirstDelay{30};
inline constexpr std::chrono::seconds kUpdateCheckPause{3600};

// --- Password reissue expiry ---

// Blocking: deletes every pending reissue that expires at or before `now` (Unix seconds), in one
// BEGIN IMMEDIATE transaction; the number deleted.
[[nodiscard]] std::expected<std::int64_t, db::StoreError> delete_expired_password_reissues(
    const db::MainDatabase& database, std::int64_t now);

// Every 900 s, the first pass at once, late passes caught up. Outcomes are not reported.
rt::Awaitable<void> run_password_reissue_expiry_on(db::MainDatabase database, std::shared_ptr<TaskClock> clock,
                                                   std::function<std::int64_t()> unix_now);
rt::Awaitable<void> run_password_reissue_expiry(db::MainDatabase database);

// --- Access-rule host name refresh ---

// Blocking: the addresses the system resolver gives for (host, port 0), in its order; none when
// the lookup failed. An address literal gives itself.
using RuleHostLookup = std::function<std::optional<std::vector<access_rules::PeerAddress>>(const std::string& host)>;
std::optional<std::vector<access_rules::PeerAddress>> resolve_rule_host(const std::string& host);

struct AccessRuleRefresh {
  db::MainDatabase database;
  std::shared_ptr<access_rules::ResolvedRuleAddresses> cache;
  RuleHostLookup lookup = resolve_rule_host;
  std::ostream* diagnostics = nullptr;  // standard error when null
};

// One pass: every host-name rule (enabled or not) resolved one after another; a name that gives
// nothing keeps its previous list; the lists of rules gone or no longer host names are dropped.
rt::Awaitable<void> refresh_access_rule_addresses(const AccessRuleRefresh& refresh);
rt::Awaitable<void> run_access_rule_dns_refresh_on(AccessRuleRefresh refresh, std::shared_ptr<TaskClock> clock);
rt::Awaitable<void> run_access_rule_dns_refresh(std::shared_ptr<access_control::AccessRuleDatabase> rules);

// --- Update check ---

struct UpdateCheckSchedule {
  // The stored settings; none when they cannot be read (the slot then keeps its value).
  std::function<rt::Awaitable<std::optional<open_nap_settings::OpenNapSettings>>()> read_settings;
  // Blocking: the newer release the service at the endpoint reports, if any.
  std::function<std::optional<update_check::AvailableRelease>(const std::string& endpoint)> check;
  std::shared_ptr<update_check::AvailableUpdateSlot> slot;
  std::ostream* diagnostics = nullptr;  // standard error when null
};

// One pass: a disabled check or an empty endpoint clears the slot; otherwise the check runs on
// the blocking pool and its answer replaces the slot's (a failed job leaves it).
rt::Awaitable<void> check_for_update_once(const UpdateCheckSchedule& schedule);
rt::Awaitable<void> run_update_check_on(UpdateCheckSchedule schedule, std::shared_ptr<TaskClock> clock);
rt::Awaitable<void> run_update_check(db::MainDatabase database, std::shared_ptr<update_check::AvailableUpdateSlot> slot);

}  // namespace korvane::runtime_bootstrap::periodic_tasks
