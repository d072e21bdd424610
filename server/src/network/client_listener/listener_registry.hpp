#pragma once
// The listener registry: the table from client endpoint to the state of its listener, behind
// one async lock held across a whole reconciliation or shutdown (so they never overlap). Filled
// at start-up, reconciled when the listener settings change, drained at shutdown; it keeps the
// status table that the status route reads in step with every change.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>

#include "network/client_listener/client_listener.hpp"
#include "network/client_listener/listener_plan.hpp"
#include "network/client_listener/listener_status.hpp"
#include "unique_fd.hpp"
#include "rt/sync/async_mutex.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/task.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::open_nap_listener {

struct BoundListener {
  os_file::UniqueFd socket;
};
struct RunningListener {
  rt::watch::Sender<bool> stop;
  rt::JoinHandle<void> task;
  std::shared_ptr<ListenerStatusByte> status;
};
struct StoppedListener {};
struct FailedListener {
  std::string error_id;
};
using RegistryEntry = std::variant<BoundListener, RunningListener, StoppedListener, FailedListener>;

struct ListenerRegistryState {
  std::optional<ListenerContext> runtime_context;  // none: new endpoints are bound, not served
  std::chrono::steady_clock::duration stop_grace{};
  ListenerPlan desired;
  std::unordered_map<ListenEndpoint, RegistryEntry, ListenerEndpointHash> entries;
  bool closed = false;
};

struct ListenerRegistry {
  ListenerRegistry(rt::IoContextRef w, std::shared_ptr<ListenerStatusTable> v) : where(w), view(std::move(v)) {}
  rt::IoContextRef where;  // where listener tasks run
  rt::AsyncMutex<ListenerRegistryState> state;
  std::shared_ptr<ListenerStatusTable> view;  // what the status route reads
};

// A bind failure of a reconciliation: the family of the endpoint that could not be bound.
struct ListenerBindFailure {
  bans::IpAddress::Family family = bans::IpAddress::Family::V4;
  ListenEndpoint endpoint;
  friend bool operator==(const ListenerBindFailure&, const ListenerBindFailure&) = default;
};

// Binds every endpoint of the plan in order and starts its listener (a failure is recorded as
// "OPENNAP_BIND_FAILED" and the others go on).
rt::Awaitable<std::shared_ptr<ListenerRegistry>> start_client_listeners(ListenerPlan plan,
                                                                         std::optional<ListenerContext> context,
                                                                         std::chrono::steady_clock::duration stop_grace,
                                                                         rt::IoContextRef where,
                                                                         std::shared_ptr<ListenerStatusTable> view);

// Serves the new plan: new endpoints are bound and started, endpoints no longer planned are
// stopped, and endpoints in both keep their listener untouched. A bind failure of an endpoint
// that is not best-effort stops this call's new listeners and leaves the registry as it was.
rt::Awaitable<std::expected<void, ListenerBindFailure>> apply_listener_plan(ListenerRegistry& registry,
                                                                           ListenerPlan plan);

// Stops a running entry's task (its stop signal, then the grace, then an abort); drops others.
rt::Awaitable<void> stop_listener(RegistryEntry entry, std::chrono::steady_clock::duration stop_grace);

// Every listener asked to stop first, then each stopped in turn; every endpoint stays listed as
// stopped, and the registry never binds again.
rt::Awaitable<void> stop_all_listeners(ListenerRegistry& registry);

}  // namespace korvane::open_nap_listener
