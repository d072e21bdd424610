#pragma once
// The external-address task: 30 seconds after the start and then 6 hours after each cycle ended,
// one detection pass over the address echo and the external IPv6 check (on the blocking pool;
// neither asks the service while KORVANE_DYNVALE_OFFLINE is set), the operation event of a
// UPnP address adopted after a failed lookup, and the server-name check with its recorded
// verdicts. Detached; it ends with the runtime.

#include <chrono>
#include <memory>

#include "app/runtime/periodic_tasks/task_clock.hpp"
#include "network/outgoing_http/outgoing_http.hpp"
#include "network/server_name_check/server_name_check_service.hpp"
#include "rt/awaitable.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {

inline constexpr auto kExternalAddressFirstDelay = std::chrono::seconds(30);
inline constexpr auto kExternalAddressPause = std::chrono::seconds(21600);

struct ExternalAddressCycle {
  server_name_check::ServerNameCheckService check;  // its external address is the one refreshed
  std::shared_ptr<outgoing_http::HttpSender> sender;
  std::shared_ptr<operation_log::OperationStoreHandle> operation_store;  // optional
};

// One cycle: the detection pass, the adoption event, the server-name check.
rt::Awaitable<void> run_external_address_pass(const ExternalAddressCycle& cycle);

rt::Awaitable<void> run_external_address_cycle_on(ExternalAddressCycle cycle, std::shared_ptr<TaskClock> clock);

// On the steady clock with the real outgoing client.
rt::Awaitable<void> run_external_address_cycle(server_name_check::ServerNameCheckService check,
                                               std::shared_ptr<operation_log::OperationStoreHandle> operation_store);

}  // namespace korvane::runtime_bootstrap::periodic_tasks
