#include "admin/operations/backup_restore/periodic_backup.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <memory>
#include <string>

#include "admin/operations/backup_restore/catalogue.hpp"
#include "storage/db/maintenance/main_checkpoint.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::backup_restore {

namespace {

namespace asio = boost::asio;
using db::StoreError;
using db::WalCheckpointResult;

constexpr std::string_view kWorkerFailed = "worker";

bool is_cancellation(const boost::system::system_error& error) {
  return error.code() == asio::error::operation_aborted;
}

void report_checkpoint(const BackupContext& context,
                       const std::expected<WalCheckpointResult, std::string>& outcome) {
  if (!outcome) {
    write_diagnostic_line("KORVANE_MAIN_CHECKPOINT_DEGRADED stage=periodic error=" + outcome.error());
    record_event(context, kCheckpointFailedEventName,
                 {EventField::of_text("error", outcome.error())});
    return;
  }
  if (!outcome->busy) return;
  write_diagnostic_line("KORVANE_MAIN_CHECKPOINT_INCOMPLETE stage=periodic log=" +
                        std::to_string(outcome->log_frames) +
                        " checkpointed=" + std::to_string(outcome->checkpointed_frames));
  record_event(context, kCheckpointIncompleteEventName,
               {EventField::of_integer("logFrames", outcome->log_frames),
                EventField::of_integer("checkpointedFrames", outcome->checkpointed_frames)});
}

void report_backup(const BackupContext& context,
                   const std::expected<bool, std::string>& outcome) {
  std::string word;
  if (!outcome) {
    write_diagnostic_line("KORVANE_MAIN_BACKUP_DEGRADED error=" + outcome.error());
    word = "failed";
  } else {
    word = *outcome ? "created" : "unchanged";
  }
  record_event(context, kBackupEventName, {EventField::of_text("outcome", word)});
}

}  // namespace

TickSource interval_ticks(std::chrono::steady_clock::duration interval) {
  auto timer = std::make_shared<std::unique_ptr<asio::steady_timer>>();
  return [timer, interval]() -> asio::awaitable<bool> {
    if (!*timer) {
      *timer = std::make_unique<asio::steady_timer>(co_await asio::this_coro::executor);
      (*timer)->expires_at(std::chrono::steady_clock::now());
    }
    (*timer)->expires_at((*timer)->expiry() + interval);
    co_await (*timer)->async_wait(asio::use_awaitable);
    co_return true;
  };
}

asio::awaitable<void> run_backup_tick(const BackupContext& context) {
  std::expected<WalCheckpointResult, std::string> checkpoint =
      std::unexpected(std::string(kWorkerFailed));
  try {
    auto job = [database = context.database] { return db::run_main_wal_checkpoint(database); };
    auto result = co_await rt::run_blocking(std::move(job));
    if (result) {
      checkpoint = *result;
    } else {
      checkpoint = std::unexpected(result.error().message());
    }
  } catch (const boost::system::system_error& error) {
    if (is_cancellation(error)) throw;
  } catch (...) {
  }
  report_checkpoint(context, checkpoint);

  std::expected<bool, std::string> backup = std::unexpected(std::string(kWorkerFailed));
  try {
    auto job = [context] { return run_hourly_backup(context); };
    auto result = co_await rt::run_blocking(std::move(job));
    if (result) {
      backup = *result;
    } else {
      backup = std::unexpected(std::string(result.error().message()));
    }
  } catch (const boost::system::system_error& error) {
    if (is_cancellation(error)) throw;
  } catch (...) {
  }
  report_backup(context, backup);
}

asio::awaitable<void> run_periodic_backup_worker(BackupContext context, TickSource ticks) {
  // Each tick's checkpoint and backup end before the next tick is awaited.
  // g++ 12 miscompiles a co_await inside a loop condition; the wait is a statement of its own.
  for (;;) {
    const bool tick = co_await ticks();
    if (!tick) break;
    co_await run_backup_tick(context);
  }
}

}  // namespace korvane::backup_restore
