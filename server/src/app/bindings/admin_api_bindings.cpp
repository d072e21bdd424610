#include "app/bindings/admin_api_bindings.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "admin/settings/facenap_compat/facenap_compat_routes.hpp"
#include "admin/settings/guild_peers/guild_peer_routes.hpp"
#include "admin/settings/linked_servers/linked_server_routes.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "name_key.hpp"
#include "links/extension/change_order.hpp"
#include "links/propagation/link_push.hpp"
#include "links/persistence/link_text_rules.hpp"
#include "links/services/link_runtime_service.hpp"
#include "links/services/link_status_views.hpp"
#include "links/sessions/supervisor/configured_links.hpp"
#include "admin/operations/management/routes/account_password_routes.hpp"
#include "admin/operations/management/routes/management_router.hpp"
#include "admin/operations/management/moderation_backend.hpp"
#include "admin/operations/management/lists/server_read_model.hpp"
#include "admin/operations/password_recovery/password_recovery_routes.hpp"
#include "admin/settings/smtp_settings/smtp_settings_routes.hpp"
#include "commands/execution/execution_frame.hpp"
#include "network/smtp_mail/curl_mail_transport.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "state/observability/operation_log/operation_events.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"
#include "state/observability/operation_log/operation_store.hpp"

namespace korvane::main {
namespace {

using admin_session_auth::AuditOutcome;

// The administrators' audited actions as "audit.recorded" events of the operation log.
static_assert(static_cast<int>(admin_session_auth::OperatorActivity::ChannelDeleted) ==
              static_cast<int>(operation_log::OperatorActivityKind::ChannelDeleted));
static_assert(static_cast<int>(admin_session_auth::OperatorActivity::GuildPeerConnectAsked) ==
              static_cast<int>(operation_log::OperatorActivityKind::GuildPeerConnectAsked));

class OperationLogAudit final : public admin_session_auth::AdminAuditLog {
 public:
  explicit OperationLogAudit(operation_log::OperationLog log) : log_(std::move(log)) {}
  void record_audit_action(std::string_view actor, std::string_view action, std::string_view target,
                           AuditOutcome outcome, std::optional<bool> state) override {
    const auto code = operation_log::audit_action_code(action);
    if (!code) {
      operation_log::write_degraded_line("audit.recorded");
      return;
    }
    auto recorded = operation_log::AuditOutcomeCode::Success;
    if (outcome == AuditOutcome::Applied) recorded = operation_log::AuditOutcomeCode::Applied;
    if (outcome == AuditOutcome::Rejected) recorded = operation_log::AuditOutcomeCode::Rejected;
    if (outcome == AuditOutcome::Failure) recorded = operation_log::AuditOutcomeCode::Failure;
    operation_log::record_audit_action(*log_, actor, *code, target, recorded, state);
  }
  void record_operator_activity(admin_session_auth::OperatorActivityNote note) override {
    operation_log::OperatorActivity event;
    event.actor = std::move(note.actor);
    // The two lists of kinds are in the same order.
    event.kind = static_cast<operation_log::OperatorActivityKind>(note.kind);
    event.target = std::move(note.target);
    event.ip = std::move(note.ip);
    for (auto& change : note.changes) {
      event.changes.push_back({std::move(change.key), std::move(change.old_value), std::move(change.new_value)});
    }
    if (operation_log::record_operation_event(*log_, std::move(event)) != operation_log::kRecorded) {
      operation_log::write_degraded_line("admin.operator_activity");
    }
  }

 private:
  operation_log::OperationLog log_;
};

// The console's connect as the link services answer it; port 0 takes any configured port.
rt::Awaitable<admin_linked_servers::LinkConnectOutcome> connect_through_links(
    std::shared_ptr<runtime_bootstrap::LinkServiceCell> links, std::string hostname, std::uint16_t port) {
  using admin_linked_servers::LinkConnectOutcome;
  std::string target = hostname + ":" + std::to_string(port);
  const auto answer = co_await link_services::call_link_service(
      links.get(), &link_services::LinkRuntimeService::connect_linked_server, std::move(target));
  if (!answer) co_return LinkConnectOutcome::Unavailable;
  switch (answer->outcome) {
    case link_services::ConnectOutcome::Started: co_return LinkConnectOutcome::Started;
    case link_services::ConnectOutcome::AlreadyLinked: co_return LinkConnectOutcome::AlreadyLinked;
    case link_services::ConnectOutcome::NotConfigured: co_return LinkConnectOutcome::NotFound;
    case link_services::ConnectOutcome::Failed: break;
  }
  co_return LinkConnectOutcome::Unavailable;
}

// A link name, "[host]:port", as its host and port; none for any other name.
std::optional<std::pair<std::string, std::uint16_t>> link_name_endpoint(std::string_view name) {
  const auto close = name.rfind("]:");
  if (!name.starts_with('[') || close == std::string_view::npos) return std::nullopt;
  const auto port = server_link_persistence::parse_decimal_port(name.substr(close + 2));
  if (!port || *port == 0) return std::nullopt;
  return std::pair{std::string(name.substr(1, close - 1)), *port};
}

std::optional<admin_management::LiveLinkStatistics> live_statistics(
    const std::optional<link_services::LinkedServerStats>& stats) {
  if (!stats || stats->users < 0 || stats->files < 0) return std::nullopt;
  return admin_management::LiveLinkStatistics{static_cast<std::uint64_t>(stats->users),
                                              static_cast<std::uint64_t>(stats->files), stats->size};
}

// The snapshot in the list's terms: the direct links by their names' hosts and ports (a
// reservation is still dialling, a registered session logging in, a synchronized one linked),
// then the servers announced behind them.
admin_management::LiveLinkStates live_link_states(const link_services::LinkStatusSnapshot& snapshot) {
  using admin_management::LiveLinkPhase;
  admin_management::LiveLinkStates live;
  for (const auto& [name, status] : snapshot.link_states) {
    auto endpoint = link_name_endpoint(name);
    if (!endpoint) continue;
    admin_management::LiveLinkSession session;
    session.host = std::move(endpoint->first);
    session.port = endpoint->second;
    switch (status.state) {
      case link_services::LinkNameState::Reserved: session.phase = LiveLinkPhase::Connecting; break;
      case link_services::LinkNameState::Starting: session.phase = LiveLinkPhase::LoggingIn; break;
      case link_services::LinkNameState::Synchronized: session.phase = LiveLinkPhase::Linked; break;
    }
    session.statistics = live_statistics(status.stats);
    if (status.elapsed && session.phase == LiveLinkPhase::Linked) {
      session.connected_seconds = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(*status.elapsed).count());
    }
    live.sessions.push_back(std::move(session));
  }
  for (const auto& relayed : snapshot.relayed_servers) {
    live.sessions.push_back(admin_management::LiveLinkSession{.host = relayed.host,
                                                              .port = relayed.port,
                                                              .phase = LiveLinkPhase::LinkedVia,
                                                              .via = relayed.parent_host,
                                                              .statistics = live_statistics(relayed.stats),
                                                              .connected_seconds = std::nullopt});
  }
  for (const auto& [host, outcome] : snapshot.last_outcomes) {
    live.last_outcomes.emplace(host, std::string(link_services::link_attempt_outcome_word(outcome)));
  }
  live.announced_names = snapshot.announced_names;
  live.name_clashes = snapshot.name_clashes;
  for (const auto& [host, detail] : snapshot.outcome_details) {
    live.outcome_details.emplace(host, admin_management::LiveLinkStates::OutcomeDetail{detail.called, detail.error_word});
  }
  for (const auto& closed : snapshot.proof_throttles) {
    const auto until = std::chrono::ceil<std::chrono::seconds>(closed.until.time_since_epoch()).count();
    admin_management::LinkProofThrottle throttle{closed.address, closed.failed_proofs,
                                                 static_cast<std::uint64_t>(closed.closed_for.count()),
                                                 static_cast<std::int64_t>(until)};
    live.proof_throttles.push_back({std::move(throttle), closed.hosts});
  }
  return live;
}

// Read on the blocking pool, each link lock waited for in turn; a runtime already gone, or
// statistics that cannot be read, cannot answer.
admin_management::LiveLinkStatesSource live_link_states_source(const runtime_bootstrap::OpenNapService& service) {
  if (!service.linked_servers) return {};
  return [cell = service.context.link_runtime, statistics = service.context.remote_users]()
             -> std::expected<std::optional<admin_management::LiveLinkStates>, admin_management::PageError> {
    const auto held = cell->with([](std::weak_ptr<server_link::LinkRuntime>& runtime) { return runtime.lock(); });
    if (!held || !*held) return std::unexpected(admin_management::PageError::Unavailable);
    const std::shared_ptr<const remote_user_directory::RemoteUserDirectory> read_only = statistics;
    auto snapshot = link_services::blocking_link_status(*held, read_only);
    if (!snapshot) return std::unexpected(admin_management::PageError::Unavailable);
    return std::optional(live_link_states(*snapshot));
  };
}

}  // namespace

admin_session_auth::AdminAuditContext operation_log_audit(const lib::AdminRouterInputs& inputs) {
  const auto& store = inputs.service.operation_store;
  std::shared_ptr<admin_session_auth::AdminAuditLog> log;
  if (store) log = std::make_shared<OperationLogAudit>(store->log());
  return admin_session_auth::AdminAuditContext{log, inputs.database};
}

void add_mail_and_link_routes(admin_router::AdminRouteSources& sources, const lib::AdminRouterInputs& inputs) {
  const admin_session_auth::AdminAuditContext audit = operation_log_audit(inputs);
  const auto transport = smtp_mail::curl_mail_transport();
  sources.smtp = admin_smtp_settings::smtp_settings_routes({inputs.database, audit, transport});
  // Account changes made here go to the registered-account pusher while links run: a mailed
  // temporary password as a password notice, a password set or cleared as a plain one.
  std::function<void(std::string_view)> password_issued;
  std::function<void(const accounts::AccountId&)> password_changed;
  if (inputs.service.link_pushers) {
    password_issued = [changes = inputs.service.link_pushers->registered_accounts](std::string_view name) mutable {
      server_link::push_link_change(changes, std::string(name), server_link::LinkPush::Kind::PasswordNotice);
    };
    // A password set here takes its place in the network's order, which its update carries.
    password_changed = [changes = inputs.service.link_pushers->registered_accounts, database = inputs.database,
                        accounts = inputs.service.context.login_auth,
                        server = runtime_bootstrap::saved_server_name(inputs.service.context)](
                           const accounts::AccountId& id) mutable {
      auto name = accounts::find_registered_username_by_id(database, id);
      if (!name || !*name) return;
      std::optional<protocol::ChangeOrder> order;
      if (const std::string own = server.name(); accounts && !own.empty()) {
        login_auth::AccountChangeOrders& orders = accounts->password_orders();
        order = link_extension::next_local_order(link_extension::change_clock_millis(), own, orders.held(**name));
        (void)orders.take(**name, *order, true);
        // This runs on the blocking pool (the name was read from the store above).
        if (!accounts::keep_account_order(database, accounts::AccountOrderPart::Password,
                                          {encoding::lowercase_chars(**name), order->millis, order->server})) {
          std::cerr << "KORVANE_ACCOUNT_ORDERS_DEGRADED persistence\n";
        }
      }
      server_link::push_link_change(changes, std::move(**name), server_link::LinkPush::Kind::Change, std::move(order));
    };
  }
  sources.password_recovery = admin_password_recovery::password_recovery_routes(
      {inputs.database, audit, transport, inputs.service.context.protocol_locale, std::move(password_issued)});
  sources.facenap_compat = admin_facenap_compat::facenap_compat_routes({inputs.database, audit});
  // A user's password and the generated-password settings.
  auto passwords = std::make_shared<const admin_management::AccountPasswordState>(
      admin_management::AccountPasswordState{inputs.database, audit, std::move(password_changed)});
  sources.user_password = admin_management::user_password_router(passwords);
  sources.generated_password = admin_management::generated_password_router(passwords);
  // Connect starts a link to a configured server now through the link services (503 while no
  // link layer runs). A stored change reaches the running configured link tasks at once (a
  // removed server is withdrawn, a new one gets its task and dials with the stored password),
  // and admission reads the stored row at every caller: a change answers that a restart is
  // required only when no link layer runs or the running tasks could not take it.
  admin_linked_servers::LinkConnector connector;
  if (auto links = inputs.service.context.link_services) {
    connector = [links](std::string hostname, std::uint16_t port) {
      return connect_through_links(links, std::move(hostname), port);
    };
  }
  admin_linked_servers::LinkSettingsApplier applier;
  if (inputs.service.linked_servers) {
    applier = [directory = inputs.service.linked_servers](std::string actor) {
      return server_link::server_links_supervisor(directory, std::move(actor));
    };
  }
  sources.linked_servers = admin_linked_servers::linked_server_admin_routes(
      {server_link_persistence::LinkedServerRepository{inputs.database, nullptr}, std::move(connector),
       std::move(applier)});
  // The guild peers, with the running guild when there is one.
  sources.guild_peers = admin_guild_peers::guild_peer_admin_routes({inputs.database, inputs.service.guild});
}

void add_management_routes(admin_router::AdminRouteSources& sources, const lib::AdminRouterInputs& inputs) {
  const auto& service = inputs.service;
  // The account, ban and user actions run the moderation operations of the one command execution
  // context as the console user; without the client listeners' context they answer "unavailable".
  auto backend = admin_management::make_moderation_backend(service.execution ? service.execution->moderation : nullptr,
                                                           inputs.database);
  auto actions = std::make_shared<const admin_management::ManagementActionState>(
      admin_management::ManagementActionState{std::move(backend), inputs.database, operation_log_audit(inputs)});
  // No start-up registration on this platform: both routes answer {"supported":false}.
  auto startup = std::make_shared<const admin_management::StartupRegistrationState>(
      admin_management::StartupRegistrationState{nullptr, operation_log_audit(inputs), {}});
  if (!service.session_registry) {
    sources.management = admin_management::management_action_router(std::move(actions));
    return;
  }
  admin_management::ServerReadModelHandles handles;
  handles.session_registry = service.session_registry;
  // Read at each page from the record each settings save replaces, so a saved server name shows
  // without a restart.
  handles.server_name = [names = runtime_bootstrap::saved_server_name(service.context)] { return names.name(); };
  handles.level_names = service.context.cells.level_names;
  handles.channels = service.channel_list;
  handles.database = inputs.database;
  handles.linked_servers = server_link_persistence::LinkedServerRepository{inputs.database, nullptr};
  handles.link_states = live_link_states_source(service);
  auto state = std::make_shared<const admin_management::ManagementState>(
      admin_management::ManagementState{admin_management::make_server_read_model(std::move(handles))});
  sources.management = admin_management::management_router(std::move(state), std::move(actions), std::move(startup));
}

}  // namespace korvane::main
