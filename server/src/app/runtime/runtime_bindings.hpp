#pragma once
// The calls that the start and the ordered shutdown of the service make into subsystems that
// are wired in later, as slots of one record. One production file fills the slots of the
// subsystems that exist; tests fill them with fakes. An empty slot means the subsystem is
// absent: the start leaves its member empty and the shutdown skips its step.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "app/runtime/startup_steps/registered_login_runtime.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/watch.hpp"
#include "app/runtime/channel_log/channel_log_writer.hpp"
#include "state/context/client_limits.hpp"
#include "state/context/fwd.hpp"
#include "state/context/runtime_error.hpp"
#include "state/context/session_runtime_context.hpp"
#include "app/runtime/share_storage_watch/share_storage_watch.hpp"
#include "storage/online_rates/online_rate_recorder.hpp"
#include "app/runtime/startup_steps/user_lifecycle_pusher.hpp"
#include "app/runtime/startup_steps/user_lifecycle_sink.hpp"
#include "network/update_check/available_update.hpp"
#include "network/dynvale_link/update/link_services.hpp"
#include "network/server_name_check/server_name_check_service.hpp"

namespace korvane::open_nap_listener {
struct ListenerRegistry;
}

namespace korvane::admin_https {
class AdminHttps;
}  // namespace korvane::admin_https

namespace korvane::runtime_bootstrap {

struct RuntimeStartState;

// The share runtime as it started, with the sending side of its storage state (the failure
// watcher subscribes to it).
struct ShareRuntimeStart {
  std::shared_ptr<shares::ShareRuntime> runtime;
  rt::watch::Sender<share_storage_watch::ShareStorageState> storage_state;
};

// The queue of one of the three link pushers that run only with a server-link runtime; what
// travels on it is the link layer's.
using LinkPushMessage = std::shared_ptr<const server_link::LinkPush>;
using LinkPushSender = rt::mpsc::UnboundedSender<LinkPushMessage>;
using LinkPushReceiver = rt::mpsc::Receiver<LinkPushMessage>;

// The live settings watch: every saved settings record, for the tasks that follow them.
using LiveSettings = std::shared_ptr<const open_nap_settings::OpenNapSettings>;
using LiveSettingsReceiver = rt::watch::Receiver<LiveSettings>;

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

// The subsystems the start itself starts, by step. An empty slot takes the path the start
// follows without that subsystem.
struct StartBindings {
  // Step 8: the operation log over the logs directory and the held share temp root's directory
  // (none when the root is not held); null when it cannot start. Blocking: run on the pool.
  std::function<std::shared_ptr<operation_log::OperationStoreHandle>(
      db::MainDatabase, const std::filesystem::path& logs_dir, std::optional<std::filesystem::path> temp_dir)>
      start_operation_log;
  // Records an operation event with its error id (system.share_storage_failed); whether the
  // store took it.
  std::function<bool(std::shared_ptr<operation_log::OperationStoreHandle>, std::string_view event,
                     std::string_view error_id)>
      record_operation_event;
  // Step 9: how the channel code writes one line into its file.
  channel_log::ChannelLogLineWriter channel_log_line_writer;
  // Step 18: the share runtime over the held share temp root; the share error id when it cannot
  // start. Without it the start reports "share-feature-unavailable" and logins go on without
  // shares.
  std::function<rt::Awaitable<std::expected<ShareRuntimeStart, std::string>>(std::shared_ptr<RuntimeStartState>)>
      start_share_runtime;
  // Step 26: the operation log's stream for the registered-login readiness checks.
  std::function<std::shared_ptr<runtime_bootstrap::startup_steps::OperationLogStreamChecks>(
      std::shared_ptr<operation_log::OperationStoreHandle>)>
      operation_log_stream;
  // Step 32: the online-rate recorder with the database and its queue capacity; its sender feeds
  // the registry's lifecycle recorder (none: no online rates are recorded).
  std::function<rt::Awaitable<std::optional<online_rates::OnlineRateSender>>(db::MainDatabase, std::uint64_t,
                                                                              rt::IoContextRef)>
      start_online_rate_recorder;
  // Step 33: the pusher tasks. The lifecycle pusher drains the lifecycle queue (without it no
  // sink is installed and the registry applies its changes at once); the other three run only
  // with a server-link runtime. The channel parts of sessions whose name stays online are
  // re-checked while links run (none without them).
  std::function<rt::Awaitable<void>(startup_steps::UserLifecycleReceiver, std::weak_ptr<server_link::LinkRuntime>,
                                    std::shared_ptr<session_registry::SessionRegistry>,
                                    std::shared_ptr<operation_log::OperationStoreHandle>,
                                    std::shared_ptr<startup_steps::ChannelPartRecheck>)>
      run_user_lifecycle_pusher;
  // With the lifecycle pusher: where a login or logout is recorded as the registry emits it
  // (none: the pusher records it from the queue).
  std::function<startup_steps::LifecycleEventRecorder(std::shared_ptr<operation_log::OperationStoreHandle>)>
      lifecycle_event_recorder;
  // The points pusher also publishes users of other links, through the remote-user directory.
  std::function<rt::Awaitable<void>(LinkPushReceiver, std::weak_ptr<server_link::LinkRuntime>,
                                    std::shared_ptr<remote_user_directory::RemoteUserDirectory>)>
      run_points_pusher;
  std::function<rt::Awaitable<void>(LinkPushReceiver, std::weak_ptr<server_link::LinkRuntime>)> run_consent_pusher;
  std::function<rt::Awaitable<void>(LinkPushReceiver, std::weak_ptr<server_link::LinkRuntime>)>
      run_registered_account_pusher;
  std::function<rt::Awaitable<void>(LinkPushReceiver, std::weak_ptr<server_link::LinkRuntime>)> run_share_count_pusher;
  // Step 34: the periodic tasks, in their start order, each detached.
  std::function<rt::Awaitable<void>(SessionRuntimeContext)> run_announcement_delivery;
  std::function<rt::Awaitable<void>(db::MainDatabase)> run_password_reissue_expiry;
  std::function<rt::Awaitable<void>(SessionRuntimeContext, SessionAdmission)> run_ban_expiry;
  std::function<rt::Awaitable<void>(SessionRuntimeContext)> run_forced_entry_confinement;
  std::function<rt::Awaitable<void>(SessionRuntimeContext)> run_minimum_share_sweep;
  // Started only when the start holds the access-rule database handle.
  std::function<rt::Awaitable<void>(std::shared_ptr<access_control::AccessRuleDatabase>)> run_access_rule_refresh;
  // Started only with a guild runtime.
  std::function<rt::Awaitable<void>(std::weak_ptr<guild::GuildRuntimeHandle>, LiveSettingsReceiver)>
      run_guild_identity_follower;
  std::function<rt::Awaitable<void>(SessionRuntimeContext, LiveSettingsReceiver, rt::watch::Receiver<bool> stop)>
      run_statistics_push;
  // The hardening of the quick hashes that link-synced accounts get, ending with the stop signal.
  std::function<rt::Awaitable<void>(db::MainDatabase, rt::watch::Receiver<bool> stop)> run_credential_hardening;
  // Step 40: the update check over the main database, filling the available-update slot.
  std::function<rt::Awaitable<void>(db::MainDatabase, std::shared_ptr<update_check::AvailableUpdateSlot>)>
      run_update_check;
  // Step 41: the external-address task over the service's server-name check, detached.
  std::function<rt::Awaitable<void>(server_name_check::ServerNameCheckService,
                                    std::shared_ptr<operation_log::OperationStoreHandle>)>
      run_external_address_cycle;
  // Step 41: the Dynvale link's loops over the service's link, detached; they end with the links.
  std::function<rt::Awaitable<void>(dynvale_update::LinkServices, rt::watch::Receiver<bool> stop)> run_dynvale_link;
  // Step 41: the admin HTTPS check task over the service's certificate service, detached; it
  // ends with the links.
  std::function<rt::Awaitable<void>(std::shared_ptr<admin_https::AdminHttps>, rt::watch::Receiver<bool> stop)>
      run_admin_https_checks;
  // Step 45: the restart of a privileged chat user: hands the restart over and starts the exit
  // of this process (blocking); the error's text when the hand-over failed. Empty: a restart
  // command is refused with that line.
  std::function<std::expected<void, std::string>(db::MainDatabase)> self_restart;
  // Step 35: the auxiliary listener supervisor; its handle is kept in the service.
  std::function<rt::Awaitable<void>(SessionRuntimeContext, SessionAdmission, std::shared_ptr<server_link::LinkRuntime>,
                                    rt::watch::Receiver<bool> stop)>
      run_auxiliary_listeners;
};

struct RuntimeBindings {
  // Keyed by the number of the start step after which the hook runs, in ascending order.
  std::multimap<int, InstallHook> install_hooks;
  StartBindings start;
  ShutdownBindings shutdown;
};

}  // namespace korvane::runtime_bootstrap
