#include "app/bindings/bindings.hpp"

#include <memory>
#include <utility>

#include "settings/access_rules/resolved_rule_addresses.hpp"
#include "admin/access/access_control/access_control_routes.hpp"
#include "admin/operations/management/host_name_provider.hpp"
#include "admin/operations/operator_activity/operator_activity_layer.hpp"
#include "admin/operations/management/language_packs.hpp"
#include "admin/operations/management/ui_locale.hpp"
#include "admin/console/metrics_route/statistics_route.hpp"
#include "admin/access/access_settings/admin_access_routes.hpp"
#include "admin/listener/base_router/base_router.hpp"
#include "admin/listener/base_router/console_bootstrap.hpp"
#include "admin/listener/http/admin_exchange.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/peer_address.hpp"
#include "admin/listener/lifecycle/admin_access_runtime.hpp"
#include "admin/listener/lifecycle/admin_bind.hpp"
#include "admin/listener/lifecycle/admin_server.hpp"
#include "admin/operations/backup_restore/backup_operation_log.hpp"
#include "admin/operations/backup_restore/backup_router.hpp"
#include "admin/operations/points/points_operation_log.hpp"
#include "admin/operations/points/points_routes.hpp"
#include "admin/listener/router/admin_router.hpp"
#include "admin/settings/settings_families/family_revision.hpp"
#include "admin/settings/settings_families/family_routes.hpp"
#include "admin/settings/settings_families/language_family.hpp"
#include "protocol/language/language_file.hpp"
#include "protocol/language/language_loader.hpp"
#include "settings/control/open_nap_settings_control.hpp"
#include "admin/access/session_auth/admin_auth_router.hpp"
#include "admin/listener/https/admin_https_state.hpp"
#include "state/channels/membership/texts/channel_log_lines.hpp"
#include "app/bindings/admin_api_bindings.hpp"
#include "app/bindings/admin_route_bindings.hpp"
#include "app/bindings/console_bindings.hpp"
#include "app/bindings/console_bridge_bindings.hpp"
#include "app/bindings/facenap_import_bindings.hpp"
#include "app/bindings/forced_entry_channels.hpp"
#include "app/bindings/link_sync_hook_bindings.hpp"
#include "app/bindings/linked_command_bindings.hpp"
#include "app/bindings/linked_share_query_bindings.hpp"
#include "app/process/serve_services/self_restart.hpp"
#include "rt/tasks/task.hpp"
#include "app/bindings/operation_log_bindings.hpp"
#include "app/bindings/realtime_bindings.hpp"
#include "admin/console/realtime/realtime_routes.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"
#include "app/process/serve_services/status_routes.hpp"
#include "app/runtime/channel_list_step.hpp"
#include "app/runtime/configured_links_step.hpp"
#include "app/runtime/link_runtime_step.hpp"
#include "app/runtime/client_listeners.hpp"
#include "app/runtime/guild_runtime_step.hpp"
#include "guild/service/guild_runtime_handle.hpp"
#include "app/runtime/auxiliary_listeners.hpp"
#include "admin/settings/dynvale/dynvale_routes.hpp"
#include "app/runtime/periodic_tasks/admin_https_task.hpp"
#include "app/runtime/periodic_tasks/dynvale_link_task.hpp"
#include "app/runtime/periodic_tasks/external_address_cycle.hpp"
#include "app/runtime/periodic_tasks/upnp_mapping_task.hpp"
#include "rt/runtime/blocking.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "admin/settings/admin_https/admin_https_routes.hpp"
#include "admin/settings/reachability/outward_routes.hpp"
#include "admin/settings/reachability/server_name_check_route.hpp"
#include "network/dynvale_link/account/account_dynvale.hpp"
#include "network/dynvale_link/dynvale_handle.hpp"
#include "network/external_address/detected_address.hpp"
#include "network/outgoing_http/outgoing_http.hpp"
#include "network/update_check/update_check_fetch.hpp"
#include "app/runtime/periodic_tasks/announcement_task.hpp"
#include "app/runtime/periodic_tasks/credential_hardening_task.hpp"
#include "app/runtime/periodic_tasks/housekeeping_task.hpp"
#include "links/propagation/state_pushers.hpp"
#include "app/bindings/link_service_bindings.hpp"
#include "app/bindings/metric_bindings.hpp"
#include "links/runtime/link_runtime.hpp"
#include "app/runtime/periodic_tasks/housekeeping_tasks.hpp"
#include "app/runtime/periodic_tasks/minimum_share_sweep.hpp"
#include "app/runtime/periodic_tasks/statistics_push.hpp"
#include "app/runtime/runtime_start.hpp"
#include "app/runtime/share_runtime_step.hpp"
#include "commands/execution/execution_frame.hpp"
#include "commands/execution/server_admin/server_administration.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "state/observability/metric_worker/metric_worker.hpp"
#include "state/observability/process_metrics/process_sampler.hpp"
#include "state/session_registry/session_registry.hpp"
#include "rt/runtime/blocking.hpp"
#include "base/diagnostic_line/stderr_line.hpp"

namespace korvane::admin_lifecycle {

// The finished admin router as the serve sequence hands it to the server.
class AdminRouter {
 public:
  explicit AdminRouter(admin_http::AdminService built) : service(std::move(built)) {}
  admin_http::AdminService service;
};

class AdminBindAddressWatch {
 public:
  explicit AdminBindAddressWatch(rt::watch::Receiver<AdminSocketAddress> watch) : receiver(std::move(watch)) {}
  rt::watch::Receiver<AdminSocketAddress> receiver;
};

}  // namespace korvane::admin_lifecycle

namespace korvane::main {
namespace {

using admin_http::AdminSocketAddress;

// The access rules' database with an empty cache of their resolved host names, for the hourly
// refresh.
rt::Awaitable<std::expected<void, runtime_bootstrap::OpenNapRuntimeError>> install_access_rule_cache(
    std::shared_ptr<runtime_bootstrap::RuntimeStartState> start) {
  start->access_rules = std::make_shared<access_control::AccessRuleDatabase>(
      start->inputs.database, std::make_shared<access_rules::ResolvedRuleAddresses>());
  co_return std::expected<void, runtime_bootstrap::OpenNapRuntimeError>{};
}

}  // namespace

// One line per landed subsystem. Not landed yet, so their slots stay empty and the server runs
// without them: the UPnP task, and the service's link pushers other than the
// lifecycle one, link notice, configured links and
// the links' redirect candidates for the meta port (no install hooks, no start or shutdown steps).
lib::ServiceBindings production_service_bindings() {
  lib::ServiceBindings bindings;

  // The outgoing client's global state and CA file, the Dynvale base address and the update
  // check's stand-in endpoint, from the environment, once and before any thread starts.
  outgoing_http::initialize_outgoing_http();
  external_address::initialize_dynvale_api_base();
  external_address::initialize_dynvale_ipv6_base();
  update_check::initialize_update_check_endpoint();

  // The operation log: started before the registry, its store closed late in the shutdown; the
  // lifecycle pusher records logins and logouts in it.
  bind_operation_log(bindings.runtime);

  // The console's stored language is the language of the server's own texts from the start.
  bindings.runtime.install_hooks.emplace(kUiLocaleStep, apply_stored_ui_locale_step);

  // The client listeners: started with the service, stopped first by the ordered shutdown.
  bindings.runtime.install_hooks.emplace(runtime_bootstrap::kListenerContextStep,
                                         runtime_bootstrap::prepare_listener_shared_context);
  // The console user is online before the first client can log in; the listeners' execution
  // context then shares its slot.
  bindings.runtime.install_hooks.emplace(runtime_bootstrap::kClientListenerStartStep, open_console_session_step);
  bindings.runtime.install_hooks.emplace(runtime_bootstrap::kClientListenerStartStep,
                                         runtime_bootstrap::start_client_listener_set);
  bindings.runtime.shutdown.stop_client_listeners = runtime_bootstrap::stop_client_listener_set;
  // The auxiliary listeners (the extended report, the meta ports), each when its settings ask for
  // it: stopped and joined by the ordered shutdown.
  bindings.runtime.start.run_auxiliary_listeners = runtime_bootstrap::run_auxiliary_listeners;

  // The share runtime: started before the listeners (logins go on without shares when it cannot
  // start), handed to the context with the filename block list, stopped in its three steps.
  runtime_bootstrap::bind_share_runtime(bindings.runtime);

  // The online rates of registered accounts, fed by the registry's logins and logouts.
  bindings.runtime.start.start_online_rate_recorder = online_rates::start_online_rate_recorder;
  bindings.runtime.start.run_consent_pusher = [](runtime_bootstrap::LinkPushReceiver changes,
                                                 std::weak_ptr<server_link::LinkRuntime> runtime) {
    return server_link::run_consent_pusher(std::move(changes), std::move(runtime));
  };
  bindings.runtime.start.run_points_pusher =
      [](runtime_bootstrap::LinkPushReceiver changes, std::weak_ptr<server_link::LinkRuntime> runtime,
         std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users) {
        return server_link::run_points_pusher(std::move(changes), std::move(runtime), std::move(remote_users));
      };
  bindings.runtime.start.run_registered_account_pusher = [](runtime_bootstrap::LinkPushReceiver changes,
                                                            std::weak_ptr<server_link::LinkRuntime> runtime) {
    return server_link::run_registered_account_pusher(std::move(changes), std::move(runtime));
  };
  bindings.runtime.start.run_share_count_pusher = [](runtime_bootstrap::LinkPushReceiver changes,
                                                     std::weak_ptr<server_link::LinkRuntime> runtime) {
    return server_link::run_share_count_pusher(std::move(changes), std::move(runtime));
  };

  // The once-a-minute housekeeping as the periodic ban-expiry task: expired bans, then the
  // statistics push to the server links.
  bindings.runtime.start.run_ban_expiry = runtime_bootstrap::periodic_tasks::run_housekeeping_task;
  // The other periodic tasks that have what they act on.
  bindings.runtime.start.run_announcement_delivery = runtime_bootstrap::periodic_tasks::run_announcement_delivery;
  bindings.runtime.start.run_password_reissue_expiry = runtime_bootstrap::periodic_tasks::run_password_reissue_expiry;
  bindings.runtime.install_hooks.emplace(runtime_bootstrap::kListenerContextStep, install_access_rule_cache);
  bindings.runtime.start.run_access_rule_refresh = runtime_bootstrap::periodic_tasks::run_access_rule_dns_refresh;
  bindings.runtime.start.run_minimum_share_sweep = runtime_bootstrap::periodic_tasks::run_minimum_share_sweep;
  bindings.runtime.start.run_credential_hardening = runtime_bootstrap::periodic_tasks::run_credential_hardening;
  bindings.runtime.start.run_statistics_push = runtime_bootstrap::periodic_tasks::run_stats_push;
  bindings.runtime.start.run_update_check = runtime_bootstrap::periodic_tasks::run_update_check;
  // The external address from the address echo and the server-name check, 30 s after the start.
  bindings.runtime.start.run_external_address_cycle = runtime_bootstrap::periodic_tasks::run_external_address_cycle;
  // The Dynvale link's update and registration loops, the first pass 30 s after the start.
  bindings.runtime.start.run_dynvale_link = runtime_bootstrap::periodic_tasks::run_dynvale_link;
  // The admin HTTPS certificate checks, the first tick 30 s after the start.
  bindings.runtime.start.run_admin_https_checks = runtime_bootstrap::periodic_tasks::run_admin_https_checks;
  // Forced-entry confinement: users a rule names are put back into its channel.
  bindings.runtime.start.run_forced_entry_confinement = run_forced_entry_confinement;
  // A privileged chat user's restart: the same hand-over and exit as the admin restart action.
  bindings.runtime.start.self_restart = [](db::MainDatabase database) -> std::expected<void, std::string> {
    auto started = lib::start_self_restart(std::move(database));
    if (!started) return std::unexpected(started.error().message());
    return {};
  };

  // The server-link runtime, assembled from the enabled linked servers after the link settings.
  bindings.runtime.install_hooks.emplace(runtime_bootstrap::kServerLinkRuntimeStep, runtime_bootstrap::assemble_link_runtime_step);
  // Its operator notices, after it in the same step.
  bindings.runtime.install_hooks.emplace(runtime_bootstrap::kServerLinkRuntimeStep, install_link_notice_sink);
  // The link services over it, installed into the context's link slots before any listener serves.
  bindings.runtime.install_hooks.emplace(runtime_bootstrap::kServerLinkRuntimeStep, install_link_services);
  // One task for each enabled linked server, dialling it now and after its reconnect interval.
  bindings.runtime.install_hooks.emplace(runtime_bootstrap::kConfiguredLinksStep,
                                         runtime_bootstrap::start_configured_links_step);
  // The guild service after the server-link runtime (none when its texts cannot be encoded), and
  // the task that follows the saved settings with its identity.
  bindings.runtime.install_hooks.emplace(runtime_bootstrap::kGuildRelayStep, runtime_bootstrap::wire_guild_runtime);
  // The link-sync hook over the registries and the main database, telling hot-list watchers and
  // the guild, once the link runtime and the guild exist.
  bindings.runtime.install_hooks.emplace(runtime_bootstrap::kGuildRelayStep, install_link_sync_hook);
  // The linked share query service with its link query worker, before the link-event handler
  // takes its copy of the context.
  bindings.runtime.install_hooks.emplace(runtime_bootstrap::kGuildRelayStep, install_linked_share_query);
  // The link-event handler over the command code, in the same step, before any link is served.
  bindings.runtime.install_hooks.emplace(runtime_bootstrap::kGuildRelayStep, install_linked_command_handler);
  bindings.runtime.start.run_guild_identity_follower = runtime_bootstrap::run_guild_identity_follower;

  // The channel registry, loaded after the channel log writer, which writes each line into its
  // channel's file.
  bindings.runtime.install_hooks.emplace(runtime_bootstrap::kChannelListStep, runtime_bootstrap::start_channel_list_step);
  bindings.runtime.start.channel_log_line_writer = channel_membership::write_channel_log_line;

  // The UPnP port mapping while upnpEnabled is on; the stop waits for its mappings' removal.
  bindings.run_upnp_supervisor = [](runtime_bootstrap::OpenNapService service,
                                    os_signal::ShutdownWaiter stop) -> rt::Awaitable<void> {
    if (!service.settings_control || !service.server_name_check) co_return;
    const open_nap_settings::OpenNapSettingsControl control = *service.settings_control;
    runtime_bootstrap::periodic_tasks::UpnpSettingsSource source;
    source.read = [database = control.database()]() -> rt::Awaitable<std::optional<open_nap_settings::OpenNapSettings>> {
      auto job = [database] { return open_nap_settings::load_open_nap_settings(database); };
      auto loaded = co_await rt::run_blocking(std::move(job));
      if (!loaded) co_return std::nullopt;
      co_return std::move(loaded->settings);
    };
    source.revision = [control] { return control.applied_revision(); };
    auto mapping = runtime_bootstrap::periodic_tasks::network_upnp_mapping(service.server_name_check->external,
                                                                           service.operation_store);
    co_await runtime_bootstrap::periodic_tasks::run_upnp_supervisor(
        std::move(mapping), std::move(source), std::move(stop), runtime_bootstrap::periodic_tasks::steady_task_clock());
  };

  // The metric worker: started before the router, which serves its statistics; stopped and
  // awaited after the service.
  bindings.start_metric_worker = start_metric_worker;
  bindings.wait_metric_worker = join_metric_worker;
  bindings.stop_metric_worker = stop_metric_worker;
  // The process metrics sampler: started after the metric worker, stopped before it.
  bindings.start_process_metrics = start_process_metrics;
  bindings.supervise_process_metrics = supervise_process_metrics;
  bindings.stop_process_metrics = [](lib::ProcessMetrics sampler) {
    process_metrics::stop_process_metrics(sampler->sampler, write_process_line);
  };
  // The dashboard's realtime service: started after the sampler, stopped before it.
  bindings.start_realtime = start_realtime;
  bindings.stop_realtime = stop_realtime;

  // The admin console.
  bindings.bind_admin_listener = [](const lib::SocketAddress& requested, const lib::DerivedAdminAccess& access)
      -> std::expected<lib::AdminBinding, admin_server::AdminServerError> {
    auto bound = admin_lifecycle::bind_admin_listener(to_admin_address(requested), to_decision(access));
    if (!bound) return std::unexpected(bound.error());
    const lib::SocketAddress local = from_admin_address(bound->local_address());
    return lib::AdminBinding{std::make_shared<admin_lifecycle::BoundAdminListener>(std::move(*bound)), local};
  };
  bindings.new_admin_access_runtime = [](const lib::DerivedAdminAccess& access, const lib::SocketAddress& bound,
                                         bool admin_bind_given) {
    auto [runtime, bind_address] = admin_lifecycle::make_admin_access_runtime(
        admin_lifecycle::AdminAccessState{access.password_required, access.effective_exposure, to_admin_address(bound)},
        admin_bind_given);
    return lib::AdminAccess{std::move(runtime),
                            std::make_shared<admin_lifecycle::AdminBindAddressWatch>(std::move(bind_address))};
  };
  bindings.build_admin_router = [](lib::AdminRouterInputs inputs)
      -> std::expected<std::shared_ptr<admin_lifecycle::AdminRouter>, std::string> {
    admin_router::BaseRouterState state;
    if (inputs.readiness) state.readiness = inputs.readiness;
    state.readiness_route = readiness_service();
    admin_router::AdminRouteSources sources;
    // Point adjustments are audit actions of the operation log while it runs.
    // A balance the console changes goes to the points pusher while links run.
    const auto& store = inputs.service.operation_store;
    std::shared_ptr<points::BalanceChangeObserver> balances;
    if (inputs.service.link_pushers) {
      balances = std::make_shared<server_link::LinkBalanceObserver>(inputs.service.link_pushers->points);
    }
    sources.points = admin_points::points_router(
        admin_points::PointsApiState{store ? admin_points::points_operation_log(store->log()) : nullptr,
                                     points::PointStore{inputs.database, std::move(balances)}},
        admin_http::authenticated_admin);
    sources.access_control = admin_access_control::access_control_router({inputs.database, {}});
    const auto& execution = inputs.service.execution;
    add_operation_log_routes(state, sources, store, inputs.database, inputs.realtime,
                             inputs.service.context.console_session,
                             execution && execution->unregistered_wallop ? execution->unregistered_wallop->counters()
                                                                         : nullptr);
    // The dashboard's live metrics and history, while the realtime service runs.
    if (inputs.realtime) sources.realtime = admin_realtime::realtime_routes(inputs.realtime);
    // The dashboard's history, while a metric worker runs (a worker that ends later answers 503).
    if (inputs.metric_worker) {
      sources.statistics = admin_metrics::statistics_route(admin_metrics::StatisticsRouteState{inputs.metric_worker});
      if (inputs.service.settings_control) {
        auto retention = std::make_shared<MetricWorkerRetention>(inputs.metric_worker);
        inputs.service.settings_control->slots().channel_log_retention.install(retention);
        inputs.service.settings_control->slots().metric_retention.install(retention);
      }
    }
    // The management lists and changes over the running service.
    add_management_routes(sources, inputs);
    add_facenap_import_routes(sources, inputs);
    // The console's bootstrap: the machine's host name and time zone, once; a host name the
    // console cannot show, or a time zone the machine does not tell, stops the start-up.
    const auto host = admin_management::server_host_information();
    if (!host) return std::unexpected(std::string(admin_management::host_info_error_text(host.error())));
    state.console_bootstrap = admin_base_router::build_console_bootstrap(
        host->host_name, host->time_zone, admin_router::default_console_bootstrap_config());
    if (!state.console_bootstrap) {
      return std::unexpected(
          std::string(admin_management::host_info_error_text(admin_management::HostInfoError::HostNameUnavailable)));
    }
    // The console's language: the stored choice and the language packs under the data root (read
    // when the status document is built, on the blocking pool).
    admin_management::UiLocaleState ui_locale{inputs.database, inputs.data_root};
    state.locale_source = admin_management::data_root_locale_source(
        inputs.data_root, [ui_locale]() -> std::optional<std::string> {
          auto loaded = admin_management::load_ui_locale(ui_locale);
          if (!loaded) return std::nullopt;
          return std::move(loaded->locale);
        });
    sources.ui_locale = admin_management::ui_locale_routes(ui_locale);
    // The embedded console: its page, scripts, stylesheet and catalogs.
    add_console(state);
    // The console user's routes over the one execution context of the client listeners.
    sources.console_bridge = console_bridge_routes(inputs.service);
    add_mail_and_link_routes(sources, inputs);
    admin_http::Router router = admin_router::build_admin_router(std::move(state), std::move(sources));
    if (inputs.access) router.merge(admin_access_settings::admin_access_router({inputs.database, inputs.access, {}}));
    if (inputs.service.server_name_check) {
      router.route(admin_reachability::kServerNameCheckPath, "GET",
                   admin_reachability::server_name_check_route(*inputs.service.server_name_check));
    }
    router.route(lib::kListenerStatusPath, "GET",
                 listener_status_service(inputs.service.listener_registry, inputs.service.listener_revision));
    router.route(lib::kUnregisteredWallopStatusPath, "GET", unregistered_wallop_status_service(inputs.service.execution));
    if (inputs.shutdown_path) router.route(*inputs.shutdown_path, "POST", shutdown_path_route(inputs.stop_request));
    // Backups and restores, recorded in the operation log while it runs.
    const auto& operation_store = inputs.service.operation_store;
    router.merge(backup_restore::backup_restore_routes(backup_restore::build_backup_context(
        inputs.database, inputs.data_root,
        operation_store ? backup_restore::backup_operation_log(operation_store->log()) : nullptr)));
    // The settings families reach the stored record and the running service through one shared
    // control; the family revision layer sits inside the authentication layer.
    router.merge(admin_settings_families::settings_family_router());
    // A saved protocol language is installed in the running server at once.
    router.extension(std::make_shared<const admin_settings_families::ProtocolLanguageInstaller>(
        admin_settings_families::ProtocolLanguageInstaller{
            [root = inputs.data_root](std::string_view name) {
              protocol_language::load_protocol_language(root, name, [](std::string_view line) {
                diagnostic_line::write_stderr_line(line);
              });
            },
            [root = inputs.data_root] { return protocol_language::language_file_names(root); }}));
    // The running service's control (its cells and slots); a service started without one still
    // saves and publishes its runtime configuration.
    auto control = std::make_shared<const open_nap_settings::OpenNapSettingsControl>(
        inputs.service.settings_control ? *inputs.service.settings_control
                                        : open_nap_settings::OpenNapSettingsControl(
                                              inputs.database, inputs.service.runtime_settings,
                                              inputs.service.context.cells));
    router.extension(control);
    // The Dynvale handle over the service's link (its transport, limiter and stored account): no
    // snapshot until an account with a primary host is stored.
    std::shared_ptr<const dynvale_account::DynvaleLink> dynvale_account_link =
        inputs.service.dynvale ? inputs.service.dynvale->link
                               : std::make_shared<const dynvale_account::DynvaleLink>(
                                     inputs.database, std::make_shared<dynvale_client::HttpsDynvaleTransport>(),
                                     dynvale_client::DynvaleEndpoints{external_address::dynvale_api_base(),
                                                                      external_address::dynvale_ipv6_base()});
    auto dynvale = std::make_shared<dynvale_account::AccountDynvale>(dynvale_account_link);
    router.extension(std::shared_ptr<dynvale_link::Dynvale>(dynvale));
    // The console's Dynvale routes over the same link, with the live IPv6 facts of its task.
    router.extension(std::make_shared<const dynvale_update::LinkServices>(
        inputs.service.dynvale ? *inputs.service.dynvale
                               : dynvale_update::LinkServices{dynvale_account_link, {}, nullptr, {}}));
    router.merge(admin_dynvale::dynvale_routes());
    // The outward reports and runs over the detected address, the local IPv6 answer, the update
    // slot, the Dynvale handle and the gateway on the network.
    admin_reachability::OutwardState outward;
    outward.control = control;
    if (inputs.service.server_name_check) {
      outward.external = inputs.service.server_name_check->external;
      outward.local = inputs.service.server_name_check->local;
      // The external IPv6 observation kept in the local IPv6 handle.
      if (outward.local) {
        outward.observed = std::shared_ptr<local_ipv6::StoredIpv6Probe>(outward.local, &outward.local->observation());
      }
    }
    outward.update = inputs.service.available_update;
    outward.dynvale = dynvale;
    outward.upnp = admin_reachability::network_upnp_mapping_run();
    router.merge(admin_reachability::outward_router(std::move(outward)));
    // The HTTPS certificate routes; the service learns from the access state whether the
    // listener is bound for external access.
    if (inputs.service.admin_https) {
      if (inputs.access) {
        inputs.service.admin_https->set_external_access([access = inputs.access] {
          return access->exposure() == admin_lifecycle::AdminAccessExposure::External;
        });
      }
      router.merge(admin_https_routes::admin_https_router(inputs.service.admin_https));
    }
    router.extension(std::make_shared<const admin_settings_families::UserIdBlacklistHandle>(
        admin_settings_families::UserIdBlacklistHandle{inputs.service.context.login_message.blacklist}));
    // The listener family's PUT rebinds the running client listeners.
    router.extension(std::make_shared<const admin_settings_families::ClientListenersHandle>(
        admin_settings_families::ClientListenersHandle{inputs.service.client_listeners, inputs.service.listener_revision}));
    router.extension(std::make_shared<const admin_settings_families::PasswordDenyListHandle>(
        admin_settings_families::PasswordDenyListHandle{inputs.service.context.password_denylist}));
    // The running parts three families read: the wallop switch, the channel runtime policy and
    // the filename block list; a family whose part the service runs without answers 500.
    if (inputs.service.handles && inputs.service.handles->operator_notices) {
      router.extension(
          std::make_shared<const open_nap_settings::OperatorNoticeSettings>(*inputs.service.handles->operator_notices));
    }
    if (inputs.service.channel_list) {
      router.extension(std::make_shared<const channel::ChannelRuntimePolicyControl>(inputs.service.channel_list->policy));
    }
    if (inputs.service.context.filename_blocklist) {
      router.extension(std::shared_ptr<const filename_blocklist::FilenameBlockList>(inputs.service.context.filename_blocklist));
    }
    router.layer(admin_settings_families::family_revision_layer);
    // Outside the revision layer, inside the authentication: what the operator does is recorded
    // with the administrator the authentication admitted.
    router.layer(admin_operator_activity::operator_activity_layer(operation_log_audit(inputs).log));
    if (!inputs.access) return std::unexpected(std::string("administration access state missing"));
    auto auth = std::make_shared<const admin_session_auth::AdminAuthState>(admin_session_auth::make_admin_auth_state(
        admin_session_auth::database_credentials(inputs.database), inputs.access));
    admin_session_auth::build_admin_auth_router(router, std::move(auth));
    return std::make_shared<admin_lifecycle::AdminRouter>(std::move(router).into_service());
  };
  bindings.run_admin_server = [](lib::AdminServeInputs inputs) {
    auto watch = inputs.access.bind_address ? inputs.access.bind_address->receiver
                                            : rt::watch::channel<AdminSocketAddress>(AdminSocketAddress{}).second;
    return admin_lifecycle::run_admin_server(std::move(*inputs.binding.listener), inputs.router->service,
                                             std::move(inputs.shutting_down), std::move(watch), inputs.access.runtime,
                                             inputs.https ? inputs.https : std::make_shared<admin_https::AdminHttpsState>());
  };

  // The session registry: its cleanup retry worker is joined and the transfer totals saved.
  bindings.runtime.shutdown.shutdown_session_registry =
      [](std::shared_ptr<session_registry::SessionRegistry> registry) -> std::optional<std::string> {
    auto saved = registry->shutdown_session_registry();
    if (!saved) return std::string(session_registry::to_string(saved.error()));
    return std::nullopt;
  };
  return bindings;
}

}  // namespace korvane::main
