#pragma once
// The client listeners of the running service: the start step that builds the connection
// context, plans the endpoints and starts one listener per endpoint, and the shutdown step that
// stops them all. Wired in through the runtime bindings.

#include <memory>

#include "rt/awaitable.hpp"
#include "app/runtime/runtime_bindings.hpp"

namespace korvane::open_nap_listener {
struct ListenerRegistry;
}

namespace korvane::runtime_bootstrap {

// The step that makes the handles the listeners share with the session runtime context, and
// the start step of the client listeners (after the admission and the other services exist).
inline constexpr int kListenerContextStep = 23;
inline constexpr int kClientListenerStartStep = 38;

// Makes the listeners' shared handles (login time-out, counters, the connections' shutdown
// watch, whose sender the service keeps) for the session runtime context.
rt::Awaitable<std::expected<void, OpenNapRuntimeError>> prepare_listener_shared_context(
    std::shared_ptr<RuntimeStartState> start);

// Builds the connection and listener contexts from the settings snapshot and the client I/O
// limits, plans the endpoints and starts the listeners; fills the service's listener members.
rt::Awaitable<std::expected<void, OpenNapRuntimeError>> start_client_listener_set(
    std::shared_ptr<RuntimeStartState> start);

// Asks every listener to stop and waits for them (each within its grace).
rt::Awaitable<void> stop_client_listener_set(std::shared_ptr<open_nap_listener::ListenerRegistry> registry);

}  // namespace korvane::runtime_bootstrap
