#include "commands/operator_notices/housekeeping.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "commands/operator_notices/bans/ban_expiry.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::operator_notices {
namespace {

constexpr std::uint64_t kLargestSessionLimit = 2147483647;
constexpr std::chrono::seconds kHousekeepingPeriod{60};

std::int64_t unix_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max<std::int64_t>(seconds, 0);
}

void raise_peak(std::atomic<std::uint64_t>& peak, std::uint64_t value) {
  std::uint64_t seen = peak.load(std::memory_order_relaxed);
  while (seen < value && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

std::string format_link_statistics_text(const LinkStatistics& statistics) {
  return fmt::format("{} {} {} {} {}", statistics.users, statistics.files, statistics.bytes,
                     statistics.session_limit, statistics.hub_mode ? 1 : 0);
}

void LinkStatisticsSlot::install(std::weak_ptr<LinkStatisticsSender> sender) {
  const std::lock_guard lock(mutex_);
  sender_ = std::move(sender);
}

std::shared_ptr<LinkStatisticsSender> LinkStatisticsSlot::take() const {
  const std::lock_guard lock(mutex_);
  return sender_.lock();
}

rt::Awaitable<void> run_housekeeping_cycle(HousekeepingContext context, std::int64_t now) {
  co_await run_ban_expiry(context.notices, context.accounts, now);

  LinkStatistics statistics;
  statistics.session_limit =
      std::min(context.session_limit ? context.session_limit() : std::uint64_t{0}, kLargestSessionLimit);
  auto users = context.notices.registry->count_distinct_online_users();
  if (!users) co_return;
  statistics.users = *users;
  if (context.share_totals) {
    auto totals = co_await context.share_totals();
    if (!totals) co_return;
    statistics.files = totals->files;
    statistics.bytes = totals->bytes;
  }
  if (context.peak_shared_bytes) raise_peak(*context.peak_shared_bytes, statistics.bytes);

  auto sender = context.links ? context.links->take() : nullptr;
  if (!sender) co_return;
  statistics.hub_mode = context.hub_mode && context.hub_mode();
  // Named first: g++ 12 mishandles a temporary or a condition around a co_await.
  std::string text = format_link_statistics_text(statistics);
  auto sending = sender->send_link_statistics(std::move(text));
  const std::optional<std::string> failure = co_await std::move(sending);
  if (failure) write_diagnostic(context.notices.diagnostics, "KORVANE_LINK_STATS_DEGRADED error=" + *failure);
}

rt::Awaitable<void> run_housekeeping(HousekeepingContext context) {
  rt::Interval interval(kHousekeepingPeriod, rt::MissedTick::Burst);
  for (;;) {
    (void)co_await interval.tick();
    co_await run_housekeeping_cycle(context, unix_now());
  }
}

}  // namespace korvane::operator_notices
