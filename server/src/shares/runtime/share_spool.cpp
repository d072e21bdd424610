#include "shares/runtime/share_spool.hpp"

#include <algorithm>
#include <iostream>
#include <limits>
#include <utility>

#include "rt/tasks/branch.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::shares {

namespace {

using share_writer::SpoolItem;

// A spool delay far beyond any clock: no deadline.
std::optional<rt::Clock::time_point> spool_deadline_after(rt::Clock::time_point from, rt::Clock::duration delay) {
  if (from > rt::Clock::time_point::max() - delay) return std::nullopt;
  return from + delay;
}

// The spool flushes at the latest this many delays after its oldest spooled command, however
// often new commands restart the quiet delay.
constexpr int kSpoolOldestCommandDelays = 3;

void append_spool_items(std::vector<SpoolItem>& items, ShareMutation mutation) {
  std::visit(
      [&](auto&& change) {
        using Change = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<Change, AddOneShare>) {
          items.emplace_back(std::move(change.share));
        } else if constexpr (std::is_same_v<Change, AddSeveralShares>) {
          for (auto& share : change.shares) {
            share.counted = change.counted;
            items.emplace_back(std::move(share));
          }
        } else if constexpr (std::is_same_v<Change, RemoveOneShare>) {
          items.emplace_back(share_writer::RemoveShare{std::move(change.name)});
        } else {
          items.clear();  // a remove-all discards every earlier change of the session
          items.emplace_back(share_writer::RemoveAllShares{});
        }
      },
      std::move(mutation));
}

}  // namespace

SpoolToken::SpoolToken(std::shared_ptr<ShareSpool> spool, bool counted) : spool_(std::move(spool)), counted_(counted) {
  if (!spool_) return;
  spool_->pending_.fetch_add(1, std::memory_order_acq_rel);
  if (counted_) spool_->in_hand_.fetch_add(1, std::memory_order_acq_rel);
}

SpoolToken::SpoolToken(SpoolToken&& other) noexcept
    : spool_(std::move(other.spool_)), counted_(std::exchange(other.counted_, false)) {}

SpoolToken::~SpoolToken() {
  if (spool_) spool_->release_token(counted_);
}

void ShareSpool::release_token(bool counted) {
  if (counted) in_hand_.fetch_sub(1, std::memory_order_acq_rel);
  if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) idle_.notify_waiters();
}

ShareSpool::ShareSpool(rt::IoContextRef where, ShareWriterHandle writer, std::string owner_key, SessionHandle session,
                       ShareSpoolSettings settings)
    : where_(where),
      writer_(std::move(writer)),
      owner_key_(std::move(owner_key)),
      session_(session),
      settings_(settings) {
  settings_.chunk_size = std::max<std::size_t>(settings_.chunk_size, 1);
  settings_.room_chunks = std::max<std::size_t>(settings_.room_chunks, 1);
}

SpoolStatus ShareSpool::status() const {
  std::lock_guard lock(mutex_);
  return state_.status;
}

std::size_t ShareSpool::spooled_items() const {
  std::lock_guard lock(mutex_);
  return state_.items.size();
}

std::expected<void, ShareError> ShareSpool::spool(ShareMutation mutation, std::optional<SpoolToken> token) {
  if (!spooled()) {
    std::cerr << "KORVANE_SHARE_SPOOL_MISUSE only a spooled session reaches the spool\n";
    return std::unexpected(ShareError::of_kind(ShareErrorKind::FeatureUnavailable));
  }
  if (auto checked = check_share_submit(writer_, session_); !checked) return std::unexpected(checked.error());
  Starts starts;
  {
    std::lock_guard lock(mutex_);
    append_spool_items(state_.items, std::move(mutation));
    state_.status.dirty = true;
    if (token && token->spool_.get() == this) {
      if (std::exchange(token->counted_, false)) in_hand_.fetch_sub(1, std::memory_order_acq_rel);
      state_.held.push_back(std::move(*token));
    }  // a token of another spool is released when the parameter goes, after the lock
    const auto now = rt::Clock::now();
    state_.last_command = now;
    if (!state_.oldest_command) state_.oldest_command = now;
    if (state_.items.size() >= settings_.chunk_size && state_.gate_open) {
      flush_locked(state_, starts);  // a chunk's worth goes at once (or right after the running flush)
    } else if (!state_.delay_scheduled && !state_.flush_running) {
      schedule_delay_locked(state_, starts);
    }
  }
  launch(std::move(starts));
  return {};
}

void ShareSpool::schedule_delay_locked(State& state, Starts& starts) {
  state.delay_scheduled = true;
  starts.delay = true;
}

void ShareSpool::flush_locked(State& state, Starts& starts) {
  if (state.flush_running) {
    state.flush_requested = true;
    return;
  }
  state.flush_requested = false;
  if (state.items.empty()) {
    state.status.dirty = false;
    return;
  }
  starts.items = std::make_shared<const share_writer::SpoolChunk>(std::exchange(state.items, {}));
  starts.tokens = std::exchange(state.held, {});
  starts.flush = true;
  state.oldest_command.reset();
  state.flush_running = true;
  starts.generation = ++state.status.requested;
  state.status.dirty = false;
  state.status.flushing = true;
}

void ShareSpool::launch(Starts starts) {
  if (starts.flush) {
    (void)rt::spawn(where_, [](std::shared_ptr<ShareSpool> spool, std::shared_ptr<const share_writer::SpoolChunk> list,
                               std::uint64_t number, std::vector<SpoolToken> held) -> rt::Awaitable<void> {
      co_await spool->run_flush(std::move(list), number, std::move(held));
    }(shared_from_this(), std::move(starts.items), starts.generation, std::move(starts.tokens)));
  }
  if (starts.delay) {
    (void)rt::spawn(where_, [](std::shared_ptr<ShareSpool> spool) -> rt::Awaitable<void> {
      co_await spool->run_delay();
    }(shared_from_this()));
  }
  changed_.notify_waiters();
}

void ShareSpool::flush_now() {
  if (!spooled()) return;
  Starts starts;
  {
    std::lock_guard lock(mutex_);
    flush_locked(state_, starts);
  }
  launch(std::move(starts));
}

std::uint64_t ShareSpool::submitted_target() {
  if (!spooled()) return 0;
  std::uint64_t target = 0;
  Starts starts;
  {
    std::lock_guard lock(mutex_);
    flush_locked(state_, starts);
    target = state_.status.requested + (state_.items.empty() ? 0 : 1);
  }
  launch(std::move(starts));
  return target;
}

rt::Awaitable<void> ShareSpool::run_delay() {
  Starts starts;
  while (true) {
    std::optional<rt::Clock::time_point> deadline;
    {
      std::lock_guard lock(mutex_);
      const auto delay = std::chrono::duration_cast<rt::Clock::duration>(*settings_.delay);
      if (!state_.last_command || state_.items.empty()) {
        state_.delay_scheduled = false;
        co_return;
      }
      deadline = spool_deadline_after(*state_.last_command, delay);
      if (state_.oldest_command) {
        auto latest = spool_deadline_after(*state_.oldest_command, delay * kSpoolOldestCommandDelays);
        if (latest && (!deadline || *latest < *deadline)) deadline = latest;
      }
      if (!deadline) {
        state_.delay_scheduled = false;
        co_return;
      }
      if (rt::Clock::now() >= *deadline) {
        state_.delay_scheduled = false;
        if (state_.gate_open) flush_locked(state_, starts);
        break;
      }
    }
    co_await rt::sleep_until(*deadline);
  }
  launch(std::move(starts));
}

rt::Awaitable<void> ShareSpool::run_flush(std::shared_ptr<const share_writer::SpoolChunk> items,
                                          std::uint64_t generation, std::vector<SpoolToken> tokens) {
  std::expected<void, ShareError> result;
  auto admitted = submit_admit_shares(writer_, owner_key_, session_, items);
  if (admitted) {
    result = co_await await_share_writer_reply(std::move(*admitted));
  } else {
    result = std::unexpected(admitted.error());
  }
  {
    std::lock_guard lock(mutex_);
    state_.status.completed = std::max(state_.status.completed, generation);
    if (!result && result.error().kind != ShareErrorKind::SessionStale) {
      state_.status.last_error = std::string(share_error_id(result.error()));
    }
  }
  changed_.notify_waiters();

  if (result) {
    // The rows wait while the gate is closed; a discarded spool opens it.
    while (true) {
      auto opened = changed_.notified();
      {
        std::lock_guard lock(mutex_);
        if (state_.gate_open) break;
      }
      co_await rt::wait(std::move(opened));
    }
    const std::size_t count = items->items().size();
    const std::size_t chunk = settings_.chunk_size;
    std::vector<ShareReplyReceiver> replies;
    for (std::size_t start = 0; start < count;) {
      const std::size_t end = count - start > chunk ? start + chunk : count;
      auto sent = submit_apply_shares(writer_, owner_key_, session_, items, start, end);
      if (!sent) {
        result = std::unexpected(sent.error());
        replies.clear();
        break;
      }
      replies.push_back(std::move(*sent));
      start = end;
    }
    for (auto& reply : replies) {
      auto written = co_await await_share_writer_reply(std::move(reply));
      if (!written) {
        result = std::unexpected(written.error());
        break;
      }
    }
  }
  items.reset();
  finish_flush(result, std::move(tokens));
}

void ShareSpool::finish_flush(const std::expected<void, ShareError>& result, std::vector<SpoolToken> tokens) {
  if (!result && result.error().kind != ShareErrorKind::SessionStale) {
    std::cerr << "KORVANE_SHARE_SPOOL_WRITE_FAILED error_id=" << share_error_id(result.error()) << '\n';
  }
  Starts starts;
  {
    std::lock_guard lock(mutex_);
    state_.flush_running = false;
    state_.status.flushing = false;
    if (!state_.items.empty()) {
      if (state_.flush_requested || (state_.items.size() >= settings_.chunk_size && state_.gate_open)) {
        flush_locked(state_, starts);
      } else if (!state_.delay_scheduled) {
        schedule_delay_locked(state_, starts);
      }
    }
  }
  launch(std::move(starts));
  tokens.clear();
}

void ShareSpool::discard() {
  if (!spooled()) return;
  std::vector<SpoolToken> released;
  {
    std::lock_guard lock(mutex_);
    state_.items.clear();
    state_.oldest_command.reset();
    released = std::exchange(state_.held, {});
    state_.status.dirty = false;
    state_.gate_open = true;
  }
  changed_.notify_waiters();
}

rt::Awaitable<std::expected<void, std::string>> ShareSpool::wait_for_generation(std::uint64_t target) {
  if (!spooled()) co_return std::expected<void, std::string>{};
  while (true) {
    auto next = changed_.notified();
    {
      std::lock_guard lock(mutex_);
      if (state_.status.last_error) co_return std::unexpected(*state_.status.last_error);
      if (state_.status.completed >= target) co_return std::expected<void, std::string>{};
    }
    co_await rt::wait(std::move(next));
  }
}

rt::Awaitable<std::expected<void, std::string>> ShareSpool::settle() {
  if (!spooled()) co_return std::expected<void, std::string>{};
  bool forced = false;
  while (true) {
    auto next = changed_.notified();
    bool flush = false;
    {
      std::lock_guard lock(mutex_);
      const auto& status = state_.status;
      if (status.completed >= status.requested) {
        if (!status.dirty || status.flushing) {
          if (status.last_error) co_return std::unexpected(*status.last_error);
          co_return std::expected<void, std::string>{};
        }
        if (!forced) flush = true;
      }
    }
    if (flush) {
      forced = true;
      flush_now();
      continue;
    }
    co_await rt::wait(std::move(next));
  }
}

rt::Awaitable<void> ShareSpool::flush_and_wait_idle() {
  if (spooled()) {
    bool open = false;
    {
      std::lock_guard lock(mutex_);
      open = state_.gate_open;
    }
    if (open) flush_now();
  }
  while (true) {
    auto next = idle_.notified();
    if (pending_count() == 0) co_return;
    co_await rt::wait(std::move(next));
  }
}

bool ShareSpool::has_room_locked(const State& state) const {
  // Without a flush and with the gate open the spool flushes at its chunk bound by itself.
  if (!state.flush_running && state.gate_open) return true;
  return state.items.size() <= settings_.chunk_size * settings_.room_chunks;
}

rt::Awaitable<void> ShareSpool::wait_for_room() {
  if (!spooled()) co_return;
  while (true) {
    auto next = changed_.notified();
    {
      std::lock_guard lock(mutex_);
      if (has_room_locked(state_)) co_return;
    }
    co_await rt::wait(std::move(next));
  }
}

void ShareSpool::close_gate() {
  if (!spooled()) return;
  std::lock_guard lock(mutex_);
  state_.gate_open = false;
}

void ShareSpool::open_gate() {
  if (!spooled()) return;
  {
    std::lock_guard lock(mutex_);
    state_.gate_open = true;
  }
  changed_.notify_waiters();
}

}  // namespace korvane::shares
