#include "base/os_signal/shutdown_request.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace korvane::os_signal {

namespace asio = boost::asio;

namespace detail {

// One lock guards every change; wake-ups are called with it released. The flag and the setter
// count are also read without the lock, by the checks a connection makes on every request.
struct ShutdownState {
  std::mutex mutex;
  std::atomic<bool> requested = false;
  std::atomic<std::size_t> setters = 0;
  std::size_t waiters = 0;
  std::uint64_t next_wake_id = 0;
  std::map<std::uint64_t, std::function<void()>> wakes;

  bool done_locked() const { return requested || setters == 0; }

  // Calls every registered wake-up once; they are removed by their own waits.
  void wake_all(std::unique_lock<std::mutex>& lock) {
    std::vector<std::function<void()>> pending;
    for (auto& [id, wake] : wakes) pending.push_back(wake);
    lock.unlock();
    for (auto& wake : pending) wake();
  }
};

}  // namespace detail

ShutdownSetter::ShutdownSetter(std::shared_ptr<detail::ShutdownState> state) : state_(std::move(state)) {
  std::lock_guard lock{state_->mutex};
  ++state_->setters;
}

ShutdownSetter::ShutdownSetter(const ShutdownSetter& other) : ShutdownSetter(other.state_) {}

ShutdownSetter::ShutdownSetter(ShutdownSetter&& other) noexcept : state_(std::move(other.state_)) {}

ShutdownSetter::~ShutdownSetter() {
  if (!state_) return;
  std::unique_lock lock{state_->mutex};
  if (--state_->setters == 0) state_->wake_all(lock);
}

bool ShutdownSetter::request() const {
  std::unique_lock lock{state_->mutex};
  if (state_->waiters == 0) return false;
  if (state_->requested) return true;
  state_->requested = true;
  state_->wake_all(lock);
  return true;
}

ShutdownWaiter::ShutdownWaiter(std::shared_ptr<detail::ShutdownState> state) : state_(std::move(state)) {
  std::lock_guard lock{state_->mutex};
  ++state_->waiters;
}

ShutdownWaiter::ShutdownWaiter(const ShutdownWaiter& other) : ShutdownWaiter(other.state_) {}

ShutdownWaiter::ShutdownWaiter(ShutdownWaiter&& other) noexcept : state_(std::move(other.state_)) {}

ShutdownWaiter::~ShutdownWaiter() {
  if (!state_) return;
  std::lock_guard lock{state_->mutex};
  --state_->waiters;
}

bool ShutdownWaiter::is_requested() const { return state_->requested.load(std::memory_order_acquire); }

bool ShutdownWaiter::is_final() const { return state_->setters.load(std::memory_order_acquire) == 0; }

rt::Awaitable<void> ShutdownWaiter::wait() const {
  const bool ended = co_await wait_or_cancelled();
  if (!ended) throw boost::system::system_error(asio::error::operation_aborted);
  co_return;
}

rt::Awaitable<bool> ShutdownWaiter::wait_or_cancelled() const {
  auto state = state_;
  auto executor = co_await asio::this_coro::executor;
  // The wait parks on a timer that never expires; a wake-up cancels it on the waiting task's
  // own executor, after the task has parked (the task runs on that executor until it does).
  auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  std::uint64_t id = 0;
  {
    std::lock_guard lock{state->mutex};
    if (state->done_locked()) co_return true;
    id = state->next_wake_id++;
    state->wakes.emplace(id, [timer, executor] { asio::post(executor, [timer] { timer->cancel(); }); });
  }
  struct Unregister {
    std::shared_ptr<detail::ShutdownState> state;
    std::uint64_t id;
    ~Unregister() {
      std::lock_guard lock{state->mutex};
      state->wakes.erase(id);
    }
  } unregister{state, id};
  while (true) {
    co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return false;
    std::lock_guard lock{state->mutex};
    if (state->done_locked()) co_return true;
  }
}

std::pair<ShutdownSetter, ShutdownWaiter> make_shutdown_request() {
  auto state = std::make_shared<detail::ShutdownState>();
  return {ShutdownSetter(state), ShutdownWaiter(state)};
}

}  // namespace korvane::os_signal
