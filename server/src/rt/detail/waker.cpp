#include "rt/detail/waker.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

#include "rt/fatal.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::rt::detail {

namespace asio = boost::asio;

namespace {

// Moves a parked handler out of its place, which is left empty. The handler cannot be
// assigned (it refers to its awaiting frame's result), only made again in place.
void take_parked(std::optional<ParkHandler>& into, std::optional<ParkHandler>& from) {
  if (!from) return;
  into.emplace(std::move(*from));
  from.reset();
}

}  // namespace

boost::asio::io_context* PollContext::io_context_of(const asio::any_io_executor& executor) {
  if (auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) {
    return &strand->get_inner_executor().context();
  }
  if (auto* direct = executor.target<asio::io_context::executor_type>()) return &direct->context();
  return nullptr;
}

std::size_t random_index(std::size_t count) {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>{0, count - 1}(engine);
}

namespace {
thread_local int t_waits_without_park = 0;
}  // namespace

bool spend_ready_budget() {
  if (++t_waits_without_park < kReadyBudget) return false;
  t_waits_without_park = 0;
  return true;
}

Awaitable<void> yield_now() { return asio::post(asio::use_awaitable); }

void throw_operation_aborted() { throw boost::system::system_error{asio::error::operation_aborted}; }

std::optional<std::size_t> poll_round(std::span<Pollable* const> branches, std::size_t start, PollContext& cx) {
  for (std::size_t k = 0; k < branches.size(); ++k) {
    const std::size_t i = (start + k) % branches.size();
    if (branches[i]->poll(cx)) return i;
  }
  return std::nullopt;
}

// Counts the registries of parked waits that have shut down, so that a cached registry is known
// to be still alive (see registry_of).
std::atomic<std::uint64_t> g_registries_shut_down{0};

// The waits parked on one io_context. When the io_context is destroyed with tasks still parked,
// nothing will ever resume them, and each parked handler owns the frame that owns its Waker:
// shutdown() destroys those handlers, which unwinds the frames and breaks the cycle. The waits are
// spread over several lists, each under its own mutex, so that the io threads parking and
// resuming tasks at once seldom meet on one. Lock order: a Waker's mutex, then a list's.
class ParkedWaits final : public asio::execution_context::service {
 public:
  using key_type = ParkedWaits;
  static inline asio::execution_context::id id;

  explicit ParkedWaits(asio::execution_context& context) : asio::execution_context::service(context) {}
  ~ParkedWaits() override { g_registries_shut_down.fetch_add(1, std::memory_order_release); }

  void add(Waker& waker) {
    auto& list = list_of(waker);
    std::lock_guard lock{list.mutex};
    if (list.shut_down) return;
    waker.registry_prev_ = nullptr;
    waker.registry_next_ = list.head;
    if (list.head) list.head->registry_prev_ = &waker;
    list.head = &waker;
    waker.registered_ = true;
  }

  void remove(Waker& waker) {
    auto& list = list_of(waker);
    std::lock_guard lock{list.mutex};
    if (!waker.registered_) return;
    if (waker.registry_prev_) {
      waker.registry_prev_->registry_next_ = waker.registry_next_;
    } else {
      list.head = waker.registry_next_;
    }
    if (waker.registry_next_) waker.registry_next_->registry_prev_ = waker.registry_prev_;
    waker.registry_prev_ = waker.registry_next_ = nullptr;
    waker.registered_ = false;
  }

 private:
  struct alignas(64) List {
    std::mutex mutex;
    Waker* head = nullptr;
    bool shut_down = false;
  };
  static constexpr std::size_t kLists = 16;

  List& list_of(const Waker& waker) {
    const auto address = reinterpret_cast<std::uintptr_t>(&waker);
    return lists_[(address / alignof(std::max_align_t)) % kLists];
  }

  void shutdown() override {
    g_registries_shut_down.fetch_add(1, std::memory_order_release);
    // A parked Waker is alive: the frame of its waiting task holds it.
    std::vector<std::shared_ptr<Waker>> parked;
    for (auto& list : lists_) {
      std::lock_guard lock{list.mutex};
      list.shut_down = true;
      for (Waker* waker = list.head; waker != nullptr; waker = waker->registry_next_) {
        waker->registered_ = false;
        parked.push_back(waker->shared_from_this());
      }
      list.head = nullptr;
    }
    for (auto& waker : parked) {
      std::optional<ParkHandler> handler;
      {
        std::lock_guard lock{waker->mutex_};
        take_parked(handler, waker->parked_);
      }
      handler.reset();  // outside the lock: unwinding the task may wake other waits
    }
  }

  std::array<List, kLists> lists_;
};

// The registry of `context`'s parked waits. asio's lookup takes a mutex that every thread of the
// context shares, so each thread keeps the last one it found; the cached one is used only while
// no registry has shut down since (a context destroyed and another made at its address would
// otherwise match).
ParkedWaits& registry_of(asio::execution_context& context) {
  struct Cached {
    asio::execution_context* context = nullptr;
    ParkedWaits* registry = nullptr;
    std::uint64_t shut_down = 0;
  };
  thread_local Cached cached;
  const std::uint64_t shut_down = g_registries_shut_down.load(std::memory_order_acquire);
  if (cached.context == &context && cached.shut_down == shut_down) return *cached.registry;
  auto& registry = asio::use_service<ParkedWaits>(context);
  cached = Cached{.context = &context, .registry = &registry, .shut_down = shut_down};
  return registry;
}

// Installed in the parked task's cancellation slot. Weak, so that the slot cannot keep the Waker
// alive.
struct CancelParked {
  std::weak_ptr<Waker> waker;

  void operator()(asio::cancellation_type_t type) const {
    if (type == asio::cancellation_type::none) return;
    if (auto w = waker.lock()) w->cancel();
  }
};

Waker::Waker() = default;

// A Waker with a parked handler is never destroyed: the handler's frame holds it.
Waker::~Waker() = default;

void Waker::wake() { wake_with(false); }

void Waker::wake_as_continuation() { wake_with(true); }

void Waker::wake_with(bool continuation) {
  std::optional<asio::any_io_executor> deliver_on;
  {
    std::lock_guard lock{mutex_};
    if (woken_) return;
    woken_ = true;
    if (parked_ && !delivery_posted_) {
      delivery_posted_ = true;
      deliver_on = parked_->get_executor();
    }
    if (thread_wake_) thread_wake_->notify_one();
  }
  if (deliver_on) {
    auto delivery = [self = shared_from_this()] { self->deliver(); };
    if (continuation) {
      asio::defer(*deliver_on, std::move(delivery));
    } else {
      asio::post(*deliver_on, std::move(delivery));
    }
  }
}

bool Waker::wait_blocking(Deadline deadline) {
  std::condition_variable thread_wake;
  std::unique_lock lock{mutex_};
  thread_wake_ = &thread_wake;
  auto ready = [this] { return woken_; };
  bool woken = true;
  if (deadline) {
    woken = thread_wake.wait_until(lock, *deadline, ready);
  } else {
    thread_wake.wait(lock, ready);
  }
  thread_wake_ = nullptr;
  if (woken) woken_ = false;
  return woken;
}

// On the waiting task's strand, from the initiation of its wait.
void Waker::park(ParkHandler parked, bool cancellable) {
  const auto executor = parked.get_executor();
  auto& registry = registry_of(asio::query(executor, asio::execution::context));
  auto slot = parked.get_cancellation_slot();
  std::optional<asio::any_io_executor> deliver_on;
  {
    std::lock_guard lock{mutex_};
    if (parked_) fatal("two tasks wait on one rt waker");
    if (woken_ && !delivery_posted_) {
      delivery_posted_ = true;
      deliver_on = executor;
    }
    parked_.emplace(std::move(parked));
    registry_ = &registry;
    registry.add(*this);
  }
  if (cancellable && slot.is_connected()) slot.template emplace<CancelParked>(weak_from_this());
  if (deliver_on) asio::post(*deliver_on, [self = shared_from_this()] { self->deliver(); });
}

// On the waiting task's strand, posted by wake() or park(). A cancellation that reached the task
// between the wake-up and now has already taken the handler, so the task ends aborted and polls
// nothing.
void Waker::deliver() {
  std::optional<ParkHandler> parked;
  {
    std::lock_guard lock{mutex_};
    delivery_posted_ = false;
    if (!parked_ || !woken_) return;
    woken_ = false;
    take_parked(parked, parked_);
    registry_->remove(*this);
  }
  if (auto slot = parked->get_cancellation_slot(); slot.is_connected()) slot.clear();
  std::move(*parked)(boost::system::error_code{});
}

// On the waiting task's strand, from its cancellation slot. The handler is posted, not run here:
// the caller is in the middle of emitting the cancellation.
void Waker::cancel() {
  std::optional<ParkHandler> parked;
  {
    std::lock_guard lock{mutex_};
    take_parked(parked, parked_);
    if (parked) registry_->remove(*this);
  }
  if (!parked) return;
  auto executor = parked->get_executor();
  asio::post(executor, [parked = std::move(*parked)]() mutable {
    if (auto slot = parked.get_cancellation_slot(); slot.is_connected()) slot.clear();
    std::move(parked)(asio::error::operation_aborted);
  });
}

void ParkStart::operator()(ParkHandler handler) const {
  const std::shared_ptr<Waker> waker = cx_->waker();
  waker->park(std::move(handler), cancellable_);
}

Park park(PollContext& cx, bool cancellable) {
  t_waits_without_park = 0;
  return Park{cx, cancellable};
}

Awaitable<std::size_t> wait_until_ready(std::span<Pollable* const> branches, bool random_start, bool cancellable,
                                        PollContext& cx) {
  // An uncancellable wait must not be ended by asio's own check of a cancellation that arrived
  // meanwhile, when it parks.
  const bool threw_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
  if (!cancellable) co_await asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    co_await park(cx, cancellable);
    if (cancellable) check_cancelled(co_await asio::this_coro::cancellation_state);
    if (auto ready = poll_round(branches, random_start ? random_index(branches.size()) : 0, cx)) {
      if (!cancellable) co_await asio::this_coro::throw_if_cancelled(threw_if_cancelled);
      co_return *ready;
    }
  }
}

bool wait_until_ready_blocking(Pollable& branch, Deadline deadline) {
  if (is_io_thread()) fatal("a blocking rt wait on an io thread");
  PollContext cx;
  for (;;) {
    if (branch.poll(cx)) return true;
    if (!cx.waker()->wait_blocking(deadline)) return branch.poll(cx);
  }
}

}  // namespace korvane::rt::detail
