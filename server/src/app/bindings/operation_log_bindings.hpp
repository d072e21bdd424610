#pragma once
// The operation log in the service: its start over the logs directory, the share-storage event,
// the stream the registered-login checks read, the lifecycle pusher that records logins and
// logouts, and the store's close at shutdown.

#include <memory>

#include "admin/console/console_bridge/console_session.hpp"
#include "admin/listener/router/admin_router.hpp"
#include "app/runtime/runtime_bindings.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_realtime {
class RealtimeService;
}

namespace korvane::main {

// The operation log's capacity: the queues, the broadcast and the store's batches.
inline constexpr std::uint64_t kOperationLogCapacity = 10000;

void bind_operation_log(runtime_bootstrap::RuntimeBindings& bindings);

// The administrator's view of the log: the stream and history routes over the running log
// (503 without one), the log output settings, whose saved window goes to the diagnostic log,
// and the event WebSocket over the log, the realtime service and the console user's session.
void add_operation_log_routes(admin_router::BaseRouterState& state, admin_router::AdminRouteSources& sources,
                              const std::shared_ptr<operation_log::OperationStoreHandle>& store,
                              const db::MainDatabase& database,
                              std::shared_ptr<admin_realtime::RealtimeService> realtime,
                              std::shared_ptr<console_bridge::ConsoleSessionSlot> console);

}  // namespace korvane::main
