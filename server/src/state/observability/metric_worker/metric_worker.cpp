#include "state/observability/metric_worker/metric_worker.hpp"

#include <iostream>
#include <string>
#include <system_error>
#include <utility>

#include "rt/runtime/blocking.hpp"
#include "state/observability/metric_worker/metric_commands.hpp"

namespace korvane::metrics {
namespace {

using detail::MetricCommand;

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

// Sends the command built around a new reply channel and awaits the reply; QueueClosed when the
// queue or the reply channel closes first.
template <class Reply, class Build>
rt::Awaitable<std::expected<Reply, MetricError>> ask(rt::mpsc::Sender<MetricCommand>& commands, Build build) {
  auto [reply, answer] = rt::oneshot::channel<std::expected<Reply, MetricError>>();
  // Built before the await: g++ 12 may destroy a temporary inside a co_await expression twice.
  MetricCommand command{build(std::move(reply))};
  auto sent = co_await commands.send(std::move(command));
  if (!sent) co_return std::unexpected(MetricError::QueueClosed);
  auto received = co_await answer.recv();
  if (!received) co_return std::unexpected(MetricError::QueueClosed);
  co_return std::move(*received);
}

}  // namespace

MetricWorkerHandle::MetricWorkerHandle(std::unique_ptr<rt::NamedThread> thread,
                                       rt::mpsc::Sender<MetricCommand> commands,
                                       std::shared_ptr<detail::WorkerShared> shared)
    : thread_(std::move(thread)), commands_(std::move(commands)), shared_(std::move(shared)) {}

// The queue closes with the handle's sender; the thread then ends and is joined.
MetricWorkerHandle::~MetricWorkerHandle() = default;

rt::Awaitable<MinuteResult> MetricWorkerHandle::record_completed_minute(MinuteSample sample) {
  return ask<MinuteOutcome>(commands_, [sample](auto reply) {
    return detail::CompletedMinute{sample, std::move(reply)};
  });
}

rt::Awaitable<std::expected<std::vector<MinuteRow>, MetricError>> MetricWorkerHandle::minute_rows_since(
    std::int64_t start) {
  return ask<std::vector<MinuteRow>>(commands_, [start](auto reply) {
    return detail::MinuteRowsSince{start, std::move(reply)};
  });
}

rt::Awaitable<std::expected<std::vector<MetricPoint>, MetricError>> MetricWorkerHandle::series(
    std::int64_t now, std::uint32_t retention_days, StatisticsRange range) {
  return ask<std::vector<MetricPoint>>(commands_, [now, retention_days, range](auto reply) {
    return detail::Series{now, retention_days, range, std::move(reply)};
  });
}

rt::Awaitable<std::expected<void, MetricError>> MetricWorkerHandle::shutdown() {
  auto [reply, answer] = rt::oneshot::channel<void>();
  MetricCommand command{detail::Shutdown{std::move(reply)}};
  auto sent = co_await commands_.send(std::move(command));
  if (!sent) co_return std::unexpected(MetricError::QueueClosed);
  auto received = co_await answer.recv();
  if (!received) co_return std::unexpected(MetricError::QueueClosed);
  co_return std::expected<void, MetricError>{};
}

rt::Awaitable<std::optional<MetricError>> MetricWorkerHandle::join() {
  std::optional<rt::oneshot::Receiver<std::optional<MetricError>>> ended;
  {
    std::lock_guard lock(shared_->end_lock);
    ended.swap(shared_->ended);
  }
  if (!ended) co_return MetricError::WorkerTaskFailed;
  auto result = co_await ended->recv();
  // The thread has sent its end (or failed); what remains of it is returning.
  auto join_thread = [this] {
    std::lock_guard lock(thread_lock_);
    if (thread_) thread_->join();
  };
  co_await rt::run_blocking(std::move(join_thread));
  if (!result) co_return MetricError::WorkerTaskFailed;
  co_return *result;
}

void MetricWorkerHandle::set_metric_retention_days(std::uint32_t days) {
  shared_->metric_days.store(std::max<std::uint32_t>(1, days));
}

void MetricWorkerHandle::configure_retention(std::uint32_t days, std::filesystem::path log_directory) {
  set_metric_retention_days(days);
  std::unique_lock lock(shared_->logs_lock);
  shared_->log_directory = std::move(log_directory);
}

void MetricWorkerHandle::set_channel_log_retention_days(std::uint32_t days) { shared_->channel_days.store(days); }

std::uint32_t MetricWorkerHandle::metric_retention_days() const {
  return std::max<std::uint32_t>(1, shared_->metric_days.load());
}

std::expected<std::shared_ptr<MetricWorkerHandle>, MetricError> start_metric_worker(db::MainDatabase database,
                                                                                   std::size_t capacity,
                                                                                   MetricWorkerOptions options) {
  if (!options.write_line) options.write_line = write_stderr_line;
  if (!options.monotonic_now) options.monotonic_now = [] { return std::chrono::steady_clock::now(); };
  auto [sender, receiver] = rt::mpsc::bounded<MetricCommand>(std::max<std::size_t>(1, capacity));
  auto shared = std::make_shared<detail::WorkerShared>();
  auto [end_sender, end_receiver] = rt::oneshot::channel<std::optional<MetricError>>();
  shared->ended.emplace(std::move(end_receiver));
  auto body = [database = std::move(database), receiver = std::move(receiver), shared,
               options = std::move(options), end = std::move(end_sender)]() mutable {
    std::optional<MetricError> ended;
    try {
      ended = detail::run_metric_worker(std::move(database), std::move(receiver), shared, std::move(options));
    } catch (...) {
      return;  // the dropped end sender makes join() answer WorkerTaskFailed
    }
    (void)std::move(end).send(ended);
  };
  std::unique_ptr<rt::NamedThread> thread;
  try {
    thread =
        std::make_unique<rt::NamedThread>(rt::spawn_named_thread(std::string(kMetricWorkerThreadName), std::move(body)));
  } catch (const std::system_error&) {
    return std::unexpected(MetricError::WorkerTaskFailed);
  }
  return std::make_shared<MetricWorkerHandle>(std::move(thread), std::move(sender), std::move(shared));
}

}  // namespace korvane::metrics
