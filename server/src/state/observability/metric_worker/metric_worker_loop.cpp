// The metric worker's thread: the command loop and the minute sequence (bucket, maintenance,
// log file retention).
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "state/observability/metric_store/metric_maintenance.hpp"
#include "state/observability/metric_store/metric_sql.hpp"
#include "state/observability/metric_worker/log_retention.hpp"
#include "state/observability/metric_worker/metric_commands.hpp"

namespace korvane::metrics::detail {
namespace {

constexpr auto kDuplicateLinePause = std::chrono::seconds(60);

class MetricWorkerLoop {
 public:
  MetricWorkerLoop(db::MainDatabase database, std::shared_ptr<WorkerShared> shared, MetricWorkerOptions options)
      : database_(std::move(database)), shared_(std::move(shared)), options_(std::move(options)) {}

  // False when the connection cannot be opened.
  std::expected<void, MetricError> open() {
    auto connection = db::configure_connection(database_);
    if (!connection) return std::unexpected(metric_error_from_store(connection.error()));
    connection_.emplace(std::move(*connection));
    return {};
  }

  // True while the loop goes on.
  bool handle(MetricCommand command) {
    return std::visit([this](auto& one) { return run(one); }, command.command);
  }

 private:
  // The connection for the next command, reopened after a storage failure.
  std::expected<db::Connection*, MetricError> connection() {
    if (!connection_) {
      if (auto opened = open(); !opened) return std::unexpected(opened.error());
    }
    return &*connection_;
  }

  // A storage failure leaves the connection suspect: the next command opens a new one.
  template <class T>
  void note(const std::expected<T, MetricError>& result) {
    if (!result && result.error() == MetricError::StorageFailed) connection_.reset();
  }

  bool run(MinuteRowsSince& request) {
    auto rows = [&]() -> std::expected<std::vector<MinuteRow>, MetricError> {
      auto connection = this->connection();
      if (!connection) return std::unexpected(connection.error());
      return load_minute_rows_since(**connection, request.start);
    }();
    note(rows);
    (void)std::move(request.reply).send(std::move(rows));
    return true;
  }

  bool run(Series& request) {
    auto points = [&]() -> std::expected<std::vector<MetricPoint>, MetricError> {
      auto connection = this->connection();
      if (!connection) return std::unexpected(connection.error());
      return load_metric_series(**connection, request.range, request.now, request.retention_days);
    }();
    note(points);
    (void)std::move(request.reply).send(std::move(points));
    return true;
  }

  bool run(Shutdown& request) {
    (void)std::move(request.reply).send();
    return false;
  }

  bool run(CompletedMinute& request) {
    const MinuteSample& sample = request.sample;
    auto outcome = store_minute(sample);
    note(outcome);
    if (outcome) maintain(sample.sampled_at);
    // Retention runs for every completed minute, whatever became of its bucket.
    prune_logs(sample.sampled_at);
    (void)std::move(request.reply).send(std::move(outcome));
    return true;
  }

  MinuteResult store_minute(const MinuteSample& sample) {
    const std::int64_t minute = floor_div(sample.sampled_at, kMinuteWidth);
    std::int64_t start = 0;
    if (__builtin_mul_overflow(minute, kMinuteWidth, &start) || __builtin_sub_overflow(start, kMinuteWidth, &start)) {
      return std::unexpected(MetricError::ConstraintFailed);
    }
    if (!std::isfinite(sample.cpu_percent) || sample.cpu_percent < 0 ||
        sample.resident_memory_bytes > kLargestSigned) {
      return std::unexpected(MetricError::ConstraintFailed);
    }
    const MetricBucket bucket{start,
                              kMinuteWidth,
                              sample.cpu_percent,
                              sample.cpu_percent,
                              static_cast<double>(sample.resident_memory_bytes),
                              sample.resident_memory_bytes,
                              1};
    auto connection = this->connection();
    if (!connection) return std::unexpected(connection.error());
    auto outcome = insert_completed_minute(**connection, bucket, sample.activity);
    if (outcome && outcome->kind == MinuteOutcomeKind::Duplicate) note_duplicate(start);
    return outcome;
  }

  void note_duplicate(std::int64_t start) {
    const auto now = options_.monotonic_now();
    if (last_duplicate_line_ && now - *last_duplicate_line_ < kDuplicateLinePause) return;
    last_duplicate_line_ = now;
    options_.write_line("metric completed-minute duplicate skipped: " + std::to_string(start));
  }

  void maintain(std::int64_t now) {
    MaintenanceRequest request;
    request.now = now;
    request.retention_days = std::max<std::uint32_t>(1, shared_->metric_days.load());
    auto connection = this->connection();
    std::expected<MaintenanceOutcome, MetricError> done = connection
                                                              ? run_metric_maintenance(**connection, state_, request)
                                                              : std::unexpected(connection.error());
    note(done);
    if (!done) options_.write_line("metric maintenance unavailable: " + std::string(metric_error_text(done.error())));
  }

  void prune_logs(std::int64_t now) {
    std::shared_lock lock(shared_->logs_lock);
    if (!shared_->log_directory) return;
    const std::filesystem::path directory = *shared_->log_directory;
    const std::uint32_t metric_days = std::max<std::uint32_t>(1, shared_->metric_days.load());
    const std::uint32_t stored_channel_days = shared_->channel_days.load();
    const std::uint32_t channel_days = stored_channel_days == 0 ? kDefaultRetentionDays : stored_channel_days;
    report("log file retention unavailable: ", prune_log_files(directory, now, metric_days));
    report("channel log retention unavailable: ", prune_channel_log_files(directory, now, channel_days));
  }

  // One line per pass that failed: the error that stopped it, or the first file it skipped.
  void report(std::string_view prefix, const std::expected<RetentionPass, RetentionError>& pass) {
    if (!pass) {
      options_.write_line(std::string(prefix) + pass.error().text);
    } else if (pass->failed > 0) {
      options_.write_line(std::string(prefix) + pass->first_failure + " (skipped " + std::to_string(pass->failed) +
                          ")");
    }
  }

  db::MainDatabase database_;
  std::shared_ptr<WorkerShared> shared_;
  MetricWorkerOptions options_;
  std::optional<db::Connection> connection_;
  MaintenanceState state_;
  std::optional<std::chrono::steady_clock::time_point> last_duplicate_line_;
};

}  // namespace

std::optional<MetricError> run_metric_worker(db::MainDatabase database, rt::mpsc::Receiver<MetricCommand> commands,
                                             std::shared_ptr<WorkerShared> shared, MetricWorkerOptions options) {
  MetricWorkerLoop loop(std::move(database), std::move(shared), std::move(options));
  if (auto opened = loop.open(); !opened) return opened.error();
  for (;;) {
    auto command = commands.blocking_recv();
    if (!command) return std::nullopt;
    if (!loop.handle(std::move(*command))) return std::nullopt;
  }
}

}  // namespace korvane::metrics::detail
