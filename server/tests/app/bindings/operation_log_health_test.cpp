// The log's health as the health route reads it: lines the file writer's full queue could not
// take, events lost to the store's full queue, and the operator-notice dispatcher's counters; no
// handles without a log.

#include <gtest/gtest.h>

#include <memory>

#include "app/bindings/operation_log_bindings.hpp"
#include "state/observability/operation_log/operation_log.hpp"

namespace korvane::main {
namespace {

using operation_log::OperationLogLine;
using operation_log::OperationLogState;
using operation_log::StoreRequest;

TEST(OperationLogHealth, ShowsTheLinesTheQueuesCouldNotTakeAndTheNoticeCounters) {
  // Room for one line in the file's queue and one request in the store's; nobody takes them.
  auto [file_sender, file_receiver] = rt::mpsc::bounded<OperationLogLine>(1);
  auto [store_sender, store_receiver] = rt::mpsc::bounded<StoreRequest>(1);
  auto file_health = std::make_shared<operation_log::FileWriterHealth>();
  auto log = std::make_shared<OperationLogState>(7, 4, std::move(file_sender), file_health, std::move(store_sender));
  auto notices = std::make_shared<operator_notices::WallopDispatchCounters>();
  const auto handles = operation_log_observability(log, notices);
  ASSERT_NE(handles, nullptr);
  EXPECT_EQ(handles->read_health(), observability::ObservabilityHealth{});

  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(operation_log::append_operation_line(*log, R"("timestampUtc":"t"})", 2, 1, 0, 0).has_value());
  }
  file_health->write_failures.store(4);
  notices->registry_snapshot_failed.store(1);
  notices->degraded.store(2);
  notices->attempted.store(3);
  notices->enqueued.store(4);
  notices->stale.store(5);
  notices->full.store(6);
  notices->closed.store(7);
  const observability::ObservabilityHealth expected{.file_unhealthy = true,
                                                    .file_enqueue_dropped_events = 2,
                                                    .file_worker_io_failures = 4,
                                                    .operation_unhealthy = true,
                                                    .operation_failures = 2,
                                                    .wallop_registry_snapshot_failed = 1,
                                                    .wallop_dispatch_degraded = 2,
                                                    .wallop_dispatch_attempted = 3,
                                                    .wallop_dispatch_enqueued = 4,
                                                    .wallop_dispatch_stale = 5,
                                                    .wallop_dispatch_full = 6,
                                                    .wallop_dispatch_closed = 7};
  EXPECT_EQ(handles->read_health(), expected);
  EXPECT_EQ(operation_log_observability(nullptr, notices), nullptr);
}

}  // namespace
}  // namespace korvane::main
