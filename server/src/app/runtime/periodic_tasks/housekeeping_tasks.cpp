#include "app/runtime/periodic_tasks/housekeeping_tasks.hpp"

#include <algorithm>
#include <iostream>
#include <set>
#include <string_view>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "network/host_resolution/host_resolution.hpp"
#include "settings/access_rules/access_rule_store.hpp"
#include "settings/access_rules/access_rule_value.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/task.hpp"
#include "network/update_check/update_check_fetch.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {
namespace {

constexpr std::string_view kDeleteExpiredReissues = "DELETE FROM password_reissue_pending WHERE expires_at <= ?1";

std::ostream& housekeeping_out(std::ostream* diagnostics) { return diagnostics ? *diagnostics : std::cerr; }

std::int64_t housekeeping_unix_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max<std::int64_t>(seconds, 0);
}

}  // namespace

// --- Password reissue expiry ---

std::expected<std::int64_t, db::StoreError> delete_expired_password_reissues(const db::MainDatabase& database,
                                                                            std::int64_t now) {
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto transaction = db::StoreTransaction::begin(*connection, db::kBeginImmediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto deleted = db::execute_statement(*connection, kDeleteExpiredReissues, {db::SqlValue(now)});
  if (!deleted) return std::unexpected(db::StoreError(std::move(deleted.error())));
  if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
  return *deleted;
}

rt::Awaitable<void> run_password_reissue_expiry_on(db::MainDatabase database, std::shared_ptr<TaskClock> clock,
                                                   std::function<std::int64_t()> unix_now) {
  auto pass = [database, unix_now]() -> rt::Awaitable<void> {
    auto job = [database, now = unix_now()] { return delete_expired_password_reissues(database, now); };
    try {
      (void)co_await rt::run_blocking(std::move(job));
    } catch (const std::exception&) {
      // A failed job is not reported either: the next pass tries again.
    }
  };
  co_await run_periodic(std::move(clock), kPasswordReissueExpiryPeriod, rt::MissedTick::Burst, std::move(pass));
}

rt::Awaitable<void> run_password_reissue_expiry(db::MainDatabase database) {
  co_await run_password_reissue_expiry_on(std::move(database), steady_task_clock(), housekeeping_unix_now);
}

// --- Access-rule host name refresh ---

std::optional<std::vector<access_rules::PeerAddress>> resolve_rule_host(const std::string& host) {
  return host_resolution::resolve_host_addresses(host);
}

rt::Awaitable<void> refresh_access_rule_addresses(const AccessRuleRefresh& refresh) {
  auto load = [database = refresh.database] { return access_rules::load_access_control_rules(database); };
  std::optional<std::vector<access_rules::AccessControlRule>> rules;
  try {
    auto loaded = co_await rt::run_blocking(std::move(load));
    if (loaded) rules = std::move(*loaded);
  } catch (const std::exception&) {
  }
  if (!rules) {
    housekeeping_out(refresh.diagnostics) << "KORVANE_ACCESS_DNS_DEGRADED rules-unavailable\n" << std::flush;
    co_return;
  }
  std::set<std::int64_t> seen;
  for (const auto& rule : *rules) {
    if (rule.kind != static_cast<std::uint8_t>(access_rules::AccessRuleKind::hostname)) continue;
    seen.insert(rule.id);
    std::optional<std::vector<access_rules::PeerAddress>> addresses;
    auto lookup = [lookup = refresh.lookup, host = rule.value] { return lookup(host); };
    try {
      addresses = co_await rt::run_blocking(std::move(lookup));
    } catch (const std::exception&) {
    }
    if (addresses && !addresses->empty()) {
      refresh.cache->store_resolved_rule_addresses(rule.id, std::move(*addresses));
    } else {
      housekeeping_out(refresh.diagnostics) << "KORVANE_ACCESS_DNS_UNRESOLVED rule=" << rule.id << " keeping-previous\n"
                                            << std::flush;
    }
  }
  refresh.cache->retain_resolved_rules(seen);
}

rt::Awaitable<void> run_access_rule_dns_refresh_on(AccessRuleRefresh refresh, std::shared_ptr<TaskClock> clock) {
  auto shared = std::make_shared<const AccessRuleRefresh>(std::move(refresh));
  auto pass = [shared]() { return refresh_access_rule_addresses(*shared); };
  co_await run_periodic(std::move(clock), kAccessRuleRefreshPeriod, rt::MissedTick::Delay, std::move(pass));
}

rt::Awaitable<void> run_access_rule_dns_refresh(std::shared_ptr<access_control::AccessRuleDatabase> rules) {
  if (!rules || !rules->resolved) co_return;
  AccessRuleRefresh refresh{rules->database, rules->resolved};
  co_await run_access_rule_dns_refresh_on(std::move(refresh), steady_task_clock());
}

// --- Update check ---

rt::Awaitable<void> check_for_update_once(const UpdateCheckSchedule& schedule) {
  auto settings = co_await schedule.read_settings();
  if (!settings) co_return;
  if (!settings->update_check_enabled || settings->update_check_endpoint.empty()) {
    update_check::publish_available_update(*schedule.slot, std::nullopt);
    co_return;
  }
  auto executor = co_await boost::asio::this_coro::executor;
  auto job = [check = schedule.check, endpoint = settings->update_check_endpoint] { return check(endpoint); };
  auto checking = rt::spawn_blocking(executor, std::move(job));
  auto outcome = co_await checking.join();
  if (!outcome) {
    housekeeping_out(schedule.diagnostics) << "KORVANE_UPDATE_CHECK_DEGRADED join error=" << outcome.error().message()
                                           << '\n'
                                           << std::flush;
    co_return;
  }
  update_check::publish_available_update(*schedule.slot, std::move(*outcome));
}

rt::Awaitable<void> run_update_check_on(UpdateCheckSchedule schedule, std::shared_ptr<TaskClock> clock) {
  co_await clock->sleep(kUpdateCheckFirstDelay);
  for (;;) {
    co_await check_for_update_once(schedule);
    co_await clock->sleep(kUpdateCheckPause);
  }
}

rt::Awaitable<void> run_update_check(db::MainDatabase database, std::shared_ptr<update_check::AvailableUpdateSlot> slot) {
  UpdateCheckSchedule schedule;
  schedule.read_settings = [database]() -> rt::Awaitable<std::optional<open_nap_settings::OpenNapSettings>> {
    auto job = [database] { return open_nap_settings::load_open_nap_settings(database); };
    try {
      auto loaded = co_await rt::run_blocking(std::move(job));
      if (loaded) co_return std::move(loaded->settings);
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
  };
  schedule.check = [](const std::string& endpoint) { return update_check::check_for_update(endpoint); };
  schedule.slot = std::move(slot);
  co_await run_update_check_on(std::move(schedule), steady_task_clock());
}

}  // namespace korvane::runtime_bootstrap::periodic_tasks
