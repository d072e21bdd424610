#include "links/sessions/egress/link_write_step.hpp"

#include <expected>
#include <limits>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "rt/sync/oneshot.hpp"
#include "rt/tasks/branch.hpp"
#include "rt/tasks/deadline.hpp"
#include "rt/tasks/optional_branch.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::server_link {
namespace {

struct WriteCompletion {
  std::size_t taken = 0;
  std::error_code error;
};
using WriteDone = std::expected<WriteCompletion, rt::RecvError>;

// The stream's completion handler, which may run on any thread: it hands the end of the write
// to the waiting task (a handler dropped uncalled reads as closed).
std::function<void(std::size_t, std::error_code)> completion_sender(rt::oneshot::Sender<WriteCompletion> sender) {
  auto held = std::make_shared<std::optional<rt::oneshot::Sender<WriteCompletion>>>(std::move(sender));
  return [held](std::size_t taken, std::error_code error) {
    if (*held) (void)std::move(**held).send(WriteCompletion{taken, error});
    held->reset();
  };
}

// A change of a watch that may be absent (never ready then). With `closed_fires`, every sender
// gone counts as a change.
class WatchBranch {
 public:
  using Output = std::monostate;
  WatchBranch(rt::watch::Receiver<void>* receiver, bool closed_fires) : closed_fires_(closed_fires) {
    if (receiver != nullptr) inner_.emplace(receiver->changed_branch());
  }
  WatchBranch(WatchBranch&&) noexcept = default;
  WatchBranch& operator=(WatchBranch&&) = delete;

  std::optional<Output> poll(rt::detail::PollContext& cx) {
    if (!inner_) return std::nullopt;
    auto changed = inner_->poll(cx);
    if (!changed) return std::nullopt;
    if (!*changed && !closed_fires_) {
      inner_.reset();
      return std::nullopt;
    }
    return std::monostate{};
  }

 private:
  std::optional<rt::watch::Receiver<void>::ChangedBranch> inner_;
  bool closed_fires_;
};

bool watch_due(const rt::watch::Receiver<void>* receiver, bool closed_fires) {
  if (receiver == nullptr) return false;
  const auto changed = receiver->has_changed();
  if (!changed) return closed_fires;
  return *changed;
}

LinkWriteOutcome written(LinkWriteStep& step) {
  add_link_bytes(step.sent_bytes.get(), step.buffer.size());
  return LinkWriteOutcome{};
}

class WriteZeroCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "link-write"; }
  std::string message(int) const override { return "write zero"; }
};

}  // namespace

void add_link_bytes(std::atomic<std::uint64_t>* counter, std::uint64_t bytes) {
  if (counter == nullptr) return;
  std::uint64_t current = counter->load(std::memory_order_relaxed);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  while (!counter->compare_exchange_weak(current, current > kMax - bytes ? kMax : current + bytes,
                                         std::memory_order_relaxed)) {
  }
}

std::error_code link_write_zero_error() {
  static const WriteZeroCategory category;
  return std::error_code(1, category);
}

rt::Awaitable<LinkWriteOutcome> write_link_batch_or_stop(LinkWriteStep& step, LinkWriteWatches watches) {
  if (watch_due(watches.stop, true)) co_return LinkWriteOutcome{LinkWriteEnd::Stopped, {}};
  if (watch_due(watches.overflow, false)) co_return LinkWriteOutcome{LinkWriteEnd::Backpressure, {}};

  const auto rest = step.buffer.view().substr(step.offset);
  const auto at_once = step.stream->write_at_once(rest);
  step.offset += at_once.taken;
  if (at_once.error) co_return LinkWriteOutcome{LinkWriteEnd::Failed, at_once.error};
  if (step.offset == step.buffer.size()) {
    if (step.in_progress != nullptr) step.in_progress->store(0);
    co_return written(step);
  }

  if (step.in_progress != nullptr) step.in_progress->store(1);
  const auto deadline = rt::deadline_after(watches.wait_limit);
  using Limit = rt::OptionalBranch<rt::SleepBranch>;
  for (;;) {
    auto [sender, completion] = rt::oneshot::channel<WriteCompletion>();
    step.stream->start_write_some(step.buffer, step.offset, completion_sender(std::move(sender)));
    auto woke = co_await rt::select_biased(WatchBranch(watches.stop, true), WatchBranch(watches.overflow, false),
                                           completion.recv_branch(),
                                           deadline ? Limit(rt::sleep_until_branch(*deadline)) : Limit());
    if (woke.index() == 2) {
      const WriteDone ended = std::get<2>(woke);
      if (!ended) co_return LinkWriteOutcome{LinkWriteEnd::Failed, std::make_error_code(std::errc::operation_canceled)};
      const auto& done = *ended;
      if (done.error) co_return LinkWriteOutcome{LinkWriteEnd::Failed, done.error};
      if (done.taken == 0) co_return LinkWriteOutcome{LinkWriteEnd::Failed, link_write_zero_error()};
      step.offset += done.taken;
      if (step.offset >= step.buffer.size()) co_return written(step);
      continue;
    }
    // Abandoned: stop the wait and let the stream let go of the buffer before answering.
    step.stream->cancel_write();
    [[maybe_unused]] const auto stopped = co_await completion.recv();
    co_return LinkWriteOutcome{woke.index() == 0 ? LinkWriteEnd::Stopped : LinkWriteEnd::Backpressure, {}};
  }
}

}  // namespace korvane::server_link
