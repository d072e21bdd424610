#include "app/runtime/runtime_start.hpp"

#include <algorithm>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "storage/accounts/account_input_rules.hpp"
#include "storage/accounts/account_lookups.hpp"
#include "settings/access_rules/access_rule_store.hpp"
#include "settings/access_rules/resolved_rule_addresses.hpp"
#include "app/runtime/guild_runtime_step.hpp"
#include "app/runtime/startup_steps/online_rate_feed.hpp"
#include "commands/handler_slot/handler_slot.hpp"
#include "links/propagation/link_push.hpp"
#include "links/runtime/link_runtime.hpp"
#include "settings/control/client_protocol_settings.hpp"
#include "settings/control/settings_apply.hpp"
#include "storage/policy_lists/password_denylist.hpp"
#include "storage/policy_lists/user_id_blacklist.hpp"
#include "admin/listener/https/service/admin_https_service.hpp"
#include "base/os_datetime/local_time.hpp"
#include "state/observability/operation_log/operation_events.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"
#include "network/client_listener/listener_endpoints.hpp"
#include "network/dynvale_link/update/link_transport.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/task.hpp"
#include "state/context/context_construction.hpp"
#include "state/context/context_installers.hpp"
#include "app/runtime/service_settings_control.hpp"
#include "commands/execution/server_admin/server_administration.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "app/runtime/share_temp/stale_share_temp.hpp"
#include "app/runtime/startup_steps/link_cleared_registrations.hpp"
#include "app/runtime/startup_steps/link_pusher_channels.hpp"
#include "app/runtime/lifecycle_channel_parts.hpp"
#include "app/runtime/runtime_start_parts.hpp"
#include "app/runtime/startup_steps/registered_login_readiness.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "app/runtime/startup_steps/server_settings_load.hpp"
#include "shares/runtime/share_runtime.hpp"
#include "state/session_registry/session_store.hpp"

namespace korvane::runtime_bootstrap {
namespace {

using open_nap_settings::OpenNapSettings;
using StartResult = std::expected<void, OpenNapRuntimeError>;

constexpr std::string_view kShareFailedEvent = "system.share_storage_failed";

// The start error of a failed settings load: the host name source refused, or the store failed.
OpenNapRuntimeError settings_failed(const startup_steps::ServerSettingsLoadError& error) {
  if (std::holds_alternative<startup_steps::HostNameUnavailable>(error)) {
    return OpenNapRuntimeError{OpenNapRuntimeErrorKind::HostnameUnavailable, {}};
  }
  const auto& store = std::get<open_nap_settings::OpenNapSettingsError>(error);
  const db::StoreError* database = store.database_error();
  return OpenNapRuntimeError{OpenNapRuntimeErrorKind::PersistentSettings,
                             database ? database->message() : std::string(store.message())};
}

// Starts a task that nothing awaits: its handle is dropped at once.
void spawn_detached(rt::IoContextRef where, rt::Awaitable<void> body) { rt::JoinHandle<void> dropped = rt::spawn(where, std::move(body)); }

// The install hooks registered for one step, in their order.
rt::Awaitable<StartResult> run_step_hooks(const RuntimeBindings& bindings, int step,
                                          std::shared_ptr<RuntimeStartState> state) {
  auto [first, last] = bindings.install_hooks.equal_range(step);
  for (auto it = first; it != last; ++it) {
    auto installed = co_await it->second(state);
    if (!installed) co_return installed;
  }
  co_return StartResult{};
}

// The hooks of every step from `from` to `to`.
rt::Awaitable<StartResult> run_hooks_between(const RuntimeBindings& bindings, int from, int to,
                                             std::shared_ptr<RuntimeStartState> state) {
  for (int step = from; step <= to; ++step) {
    auto ran = co_await run_step_hooks(bindings, step, state);
    if (!ran) co_return ran;
  }
  co_return StartResult{};
}

// Step 18 when the share runtime does not run: the two share lines, and the operation event
// when the operation log runs.
void report_share_runtime_degraded(const RuntimeStartState& state, const StartBindings& bind, std::string_view id) {
  write_start_line(state, "KORVANE_SHARE_RUNTIME_DEGRADED error_id=" + std::string(id));
  write_start_line(state, "KORVANE_SHARE_STORAGE_FAILED error_id=" + std::string(id) + " logins=without-shares");
  const auto& store = state.service.operation_store;
  if (!store || !bind.record_operation_event) return;
  if (!bind.record_operation_event(store, kShareFailedEvent, id)) {
    write_start_line(state, "KORVANE_OPERATION_LOG_DEGRADED event=" + std::string(kShareFailedEvent));
  }
}

}  // namespace

void write_start_line(const RuntimeStartState& state, std::string_view line) {
  if (state.inputs.write_line) {
    state.inputs.write_line(line);
  } else {
    // One write per line: the stale-directory scan writes its lines from a thread of its own.
    std::string whole(line);
    whole.push_back('\n');
    std::cerr.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    std::cerr.flush();
  }
}


rt::Awaitable<std::expected<OpenNapService, OpenNapRuntimeError>> start_server_runtime(RuntimeStartInputs inputs,
                                                                                       RuntimeBindings bindings) {
  const StartBindings& bind = bindings.start;
  auto executor = co_await boost::asio::this_coro::executor;
  const rt::IoContextRef where(executor);

  // Steps 1 to 3: the settings snapshot every later step reads.
  auto read = [database = inputs.database, host_name = inputs.host_name] {
    return startup_steps::load_server_settings(database, host_name);
  };
  auto loaded = co_await rt::run_blocking(std::move(read));
  if (!loaded) co_return std::unexpected(settings_failed(loaded.error()));
  auto state = std::make_shared<RuntimeStartState>(std::move(inputs), std::move(*loaded));
  const OpenNapSettings& snapshot = state->settings.settings;
  OpenNapService& service = state->service;
  const db::MainDatabase database = state->inputs.database;

  // Step 4: the user-name mode before any session exists, and the client I/O limits.
  accounts::set_extended_user_names(snapshot.allow_two_byte_username);
  auto limits = derive_client_io_limits(state->inputs.processor_count, snapshot, state->inputs.total_memory_bytes);
  if (!limits) co_return std::unexpected(limits.error());
  service.login_timeout = limits->login_timeout;

  // Step 5: the session admission.
  auto admission = new_session_admission(snapshot.max_sessions);
  if (!admission) co_return invalid_configuration();
  // Without a server-link runtime of its own the service runs on an empty one: no links,
  // nothing to stop but the flag. The listener registry and the auxiliary slot are filled by
  // the listeners and the supervisor.
  service.link_state = std::make_shared<rt::AsyncMutex<ServerLinkState>>();
  service.auxiliary_slot = std::make_shared<AuxiliaryListenerSlot>();
  service.listener_registry = std::make_shared<open_nap_listener::ListenerStatusTable>();
  service.listener_revision->store(static_cast<std::uint64_t>(state->settings.revision));

  // Step 6: the share temp root; a hold error is reported with the share runtime (step 18).
  auto hold = [base = state->inputs.temp_base] { return share_temp::hold_share_temp_root(base); };
  auto held = co_await rt::run_blocking(std::move(hold));
  if (held) {
    service.share_temp_root = std::make_shared<HeldShareTempRoot>(std::move(*held));
  } else {
    state->share_temp_error = std::move(held.error());
  }

  // Step 7: the stale temp cleanup on its own thread.
  share_temp::start_share_temp_cleanup_thread(state->inputs.temp_base);

  if (auto hooked = co_await run_hooks_between(bindings, 1, 7, state); !hooked) co_return std::unexpected(hooked.error());

  // Steps 8 and 9: the operation log and the channel log, only with a logs directory.
  const auto& logs = state->inputs.logs_dir;
  if (logs && bind.start_operation_log) {
    std::optional<std::filesystem::path> temp_dir;
    if (service.share_temp_root) {
      temp_dir = service.share_temp_root->with([](auto& root) { return root->directory_path(); }).value();
    }
    // It waits for its writer threads to be ready, so it runs on the blocking pool.
    auto open_log = [open = bind.start_operation_log, database, logs_dir = *logs, temp_dir] {
      return open(database, logs_dir, temp_dir);
    };
    service.operation_store = co_await rt::run_blocking(std::move(open_log));
  }
  if (auto hooked = co_await run_step_hooks(bindings, 8, state); !hooked) co_return std::unexpected(hooked.error());
  if (logs) {
    channel_log::ChannelLogLineWriter line_writer = bind.channel_log_line_writer;
    // Until the channel code writes its files, nothing queues a line.
    if (!line_writer) line_writer = [](const std::filesystem::path&, const channel_log::ChannelLogLine&) {};
    service.channel_log = channel_log::start_channel_log_writer(*logs, snapshot.channel_log_enabled, line_writer);
  }
  if (auto hooked = co_await run_hooks_between(bindings, 9, 11, state); !hooked) co_return std::unexpected(hooked.error());

  // Step 12: the session registry and the cells of the delivery handles.
  auto registry = session_registry::SessionRegistry::create(session_registry::main_database_session_store(database));
  service.session_registry = registry;
  const open_nap_settings::LiveSettingsCells cells = new_live_cells(snapshot);
  state->share_limits = cells.share_limits;
  if (auto hooked = co_await run_step_hooks(bindings, 12, state); !hooked) co_return std::unexpected(hooked.error());

  // Step 13: the registry's cleanup retry worker.
  if (auto worker = registry->ensure_cleanup_worker(); !worker) co_return invalid_configuration();
  if (auto hooked = co_await run_hooks_between(bindings, 13, 15, state); !hooked) co_return std::unexpected(hooked.error());

  // The orders of the accounts' levels and passwords as the store kept them before this start.
  auto read_orders = [database] { return login_auth::read_account_change_orders(database); };
  login_auth::StoredAccountChangeOrders stored_orders = co_await rt::run_blocking(std::move(read_orders));

  // Step 16: the password deny list; an empty one bound to the database when it cannot be read.
  auto load_denylist = [database] { return policy_lists::load_password_denylist(database); };
  auto denylist = co_await rt::run_blocking(std::move(load_denylist));
  if (!denylist) {
    write_start_line(*state, std::string(policy_lists::kPasswordDenylistDegradedLine) +
                           std::string(policy_lists::password_denylist_message(denylist.error())));
    denylist = policy_lists::empty_password_denylist(database);
  }
  state->password_denylist = std::make_shared<const policy_lists::PasswordDenyList>(std::move(*denylist));
  // The user-id blacklist the same way.
  auto load_blacklist = [database] { return policy_lists::load_user_id_blacklist(database); };
  auto blacklist = co_await rt::run_blocking(std::move(load_blacklist));
  if (!blacklist) {
    write_start_line(*state, std::string(policy_lists::kUserIdBlacklistDegradedLine) +
                           std::string(policy_lists::user_id_blacklist_message(blacklist.error())));
    blacklist = policy_lists::empty_user_id_blacklist(database);
  }
  state->user_id_blacklist = std::make_shared<policy_lists::UserIdBlacklist>(std::move(*blacklist));
  if (auto hooked = co_await run_hooks_between(bindings, 16, 17, state); !hooked) co_return std::unexpected(hooked.error());

  // Step 18: the share runtime (the first wait).
  std::optional<std::string> share_failure;
  std::optional<rt::watch::Sender<share_storage_watch::ShareStorageState>> storage_state;
  if (state->share_temp_error) {
    share_failure = "share-temp-io";
  } else if (!bind.start_share_runtime) {
    share_failure = "share-feature-unavailable";
  } else {
    auto started = co_await bind.start_share_runtime(state);
    if (started) {
      service.share_runtime = std::move(started->runtime);
      if (service.share_runtime) service.share_runtime->set_sharing_paused(snapshot.share_search_paused);
      storage_state = std::move(started->storage_state);
    } else {
      share_failure = std::move(started.error());
    }
  }
  if (share_failure) report_share_runtime_degraded(*state, bind, *share_failure);

  // Step 19: the share storage failure watcher, while the share runtime runs.
  if (storage_state) {
    std::optional<share_storage_watch::ShareStorageFailureRecorder> recorder;
    if (service.operation_store && bind.record_operation_event) {
      recorder = [store = service.operation_store, record = bind.record_operation_event](std::string_view id) {
        return record(store, kShareFailedEvent, id);
      };
    }
    share_storage_watch::start_share_storage_failure_watch(where, *storage_state, std::move(recorder));
  }
  if (auto hooked = co_await run_hooks_between(bindings, 18, 19, state); !hooked) co_return std::unexpected(hooked.error());

  // Step 20: the server-link settings, their defaults when they cannot be read.
  auto read_links = [database] { return server_link_persistence::load_server_link_settings(database); };
  auto link_settings = co_await rt::run_blocking(std::move(read_links));
  if (!link_settings) {
    write_start_line(*state, "KORVANE_SERVER_LINKS_DEGRADED error_id=link-runtime-settings-unavailable");
    link_settings = server_link_persistence::ServerLinkSettings{};
  }
  state->link_settings = std::make_shared<const server_link_persistence::ServerLinkSettings>(std::move(*link_settings));

  // Step 21: the detected external address, empty, and the server-name check over it with the
  // local IPv6 selector and the system resolver.
  service.server_name_check.emplace(database, std::make_shared<external_address::ExternalAddressState>(),
                                    std::make_shared<local_ipv6::LocalIpv6>(),
                                    std::make_shared<host_resolution::SystemHostResolver>());

  // Step 22: the registered names shaped like IPv6 addresses.
  auto list_names = [database] { return accounts::list_ipv6_shaped_usernames(database); };
  auto shaped = co_await rt::run_blocking(std::move(list_names));
  if (!shaped) {
    write_start_line(*state, "KORVANE_IPV6_SHAPED_USERNAMES_DEGRADED error=" + shaped.error().message());
  } else if (!shaped->empty()) {
    std::string names;
    for (const auto& name : *shaped) names += (names.empty() ? "" : ",") + name;
    write_start_line(*state, "KORVANE_IPV6_SHAPED_USERNAMES count=" + std::to_string(shaped->size()) + " names=" + names);
  }
  // Then the registrations a server link had cleared without a removal, registered again before
  // any link or login reads the accounts.
  auto restore = [database] { return startup_steps::restore_link_cleared_registrations(database); };
  const startup_steps::RegistrationsRepair repaired = co_await rt::run_blocking(std::move(restore));
  if (repaired.line) write_start_line(*state, *repaired.line);
  if (repaired.event && service.operation_store) {
    operation_log::record_or_report_operation_event(*service.operation_store->log(), *repaired.event);
  }

  // Step 23: the available-update slot, the shared counter, the three unbounded lifecycle queues
  // and the operator notices.
  service.available_update = std::make_shared<update_check::AvailableUpdateSlot>();
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto [points_sender, points_receiver] = rt::mpsc::unbounded<LinkPushMessage>();
  auto [consent_sender, consent_receiver] = rt::mpsc::unbounded<LinkPushMessage>();
  auto [account_sender, account_receiver] = rt::mpsc::unbounded<LinkPushMessage>();
  service.link_pushers = LinkPushSenders{std::move(points_sender), std::move(consent_sender), std::move(account_sender)};
  state->points_receiver = std::move(points_receiver);
  state->consent_receiver = std::move(consent_receiver);
  state->registered_account_receiver = std::move(account_receiver);
  auto load_notices = [database] { return operator_notices::load_operator_notice_settings(database); };
  auto notices = co_await rt::run_blocking(std::move(load_notices));
  state->operator_notices = notices;
  if (auto hooked = co_await run_hooks_between(bindings, 20, 23, state); !hooked) co_return std::unexpected(hooked.error());

  // Step 24: the session runtime context.
  SessionRuntimeContextInputs context_inputs;
  context_inputs.session_registry = registry;
  context_inputs.server_name = snapshot.server_fqdn;
  context_inputs.frame_limit = snapshot.max_payload;
  context_inputs.locale = snapshot.protocol_locale == open_nap_settings::ProtocolLocale::en
                              ? protocol_text::ProtocolLocale::En
                              : protocol_text::ProtocolLocale::JaJp;
  context_inputs.egress = state->egress;
  context_inputs.listener_context = state->listener_context;
  auto context = new_session_runtime_context(std::move(context_inputs));
  if (!context) co_return invalid_configuration();
  context->settings = std::make_shared<const OpenNapSettings>(open_nap_settings::clone_open_nap_settings(snapshot));
  context->full_settings = std::make_shared<open_nap_settings::FullSettingsRecord>(context->settings);
  context->activity = std::make_shared<observability::ActivityCounters>();
  context->io_limits = *limits;
  context->shared_counter = counter;

  // Step 25: the installers.
  auto equipped = equip_context(std::move(*context), *state, cells, *admission);
  if (!equipped) co_return std::unexpected(equipped.error());
  service.context = std::move(*equipped);
  if (service.context.login_auth) {
    login_auth::restore_account_change_orders(*service.context.login_auth, std::move(stored_orders));
  }
  // The gateway's address, for the local-to-global mapping while none is configured.
  if (service.server_name_check && service.server_name_check->external) {
    const auto& detected = service.server_name_check->external;
    service.context.upnp_external_address = std::shared_ptr<const std::atomic<std::uint32_t>>(detected, &detected->upnp_reported);
  }

  // Step 26: registered-login readiness, only with the operation log and a logs directory.
  if (service.operation_store && state->inputs.logs_dir && bind.operation_log_stream) {
    startup_steps::RegisteredLoginCandidate candidate{database, bind.operation_log_stream(service.operation_store),
                                                      snapshot.max_payload};
    auto check = [candidate = std::move(candidate), locale = service.context.protocol_locale, registry] {
      return startup_steps::check_registered_login_readiness(candidate, locale, *registry);
    };
    auto ready = co_await rt::run_blocking(std::move(check));
    if (ready) service.context = with_optional_settings_record(std::move(service.context), std::move(*ready));
  }
  if (auto hooked = co_await run_hooks_between(bindings, 24, 26, state); !hooked) co_return std::unexpected(hooked.error());

  // Step 27: the runtime-settings channel.
  auto runtime_settings = open_nap_settings::build_runtime_settings(snapshot, static_cast<std::uint64_t>(state->settings.revision));
  if (!runtime_settings) co_return invalid_configuration();
  auto channel = startup_steps::open_runtime_settings_channel(std::move(*runtime_settings), snapshot.server_fqdn);
  if (!channel) co_return invalid_configuration();
  service.runtime_settings = *channel;
  service.context = with_settings_sender(std::move(service.context), *channel);
  // Steps 28 to 31: the client listener configuration, the linked share query, the server-link
  // runtime and the guild relay, each through its hook (and any hook of step 32).
  if (auto hooked = co_await run_hooks_between(bindings, 27, 32, state); !hooked) co_return std::unexpected(hooked.error());

  // No step from here on ends the start.

  // Step 32: the online rates, brought forward and then recorded as accounts log in and out.
  std::optional<online_rates::OnlineRateSender> rate_feed;
  if (bind.start_online_rate_recorder) {
    rate_feed = co_await bind.start_online_rate_recorder(
        database, startup_steps::user_lifecycle_channel_capacity(snapshot.max_sessions), where);
  }

  // Step 33: the link pushers.
  std::weak_ptr<server_link::LinkRuntime> link_runtime = state->link_runtime;
  if (bind.run_user_lifecycle_pusher) {
    startup_steps::LifecycleEventRecorder record;
    if (service.operation_store && bind.lifecycle_event_recorder) {
      record = bind.lifecycle_event_recorder(service.operation_store);
    }
    if (rate_feed) record = startup_steps::with_online_rate_feed(std::move(record), std::move(*rate_feed));
    if (service.guild) record = with_guild_presence_feed(std::move(record), service.guild);
    // With links, the pusher publishes each login and logout, so a recorded one still goes on
    // the queue; the pusher records only what was not recorded where it was emitted.
    const bool recorded = static_cast<bool>(record);
    // Each login and logout the pusher is to publish is noted as on its way before the registry
    // answers it, so that a join of the user waits for it (links/runtime/pending_user_publications).
    startup_steps::QueuedEventObserver queued;
    if (state->link_runtime) {
      queued = [link_runtime](const session_registry::LifecycleEvent& event) {
        if (!event.terminal) return;
        auto runtime = link_runtime.lock();
        if (runtime) runtime->pending_user_publications()->note_queued(event.identity.display_name);
      };
    }
    auto lifecycle = startup_steps::install_user_lifecycle_sink(*registry, snapshot.max_sessions, std::move(record),
                                                                state->link_runtime != nullptr, std::move(queued));
    std::shared_ptr<startup_steps::ChannelPartRecheck> parts;
    if (state->link_runtime && service.channel_list) {
      parts = registry_channel_parts(service.channel_list->registry, service.context.link_broadcaster);
    }
    spawn_detached(where, bind.run_user_lifecycle_pusher(std::move(lifecycle), link_runtime, registry,
                                                         recorded ? nullptr : service.operation_store,
                                                         std::move(parts)));
  }
  auto run_points = bind.run_points_pusher;
  const decltype(bind.run_consent_pusher) points_pusher =
      run_points ? decltype(bind.run_consent_pusher)(
                       [run_points, remote_users = service.context.remote_users](
                           LinkPushReceiver receiver, std::weak_ptr<server_link::LinkRuntime> runtime) {
                         return run_points(std::move(receiver), std::move(runtime), remote_users);
                       })
                 : decltype(bind.run_consent_pusher){};
  const std::pair<std::optional<LinkPushReceiver>*, const decltype(bind.run_consent_pusher)*> pushers[] = {
      {&state->points_receiver, &points_pusher},
      {&state->consent_receiver, &bind.run_consent_pusher},
      {&state->registered_account_receiver, &bind.run_registered_account_pusher},
      {&state->share_count_receiver, &bind.run_share_count_pusher},
  };
  for (auto [receiver, run] : pushers) {
    if (!*receiver) continue;  // a queue its step never made
    if (state->link_runtime && *run) {
      spawn_detached(where, (*run)(std::move(**receiver), link_runtime));
    } else {
      startup_steps::close_link_pusher_channel(**receiver);
    }
    receiver->reset();
  }
  if (auto hooked = co_await run_step_hooks(bindings, 33, state); !hooked) co_return std::unexpected(hooked.error());

  // Step 34: the periodic tasks, each detached, on its own clone of the context.
  const SessionRuntimeContext& ctx = service.context;
  if (bind.run_announcement_delivery) spawn_detached(where, bind.run_announcement_delivery(ctx));
  if (bind.run_password_reissue_expiry) spawn_detached(where, bind.run_password_reissue_expiry(database));
  if (bind.run_ban_expiry) spawn_detached(where, bind.run_ban_expiry(ctx, *admission));
  if (bind.run_forced_entry_confinement) spawn_detached(where, bind.run_forced_entry_confinement(ctx));
  if (bind.run_minimum_share_sweep) spawn_detached(where, bind.run_minimum_share_sweep(ctx));
  if (state->access_rules && bind.run_access_rule_refresh) {
    spawn_detached(where, bind.run_access_rule_refresh(state->access_rules));
  }
  auto [live_sender, live_receiver] = rt::watch::channel<LiveSettings>(ctx.settings);
  // Each settings save reaches the tasks that follow the live settings.
  if (ctx.full_settings) {
    ctx.full_settings->observe([sender = live_sender](const LiveSettings& saved) mutable { (void)sender.send(saved); });
  }
  if (service.guild && bind.run_guild_identity_follower) {
    spawn_detached(where, bind.run_guild_identity_follower(std::weak_ptr(service.guild), live_sender.subscribe()));
  }
  auto [links_shutdown, links_shutdown_receiver] = rt::watch::channel<bool>(false);
  if (bind.run_statistics_push) {
    spawn_detached(where, bind.run_statistics_push(ctx, live_sender.subscribe(), links_shutdown.subscribe()));
  }
  if (bind.run_credential_hardening) {
    spawn_detached(where, bind.run_credential_hardening(database, links_shutdown.subscribe()));
  }
  service.live_settings = std::move(live_sender);
  service.links_shutdown = std::move(links_shutdown);

  // Step 35: the auxiliary listener supervisor, kept in the service.
  if (bind.run_auxiliary_listeners) {
    auto [stop, stop_receiver] = rt::watch::channel<bool>(false);
    auto supervisor = rt::spawn(where, bind.run_auxiliary_listeners(ctx, *admission, state->link_runtime,
                                                                    std::move(stop_receiver)));
    service.auxiliary_stop = std::move(stop);
    auto slot = service.auxiliary_slot;
    auto guard = co_await slot->lock();
    *guard = std::move(supervisor);
  }

  // Steps 36 to 39: the client listeners, each through its hook.
  if (auto hooked = co_await run_hooks_between(bindings, 34, 39, state); !hooked) co_return std::unexpected(hooked.error());
  // Step 40: the update check, detached.
  if (bind.run_update_check) spawn_detached(where, bind.run_update_check(database, service.available_update));
  // Step 41: the external-address task, detached.
  if (bind.run_external_address_cycle && service.server_name_check) {
    spawn_detached(where, bind.run_external_address_cycle(*service.server_name_check, service.operation_store));
  }
  // Step 41: the Dynvale link over the same external address and local IPv6 handle.
  if (service.server_name_check) {
    // The link's stored state is read from the main database, and the client listeners already serve.
    auto linking = [&database, &check = *service.server_name_check] { return new_dynvale_link(database, check); };
    service.dynvale = co_await rt::run_in_place(std::move(linking));
    if (bind.run_dynvale_link && service.links_shutdown) {
      spawn_detached(where, bind.run_dynvale_link(*service.dynvale, service.links_shutdown->subscribe()));
    }
    service.admin_https = new_admin_https(service);
    // The installed certificates and the switch as stored, before the admin listener serves.
    auto restore = [https = service.admin_https] { https->restore(os_datetime::unix_time_now_seconds()); };
    co_await rt::run_blocking(std::move(restore));
    if (bind.run_admin_https_checks && service.links_shutdown) {
      spawn_detached(where, bind.run_admin_https_checks(service.admin_https, service.links_shutdown->subscribe()));
    }
  }
  // Steps 41 to 44: the late services, each through its hook.
  if (auto hooked = co_await run_hooks_between(bindings, 40, 44, state); !hooked) co_return std::unexpected(hooked.error());

  // Step 45: the service-level handles.
  ServiceHandles handles(database, database, counter);
  handles.store = ServiceStore{database, service.operation_store};
  handles.operator_notices = std::move(notices);
  service.handles = std::move(handles);
  // The settings control over the cells and slots the running service reads: a save applied
  // through it reaches the service at once.
  service.settings_control = new_service_settings_control(service, database, cells);
  if (service.administration) install_server_administration(*service.administration, service, database, bind.self_restart);
  if (auto hooked = co_await run_hooks_between(bindings, 45, 45, state); !hooked) co_return std::unexpected(hooked.error());
  co_return std::move(state->service);
}

}  // namespace korvane::runtime_bootstrap
