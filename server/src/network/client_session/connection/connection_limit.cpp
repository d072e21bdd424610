#include "network/client_session/connection/connection_limit.hpp"

#include <algorithm>
#include <limits>

#include "rt/tasks/task.hpp"

namespace korvane::open_nap_session {
namespace {

// Waits until the semaphore can give `count` permits together, then withdraws them for good.
// A closed semaphore ends it without effect.
rt::Awaitable<void> withdraw_later(std::shared_ptr<rt::Semaphore> permits, std::uint64_t count) {
  auto taken = co_await permits->acquire(count);
  if (taken) taken->forget();
}

}  // namespace

std::expected<ConnectionLimit, ConnectionLimitError> new_connection_limit(std::uint64_t n) {
  if (n == 0 || n > rt::Semaphore::kMaxPermits) {
    return std::unexpected(ConnectionLimitError{n, rt::Semaphore::kMaxPermits});
  }
  ConnectionLimit limit{std::make_shared<rt::Semaphore>(n), std::make_shared<ConnectionLimit::Current>()};
  limit.current->limit = n;
  return limit;
}

void resize_connection_limit(const ConnectionLimit& limit, std::uint64_t n, rt::IoContextRef where) {
  if (n == 0 || n > rt::Semaphore::kMaxPermits) return;
  std::lock_guard lock{limit.current->mutex};
  const std::uint64_t c = limit.current->limit;
  if (n > c) {
    limit.permits->add_permits(n - c);
  } else if (n < c) {
    const std::uint64_t withdrawn = limit.permits->forget_permits(c - n);
    const std::uint64_t rest = std::min<std::uint64_t>(c - n - withdrawn, std::numeric_limits<std::uint32_t>::max());
    // The task owns its handle to the semaphore; dropping the join handle detaches it.
    if (rest > 0) (void)rt::spawn(where, withdraw_later(limit.permits, rest));
  }
  limit.current->limit = n;
}

std::uint64_t current_connection_limit(const ConnectionLimit& limit) {
  std::lock_guard lock{limit.current->mutex};
  return limit.current->limit;
}

}  // namespace korvane::open_nap_session
