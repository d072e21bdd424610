#pragma once
// The calls that the start and the ordered shutdown of the service make into subsystems that
// are wired in later, as slots of one record. One production file fills the slots of the
// subsystems that exist; tests fill them with fakes. An empty slot means the subsystem is
// absent: the start leaves its member empty and the shutdown skips its step.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "rt/awaitable.hpp"
#include "runtime_bootstrap/fwd.hpp"
#include "runtime_bootstrap/runtime_error.hpp"

namespace korvane::open_nap_listener {
struct ListenerRegistry;
}

namespace korvane::runtime_bootstrap {

struct RuntimeStartState;

// A step of the start that a subsystem adds where it belongs: it fills its members of the
// service in progress or ends the start with an error.
using InstallHook =
    std::function<rt::Awaitable<std::expected<void, OpenNapRuntimeError>>(std::shared_ptr<RuntimeStartState> start)>;

// What the ordered shutdown asks of the subsystems it stops. Blocking slots run on the pool.
struct ShutdownBindings {
  // Asks every client listener to stop and waits for each within its grace.
  std::function<rt::Awaitable<void>(std::shared_ptr<open_nap_listener::ListenerRegistry>)> stop_client_listeners;
  // Marks the share runtime closed, wakes its waiters and sends the writer its stop request.
  std::function<rt::Awaitable<void>(std::shared_ptr<shares::ShareRuntime>)> begin_share_shutdown;
  // The shutdown notice to the linked servers; the name of its error, if any
  // (EncodingUnavailable, PayloadTooLarge, RuntimeUnavailable).
  std::function<rt::Awaitable<std::optional<std::string>>(std::shared_ptr<server_link::LinkNoticeSender>)>
      notify_linked_servers;
  // Blocking: stops and joins the cleanup retry worker and saves the transfer totals; the
  // registry error text, if any.
  std::function<std::optional<std::string>(std::shared_ptr<session_registry::SessionRegistry>)>
      shutdown_session_registry;
  // Takes the writer's task out, sends the stop request again and waits for the writer; the
  // share error id when it ended with an error ("share-writer-task-failed" when it panicked).
  std::function<rt::Awaitable<std::optional<std::string>>(std::shared_ptr<shares::ShareRuntime>)> stop_share_writer;
  // The blocking close of the share storage, or none when the share runtime is not running.
  std::function<rt::Awaitable<std::function<void()>>(std::shared_ptr<shares::ShareRuntime>)> share_store_closer;
  // Blocking: closes the operation store and waits for its writer thread.
  std::function<void(std::shared_ptr<operation_log::OperationStoreHandle>)> close_operation_store;
  // Takes the held share temp root out and releases it; its warning count, none when no root
  // was held.
  std::function<rt::Awaitable<std::optional<std::uint64_t>>(std::shared_ptr<shares::ShareRuntime>)>
      release_share_temp_root;
};

struct RuntimeBindings {
  // Keyed by the number of the start step after which the hook runs, in ascending order.
  std::multimap<int, InstallHook> install_hooks;
  ShutdownBindings shutdown;
};

}  // namespace korvane::runtime_bootstrap
