#include "admin/listener/lifecycle/admin_server.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "admin/listener/lifecycle/admin_listener.hpp"
#include "admin/listener/lifecycle/connection_limits.hpp"
#include "admin/listener/lifecycle/http_connection.hpp"
#include "base/os_error/os_error_text.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::admin_lifecycle {

namespace asio = boost::asio;

namespace {

enum class AdminTaskError { Panicked = 1, Cancelled = 2 };

class AdminTaskCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "admin task"; }
  std::string message(int value) const override {
    return value == static_cast<int>(AdminTaskError::Cancelled) ? "task was cancelled" : "task panicked";
  }
};

using InstanceOutcome = std::expected<void, std::error_code>;


rt::Awaitable<void> merge_stop(rt::watch::Receiver<bool> admin_stop, rt::watch::Receiver<bool> instance_stop,
                               rt::watch::Sender<bool> signal) {
  while (true) {
    if (admin_stop.borrow_and_update() || instance_stop.borrow_and_update()) {
      (void)signal.send(true);
      co_return;
    }
    auto changed = co_await rt::select_random(admin_stop.changed_branch(), instance_stop.changed_branch());
    const bool closed = changed.index() == 0 ? !std::get<0>(changed) : !std::get<1>(changed);
    if (closed) co_return;  // the signal's sender goes with this task
  }
}

// Waits for the instance up to the grace period, then aborts it and waits until it has ended.
rt::Awaitable<void> stop_instance(rt::JoinHandle<InstanceOutcome>& instance) {
  auto joined = co_await rt::timeout(kInstanceStopGrace, instance.join());
  if (joined) co_return;
  instance.abort();
  (void)co_await instance.join();
}

std::error_code task_failure(const rt::JoinError& error) {
  return std::error_code(static_cast<int>(error.is_cancelled() ? AdminTaskError::Cancelled : AdminTaskError::Panicked),
                         admin_task_category());
}

// Binds the address that the rebind asks for, falling back to the current one (unless the
// request is loopback and the current address is not) and then to the recovery address.
std::expected<BoundAdminListener, AdminServerError> rebind(const AdminSocketAddress& requested,
                                                           const AdminSocketAddress& current,
                                                           const DiagnosticSink& diagnostics) {
  auto bound = bind_admin_socket(requested);
  if (!bound) {
    diagnostics(fmt::format("{}{} error={}", kRebindDegradedAddressPrefix, admin_http::to_text(requested),
                            os_error::os_error_text(bound.error())));
    const bool leave_for_loopback =
        admin_http::is_loopback_address(requested.ip) && !admin_http::is_loopback_address(current.ip);
    if (!leave_for_loopback) bound = bind_admin_socket(current);
    if (!bound) bound = bind_admin_socket(recovery_address());
    if (!bound) return std::unexpected(bind_error(recovery_address(), bound.error()));
  }
  if (bound->local_address() != requested) {
    diagnostics(fmt::format("{}{}", kRebindDegradedOpenedPrefix, admin_http::to_text(bound->local_address())));
  }
  return std::move(*bound);
}

// One connection while it holds its slot.
rt::Awaitable<void> serve_counted_connection(AdminConnection connection,
                                             std::shared_ptr<const admin_http::AdminService> service,
                                             os_signal::ShutdownWaiter finish, rt::mpsc::UnboundedSender<int> alive,
                                             AdminConnectionLimits::Slot slot, AdminConnectionTimes times) {
  co_await serve_admin_connection(std::move(connection), std::move(service), std::move(finish), std::move(alive),
                                  times, slot.mark());
}

}  // namespace

const std::error_category& admin_task_category() {
  static const AdminTaskCategory category;
  return category;
}

rt::watch::Receiver<bool> admin_stop_signal(rt::IoContextRef where, rt::watch::Receiver<bool> admin_stop,
                                            rt::watch::Receiver<bool> instance_stop) {
  const bool first = admin_stop.borrow() || instance_stop.borrow();
  auto [signal, receiver] = rt::watch::channel<bool>(first);
  // Detached: it ends with the first stop or when either input loses its sender.
  (void)rt::spawn(where, merge_stop(std::move(admin_stop), std::move(instance_stop), std::move(signal)));
  return std::move(receiver);
}

rt::Awaitable<std::expected<void, std::error_code>> serve_admin_instance(
    AdminListener listener, std::shared_ptr<const admin_http::AdminService> service,
    rt::watch::Receiver<bool> stop_signal, DiagnosticSink diagnostics, AdminConnectionTimes times) {
  const rt::IoContextRef where(co_await asio::this_coro::executor);
  auto [finish, finish_waiter] = os_signal::make_shutdown_request();
  auto [alive, connections] = rt::mpsc::unbounded<int>();
  auto limits = std::make_shared<AdminConnectionLimits>();
  while (true) {
    auto connection = co_await accept_admin_connection(listener, stop_signal, diagnostics);
    if (!connection) break;
    auto slot = limits->admit(connection->peer.peer.ip);
    if (!slot) continue;  // past a bound: the connection closes without a reply
    (void)rt::spawn(where, serve_counted_connection(std::move(*connection), service, finish_waiter, alive,
                                                    std::move(*slot), times));
  }
  listener.close();
  (void)finish.request();
  { auto dropped = std::move(alive); }
  // Every connection task holds a sender: the queue reports closed once the last has ended.
  (void)co_await connections.recv();
  co_return InstanceOutcome{};
}

rt::Awaitable<std::expected<void, AdminServerError>> run_admin_server(
    BoundAdminListener listener, admin_http::AdminService router, rt::watch::Receiver<bool> admin_stop,
    rt::watch::Receiver<AdminSocketAddress> bind_address, std::shared_ptr<AdminAccessRuntime> access,
    std::shared_ptr<admin_https::AdminHttpsState> https, DiagnosticSink diagnostics, AdminConnectionTimes times) {
  const auto executor = co_await asio::this_coro::executor;
  const rt::IoContextRef where(executor);
  const auto service = std::make_shared<const admin_http::AdminService>(std::move(router));
  bool watch_bind = true;
  while (true) {
    const auto current = socket_local_address(listener.fd());
    if (!current) co_return std::unexpected(AdminServerError{AdminServerError::Serve{current.error()}});
    auto [instance_stop, instance_stop_receiver] = rt::watch::channel<bool>(false);
    auto stop_signal = admin_stop_signal(where, admin_stop, std::move(instance_stop_receiver));
    AdminListener admin_listener(std::move(listener), access, https, executor);
    auto instance = rt::spawn(where, serve_admin_instance(std::move(admin_listener), service, std::move(stop_signal),
                                                          diagnostics, times));
    // Should this task be aborted, the instance stop's sender goes with its frame, and the
    // instance's stop signal with it: the instance stops instead of serving on detached.
    bool rebinding = false;
    while (!rebinding) {
      std::variant<rt::JoinBranch<InstanceOutcome>::Output, std::expected<void, rt::RecvError>, bool> event;
      if (watch_bind) {
        auto woke = co_await rt::select_random(instance.join_branch(), admin_stop.changed_branch(),
                                               bind_address.changed_branch());
        if (woke.index() == 0) event.emplace<0>(std::move(std::get<0>(woke)));
        if (woke.index() == 1) event.emplace<1>(std::get<1>(woke));
        if (woke.index() == 2) event.emplace<2>(std::get<2>(woke).has_value());
      } else {
        auto woke = co_await rt::select_random(instance.join_branch(), admin_stop.changed_branch());
        if (woke.index() == 0) event.emplace<0>(std::move(std::get<0>(woke)));
        if (woke.index() == 1) event.emplace<1>(std::get<1>(woke));
      }
      if (event.index() == 0) {
        auto& ended = std::get<0>(event);
        if (!ended) co_return std::unexpected(AdminServerError{AdminServerError::Serve{task_failure(ended.error())}});
        if (!*ended) co_return std::unexpected(AdminServerError{AdminServerError::Serve{ended->error()}});
        co_return std::expected<void, AdminServerError>{};
      }
      if (event.index() == 1) {
        const bool closed = !std::get<1>(event);
        if (!closed && !admin_stop.borrow()) continue;
        co_await stop_instance(instance);
        co_return std::expected<void, AdminServerError>{};
      }
      if (!std::get<2>(event)) {
        watch_bind = false;  // nobody can publish a new address any more
        continue;
      }
      rebinding = true;
    }
    (void)instance_stop.send(true);
    co_await stop_instance(instance);
    const AdminSocketAddress requested = bind_address.borrow();
    auto bound = rebind(requested, *current, diagnostics);
    if (!bound) co_return std::unexpected(std::move(bound.error()));
    access->set_bind_address(bound->local_address());
    listener = std::move(*bound);
  }
}

}  // namespace korvane::admin_lifecycle
