#pragma once
// The administration server's supervisor and its serve instances. The serve sequence binds the
// listener (admin_bind.hpp), builds the router, then starts run_admin_server as a task; at
// shutdown it sends true on the administration stop channel and awaits the task. A new value on
// the bind-address channel (AdminAccessRuntime's publisher) moves the listener: the old
// instance stops, the new address is bound (falling back to the previous one, then to the
// recovery address) and a new instance serves the same router there.

#include <chrono>
#include <expected>
#include <memory>
#include <string_view>
#include <system_error>

#include "admin/listener/http/admin_exchange.hpp"
#include "admin/listener/lifecycle/admin_access_runtime.hpp"
#include "admin/listener/lifecycle/admin_bind.hpp"
#include "admin/listener/lifecycle/connection_times.hpp"
#include "admin/listener/https/admin_https_state.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::admin_lifecycle {

inline constexpr auto kInstanceStopGrace = std::chrono::seconds(2);
inline constexpr std::string_view kRebindDegradedAddressPrefix = "KORVANE_ADMIN_REBIND_DEGRADED address=";
inline constexpr std::string_view kRebindDegradedOpenedPrefix = "KORVANE_ADMIN_REBIND_DEGRADED opened=";

class AdminListener;

// Runs until the administration stop channel holds true or loses its sender (success, after
// the instance stopped within 2 seconds or was aborted), until an instance ends by itself (its
// result; a panicked or cancelled instance is Serve), or until a rebind cannot bind even the
// recovery address (Bind). The bind-address channel's value at the start counts as seen.
rt::Awaitable<std::expected<void, AdminServerError>> run_admin_server(
    BoundAdminListener listener, admin_http::AdminService router, rt::watch::Receiver<bool> admin_stop,
    rt::watch::Receiver<AdminSocketAddress> bind_address, std::shared_ptr<AdminAccessRuntime> access,
    std::shared_ptr<admin_https::AdminHttpsState> https, DiagnosticSink diagnostics = write_stderr_diagnostic,
    AdminConnectionTimes times = {});

// A stop signal for one instance: true once the administration stop or the instance stop holds
// true; its sender is dropped (which also means stop) when either of those loses its sender
// first. A merge task of its own keeps it up to date.
rt::watch::Receiver<bool> admin_stop_signal(rt::IoContextRef where, rt::watch::Receiver<bool> admin_stop,
                                            rt::watch::Receiver<bool> instance_stop);

// Serves connections from the listener until the stop signal; then closes the listener, asks
// open connections to finish (requests in progress complete, idle ones close) and waits until
// all have ended. No time limit of its own. At most 256 connections at once, 32 from one
// address other than loopback; a connection past either is closed at accept without a reply.
rt::Awaitable<std::expected<void, std::error_code>> serve_admin_instance(
    AdminListener listener, std::shared_ptr<const admin_http::AdminService> service,
    rt::watch::Receiver<bool> stop_signal, DiagnosticSink diagnostics, AdminConnectionTimes times = {});

// The error category of an instance task that panicked or was cancelled.
const std::error_category& admin_task_category();

}  // namespace korvane::admin_lifecycle
