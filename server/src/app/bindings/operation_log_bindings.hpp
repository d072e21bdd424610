#pragma once
// The operation log in the service: its start over the logs directory, the share-storage event,
// the stream the registered-login checks read, the lifecycle pusher that records logins and
// logouts, and the store's close at shutdown.

#include <memory>

#include "admin/console/console_bridge/console_session.hpp"
#include "admin/listener/router/admin_router.hpp"
#include "app/runtime/runtime_bindings.hpp"
#include "commands/operator_notices/wallops/unregistered_login_wallop.hpp"
#include "state/observability/health/observability_handles.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_realtime {
class RealtimeService;
}

namespace korvane::main {

// The operation log's capacity: the queues, the broadcast and the store's batches.
inline constexpr std::uint64_t kOperationLogCapacity = 10000;

void bind_operation_log(runtime_bootstrap::RuntimeBindings& bindings);

// The log's health as the health route reads it: the file writer's flag, the lines it could not
// take and its write failures, the events the log or its store lost, and the operator-notice
// dispatcher's counters (zero without them). Read without locks; null without a log.
std::shared_ptr<observability::ObservabilityHandles> operation_log_observability(
    operation_log::OperationLog log, std::shared_ptr<const operator_notices::WallopDispatchCounters> notices);

// The administrator's view of the log: the stream and history routes over the running log
// (503 without one), its health (operation_log_observability), the log output settings, whose
// saved window goes to the diagnostic log, and the event WebSocket over the log, the realtime
// service and the console user's session.
void add_operation_log_routes(admin_router::BaseRouterState& state, admin_router::AdminRouteSources& sources,
                              const std::shared_ptr<operation_log::OperationStoreHandle>& store,
                              const db::MainDatabase& database,
                              std::shared_ptr<admin_realtime::RealtimeService> realtime,
                              std::shared_ptr<console_bridge::ConsoleSessionSlot> console,
                              std::shared_ptr<const operator_notices::WallopDispatchCounters> notices);

}  // namespace korvane::main
