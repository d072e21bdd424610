#pragma once
// The operation log in the service: its start over the logs directory, the share-storage event,
// the stream the registered-login checks read, the lifecycle pusher that records logins and
// logouts, and the store's close at shutdown.

#include "app/runtime/runtime_bindings.hpp"

namespace korvane::main {

// The operation log's capacity: the queues, the broadcast and the store's batches.
inline constexpr std::uint64_t kOperationLogCapacity = 10000;

void bind_operation_log(runtime_bootstrap::RuntimeBindings& bindings);

}  // namespace korvane::main
