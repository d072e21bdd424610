#include "app/bindings/operation_log_bindings.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "admin/console/events_socket/events_socket_route.hpp"
#include "admin/settings/log_settings/log_output_routes.hpp"
#include "admin/console/operation_log/operation_log_routes.hpp"
#include "app/process/diagnostic_log.hpp"
#include "app/runtime/startup_steps/user_lifecycle_pusher.hpp"
#include "commands/linked/user_relay/link_user_messages.hpp"
#include "links/propagation/user_publication.hpp"
#include "links/runtime/link_runtime.hpp"
#include "links/runtime/pending_user_publications.hpp"
#include "state/observability/operation_log/operation_events.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"
#include "state/observability/operation_log/operation_store.hpp"

namespace korvane::main {
namespace {

using operation_log::OperationStoreHandle;

// The registered-login checks' view of the log: usable while its state lock is not poisoned.
class OperationLogStream final : public runtime_bootstrap::startup_steps::OperationLogStreamChecks {
 public:
  explicit OperationLogStream(operation_log::OperationLog log) : log_(std::move(log)) {}
  bool lock_usable() const override { return log_ && !log_->locked.is_poisoned(); }
  bool second_check() const override { return log_ != nullptr; }
  std::uint8_t state() const override { return lock_usable() ? 255 : 0; }

 private:
  operation_log::OperationLog log_;
};

// The pusher's publications over the link runtime, upgraded afresh for each: once the runtime is
// gone there is nobody to publish to, which counts as done. Each login and logout it is handed
// was noted as on its way to the links when it was queued; it is noted published once its record
// or removal is queued on the links (or failed), and once the pusher ends nothing is on its way.
class LinkLifecyclePublication final : public runtime_bootstrap::startup_steps::LifecyclePublication {
 public:
  explicit LinkLifecyclePublication(std::weak_ptr<server_link::LinkRuntime> runtime)
      : runtime_(std::move(runtime)), pending_(pending_of(runtime_)) {}
  LinkLifecyclePublication(const LinkLifecyclePublication&) = delete;
  LinkLifecyclePublication& operator=(const LinkLifecyclePublication&) = delete;
  ~LinkLifecyclePublication() override {
    if (pending_) pending_->close();
  }

  rt::Awaitable<bool> user_online(std::string nickname) override {
    co_return co_await publish_noted(std::move(nickname), true);
  }
  rt::Awaitable<bool> user_offline(std::string nickname) override {
    co_return co_await publish_noted(std::move(nickname), false);
  }
  rt::Awaitable<void> user_offline_by_collision(std::string nickname) override {
    if (pending_) pending_->note_published(nickname);
    co_return;
  }
  rt::Awaitable<bool> data_port_changed(std::string display_name, std::string port_text) override {
    auto runtime = runtime_.lock();
    if (!runtime) co_return true;
    co_return co_await server_link::publish_data_port_change(*runtime, std::move(display_name), std::move(port_text));
  }
  rt::Awaitable<bool> speed_changed(session_registry::SessionLinkRecord record) override {
    auto runtime = runtime_.lock();
    if (!runtime) co_return true;
    co_return co_await server_link::publish_speed_change(*runtime, std::move(record));
  }
  rt::Awaitable<void> end_linked_requests(std::string nickname, session_registry::SessionHandle session) override {
    auto runtime = runtime_.lock();
    if (!runtime) co_return;
    auto ending = linked_user_relay::end_linked_requests_of_ended_session(runtime->user_message_router(),
                                                                          std::move(nickname), session);
    co_await std::move(ending);
  }

 private:
  // The login's record or the logout's removal published, and the name noted published after
  // it whatever the outcome.
  rt::Awaitable<bool> publish_noted(std::string nickname, bool online) {
    bool published = true;
    if (auto runtime = runtime_.lock()) {
      auto publishing = online ? server_link::publish_online_user(*runtime, nickname)
                               : server_link::publish_user_offline(*runtime, nickname);
      published = co_await std::move(publishing);
    }
    if (pending_) pending_->note_published(nickname);
    co_return published;
  }
  static std::shared_ptr<server_link::PendingUserPublications> pending_of(
      const std::weak_ptr<server_link::LinkRuntime>& runtime) {
    auto held = runtime.lock();
    return held ? held->pending_user_publications() : nullptr;
  }

  std::weak_ptr<server_link::LinkRuntime> runtime_;
  std::shared_ptr<server_link::PendingUserPublications> pending_;
};

// The health figures of a running log, each read once from its atomic; the retention in days is
// kept for the handles' readers.
class OperationLogHealth final : public observability::ObservabilityHandles {
 public:
  OperationLogHealth(operation_log::OperationLog log,
                     std::shared_ptr<const operator_notices::WallopDispatchCounters> notices)
      : log_(std::move(log)), notices_(std::move(notices)) {}

  observability::ObservabilityHealth read_health() const override {
    observability::ObservabilityHealth health;
    const auto& file = log_->file_health();
    health.file_unhealthy = file.degraded.load();
    health.file_enqueue_dropped_events = log_->file_writer_misses();
    health.file_worker_io_failures = file.write_failures.load();
    health.operation_unhealthy = log_->dropped();
    health.operation_failures = log_->dropped_events();
    if (notices_) {
      health.wallop_registry_snapshot_failed = notices_->registry_snapshot_failed.load();
      health.wallop_dispatch_degraded = notices_->degraded.load();
      health.wallop_dispatch_attempted = notices_->attempted.load();
      health.wallop_dispatch_enqueued = notices_->enqueued.load();
      health.wallop_dispatch_stale = notices_->stale.load();
      health.wallop_dispatch_full = notices_->full.load();
      health.wallop_dispatch_closed = notices_->closed.load();
    }
    return health;
  }

  void set_retention_days(std::uint32_t days) override { retention_days_.store(std::max<std::uint32_t>(days, 1)); }

 private:
  operation_log::OperationLog log_;
  std::shared_ptr<const operator_notices::WallopDispatchCounters> notices_;
  std::atomic<std::uint32_t> retention_days_{1};
};

}  // namespace

std::shared_ptr<observability::ObservabilityHandles> operation_log_observability(
    operation_log::OperationLog log, std::shared_ptr<const operator_notices::WallopDispatchCounters> notices) {
  if (!log) return nullptr;
  return std::make_shared<OperationLogHealth>(std::move(log), std::move(notices));
}

void bind_operation_log(runtime_bootstrap::RuntimeBindings& bindings) {
  auto& start = bindings.start;
  // Start-up goes on without the log when it cannot start; nothing is printed here.
  start.start_operation_log = [](db::MainDatabase database, const std::filesystem::path& logs_dir,
                                 std::optional<std::filesystem::path> temp_dir) -> std::shared_ptr<OperationStoreHandle> {
    auto opened = operation_log::open_operation_log(database, logs_dir, kOperationLogCapacity, std::move(temp_dir));
    if (!opened) return nullptr;
    return std::move(*opened);
  };
  start.record_operation_event = [](std::shared_ptr<OperationStoreHandle> store, std::string_view,
                                    std::string_view error_id) {
    if (!store) return false;
    return operation_log::record_operation_event(*store->log(),
                                                 operation_log::ShareStorageFailed{std::string(error_id)}) ==
           operation_log::kRecorded;
  };
  start.operation_log_stream = [](std::shared_ptr<OperationStoreHandle> store)
      -> std::shared_ptr<runtime_bootstrap::startup_steps::OperationLogStreamChecks> {
    if (!store) return nullptr;
    return std::make_shared<OperationLogStream>(store->log());
  };
  start.run_user_lifecycle_pusher = [](runtime_bootstrap::startup_steps::UserLifecycleReceiver lifecycle,
                                       std::weak_ptr<server_link::LinkRuntime> runtime,
                                       std::shared_ptr<session_registry::SessionRegistry> registry,
                                       std::shared_ptr<OperationStoreHandle> store,
                                       std::shared_ptr<runtime_bootstrap::startup_steps::ChannelPartRecheck> parts)
      -> rt::Awaitable<void> {
    operation_log::OperationLog log = store ? store->log() : nullptr;
    std::shared_ptr<runtime_bootstrap::startup_steps::LifecyclePublication> publication;
    if (!runtime.expired()) publication = std::make_shared<LinkLifecyclePublication>(std::move(runtime));
    return runtime_bootstrap::startup_steps::run_user_lifecycle_pusher(std::move(lifecycle), std::move(registry),
                                                                       std::move(log), std::move(publication),
                                                                       std::move(parts));
  };
  start.lifecycle_event_recorder = [](std::shared_ptr<OperationStoreHandle> store)
      -> runtime_bootstrap::startup_steps::LifecycleEventRecorder {
    operation_log::OperationLog log = store ? store->log() : nullptr;
    if (!log) return {};
    return [log = std::move(log)](const session_registry::LifecycleEvent& event) {
      runtime_bootstrap::startup_steps::record_lifecycle_event(*log, event);
    };
  };
  bindings.shutdown.close_operation_store = [](std::shared_ptr<OperationStoreHandle> store) {
    if (store) operation_log::close_operation_store(*store->log());
  };
}

void add_operation_log_routes(admin_router::BaseRouterState& state, admin_router::AdminRouteSources& sources,
                              const std::shared_ptr<OperationStoreHandle>& store, const db::MainDatabase& database,
                              std::shared_ptr<admin_realtime::RealtimeService> realtime,
                              std::shared_ptr<console_bridge::ConsoleSessionSlot> console,
                              std::shared_ptr<const operator_notices::WallopDispatchCounters> notices) {
  state = admin_router::with_observability(std::move(state),
                                           operation_log_observability(store ? store->log() : nullptr, std::move(notices)));
  auto routes = std::make_shared<const admin_operation_log::OperationLogRouteState>(
      admin_operation_log::OperationLogRouteState{store ? store->log() : nullptr, database, {}, {},
                                                  store ? std::optional(store->log_directory()) : std::nullopt});
  state.log_stream = admin_operation_log::operation_log_stream_service(routes);
  state.log_history = admin_operation_log::operation_log_history_service(routes);
  sources.log_output = log_settings::log_output_routes({database, lib::set_diagnostic_log_expires_at, {}});
  auto events = std::make_shared<admin_events_socket::EventsSocketSources>();
  events->realtime = std::move(realtime);
  events->log = store ? store->log() : nullptr;
  events->database = database;
  events->console = std::move(console);
  sources.events_socket = admin_events_socket::events_socket_router(std::move(events));
}

}  // namespace korvane::main
