#include "app/process/serve_services/activity_minute.hpp"

#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/os_datetime/local_time.hpp"

namespace korvane::lib {
namespace {

namespace asio = boost::asio;

void add_saturating(std::atomic<std::uint64_t>& total, std::uint64_t value) {
  std::uint64_t seen = total.load();
  std::uint64_t next = 0;
  do {
    if (__builtin_add_overflow(seen, value, &next)) next = std::numeric_limits<std::uint64_t>::max();
  } while (!total.compare_exchange_weak(seen, next));
}

void append_minute(std::deque<observability::MinuteCount>& history, observability::MinuteCount minute) {
  history.push_back(minute);
  while (history.size() > observability::kMinuteHistoryLength) history.pop_front();
}

}  // namespace

std::int64_t previous_minute_start(std::int64_t unix_seconds) {
  std::int64_t minute = unix_seconds / 60;
  if (unix_seconds % 60 < 0) --minute;
  return minute * 60 - 60;
}

void roll_activity_minute(observability::ActivityCounter& counter, std::int64_t now_unix_seconds) {
  const std::uint64_t count = counter.current.exchange(0);
  counter.last_minute.store(count);
  add_saturating(counter.total, count);
  const observability::MinuteCount minute{previous_minute_start(now_unix_seconds), count};
  auto appended = counter.history.with([minute](auto& history) { append_minute(history, minute); });
  if (!appended) {
    // A reader failed while holding the lock; the history is still a valid deque, so the
    // roll-over goes on with it.
    counter.history.clear_poison();
    (void)counter.history.with([minute](auto& history) { append_minute(history, minute); });
  }
}

void roll_activity_minute(observability::ActivityCounter& counter) {
  roll_activity_minute(counter, os_datetime::unix_time_now_seconds());
}

rt::Awaitable<void> run_activity_minute_ticker(std::shared_ptr<observability::ActivityCounters> counters,
                                               std::chrono::steady_clock::duration period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    // Counted from the tick just handled, so a late tick pushes the next one back.
    timer.expires_after(period);
    auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    for (observability::ActivityCounter& counter : counters->counters) roll_activity_minute(counter);
  }
}

}  // namespace korvane::lib
