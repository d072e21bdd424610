#pragma once
// The share writer task: the only code that writes the share database. It runs on a thread of
// its own for the life of the share runtime, owns the read-write connection, groups queued
// messages into batches under a weight budget, runs each batch in one transaction through the
// apply step, publishes the committed counts, tells the display hooks and answers every message.
// Admissions and session ends go first, in arrival order; row writes of different sessions take
// turns, one message per session. The first failed batch makes the writer unhealthy and ends it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "rt/sync/notify.hpp"
#include "rt/sync/oneshot.hpp"
#include "shares/runtime/share_display_hooks.hpp"
#include "shares/runtime/share_writer_queue.hpp"

namespace korvane::shares {

// The server-wide number of visible shared files after the last commit, and its highest value.
struct VisibleShareTotal {
  std::atomic<std::uint64_t> current{0};
  std::atomic<std::uint64_t> peak{0};
};

// The number of committed commands times 2, plus 1 while a batch is being written; the notifier
// wakes its waiters at every change.
struct ShareMutationPublication {
  std::atomic<std::uint64_t> word{0};
  rt::Notify changed;
};

inline constexpr std::uint64_t kShareWriterBatchBudget = 1000;

// The writer's start: success, or the storage failure that kept it from opening its connection.
struct ShareWriterStartFailure {
  ShareStorageFailure kind = ShareStorageFailure::Io;
  std::string_view stage;
};
using ShareWriterReady = std::expected<void, ShareWriterStartFailure>;

struct ShareWriterStart {
  ShareRepository storage;
  ShareWriterHandle writer;
  std::shared_ptr<VisibleShareTotal> visible_total = std::make_shared<VisibleShareTotal>();
  std::shared_ptr<ShareMutationPublication> publication = std::make_shared<ShareMutationPublication>();
  std::uint64_t batch_budget = kShareWriterBatchBudget;
  std::function<share_writer::ShareLimits()> limits;  // empty: no caps
  std::shared_ptr<ShareDisplayHooks> hooks;           // optional
  std::optional<rt::oneshot::Sender<ShareWriterReady>> ready;
};

// The task body, run on the writer's own thread. Returns when the writer stops: success, or the
// error that ended it. Closes the queue on the way out, whatever ended it; an exception that
// escapes the body marks the writer unhealthy (WriterStopped) and ends it as an error.
[[nodiscard]] std::expected<void, ShareError> share_writer_task(ShareWriterStart start);

}  // namespace korvane::shares
