#pragma once
// The once-a-minute housekeeping: the ban expiry, then this server's statistics pushed to the
// server links. The push of a cycle starts only after the expiry of that cycle; a cycle that
// cannot read a value, or finds no server links, skips the push of that cycle only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "rt/awaitable.hpp"

namespace korvane::operator_notices {

struct ShareTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// The five values of message 214, in their order.
struct LinkStatistics {
  std::uint64_t users = 0;  // distinct online user names
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t session_limit = 0;  // capped at 2147483647 when read
  bool hub_mode = false;
};

// "users files bytes limit hub", single blanks between.
std::string format_link_statistics_text(const LinkStatistics& statistics);

// The server links' side of the push; an empty answer is success, else the link layer's error.
class LinkStatisticsSender {
 public:
  virtual ~LinkStatisticsSender() = default;
  virtual rt::Awaitable<std::optional<std::string>> send_link_statistics(std::string text) = 0;
};

// Installed while server links run; the sender may already be gone.
class LinkStatisticsSlot {
 public:
  void install(std::weak_ptr<LinkStatisticsSender> sender);
  std::shared_ptr<LinkStatisticsSender> take() const;

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<LinkStatisticsSender> sender_;
};

struct HousekeepingContext {
  NoticeDeliveryContext notices;
  std::shared_ptr<const login_auth::LoginAuthService> accounts;
  std::function<std::uint64_t()> session_limit;  // the capacity of the session-limit counter in force
  // The share totals (files and bytes less duplicates); empty without a share database, whose
  // totals count as 0. None from the call: the totals could not be read.
  std::function<rt::Awaitable<std::optional<ShareTotals>>()> share_totals;
  std::shared_ptr<std::atomic<std::uint64_t>> peak_shared_bytes;  // none: no server statistics
  std::function<bool()> hub_mode;
  std::shared_ptr<LinkStatisticsSlot> links;  // none: no server links
};

// One cycle at `now` (Unix seconds).
rt::Awaitable<void> run_housekeeping_cycle(HousekeepingContext context, std::int64_t now);

// Cycles every 60 seconds, the first at once, never overlapping; ticks missed by a long cycle
// come at once afterwards. Runs until the task is cancelled.
rt::Awaitable<void> run_housekeeping(HousekeepingContext context);

}  // namespace korvane::operator_notices
