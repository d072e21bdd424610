#include <memory>
#include <utility>

#include "commands/execution/execution_frame.hpp"
#include "commands/execution/server_admin/server_administration.hpp"
#include "commands/execution/transfer_services.hpp"
#include "commands/operator_notices/bans/ban_reflection.hpp"
#include "commands/operator_notices/notice_operation_log.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"
#include "shares/runtime/share_runtime.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "commands/offline_messages/offline_link_relay.hpp"
#include "commands/login/decision/recent_address_window.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/operator_standing/user_state_orders.hpp"
#include "links/runtime/link_runtime.hpp"

namespace korvane::command_execution {
namespace {

// The user's own password through the login auth service, as one of its password jobs.
class AuthAccountPasswordStore final : public login_handlers::AccountPasswordStore {
 public:
  explicit AuthAccountPasswordStore(std::shared_ptr<login_auth::LoginAuthService> service)
      : service_(std::move(service)) {}

  rt::Awaitable<login_handlers::PasswordStoreAnswer> store_account_password(session_registry::AccountId account,
                                                                            protocol::SecretBytes password) override {
    using login_handlers::PasswordStoreAnswer;
    auto written = co_await login_auth::store_own_account_password(*service_, nullptr, account, std::move(password),
                                                                   std::string(kOwnPasswordActor));
    switch (written) {
      case login_auth::OwnPasswordWrite::Stored:
        co_return PasswordStoreAnswer::Stored;
      case login_auth::OwnPasswordWrite::Refused:
        co_return PasswordStoreAnswer::Refused;
      case login_auth::OwnPasswordWrite::AccountAbsent:
        co_return PasswordStoreAnswer::AccountState;
      case login_auth::OwnPasswordWrite::Failed:
        break;
    }
    co_return PasswordStoreAnswer::Infrastructure;
  }

 private:
  // Who set the password, as the account row records it.
  static constexpr std::string_view kOwnPasswordActor = "self";
  std::shared_ptr<login_auth::LoginAuthService> service_;
};

// What the moderation operations act on, from the runtime and the handler contexts already made.
std::shared_ptr<const moderation::ModerationContext> make_moderation_context(
    const runtime_bootstrap::SessionRuntimeContext& runtime, const ExecutionContext& context) {
  auto moderation = std::make_shared<moderation::ModerationContext>();
  auto& standing = moderation->standing;
  standing.notices = context.handlers.notices;
  standing.directory = runtime.remote_users;
  standing.accounts = runtime.login_auth;
  standing.level_names = runtime.cells.level_names;
  standing.link_broadcaster = runtime.link_standing;  // none while no links run
  standing.account_sync = context.password_change.account_changes;
  // The user bans' and muzzles' orders are kept in the store beside the bans.
  standing.orders = std::make_shared<operator_standing::UserStateOrders>(
      runtime.database ? std::make_shared<const db::MainDatabase>(*runtime.database) : nullptr);
  // Level and cloak changes are projected into the channels the user is in.
  if (runtime.channels) standing.channels = runtime.channels->registry;
  moderation->bans = runtime.database;
  if (runtime.database) {
    moderation->default_ban_timeout = [database = *runtime.database, diagnostics = standing.notices.diagnostics] {
      return operator_notices::read_ban_default_timeout(&database, diagnostics);
    };
  }
  moderation->links = context.handlers.links;
  moderation->password_minimum_length = context.password_change.minimum_length;
  moderation->password_deny_list = context.password_change.deny_list;
  moderation->reserved_names = context.reserved_names;
  moderation->guild_presence = runtime.guild_announcer;
  moderation->link_text = runtime.link_text_relay;
  if (auto window = context.handlers.reconnect_window) {
    moderation->record_address = [window, limits = context.handlers.login_rate_limits](
                                     const std::array<std::uint8_t, 4>& octets) {
      const bool on = limits ? live_settings::read_address_window_switches(*limits).reconnect_cooldown
                             : live_settings::AddressWindowSwitches{}.reconnect_cooldown;
      login::first_sighting_in_window(*window, accounts::LoginAddress::v4(octets), on);
    };
  }
  moderation->user_name_mode = [runtime] {
    const auto settings = runtime_bootstrap::current_settings(runtime);
    return settings && settings->allow_two_byte_username ? accounts::UserNameMode::Extended
                                                         : accounts::UserNameMode::Ascii;
  };
  return moderation;
}

}  // namespace

std::shared_ptr<const ExecutionContext> make_execution_context(runtime_bootstrap::SessionRuntimeContext runtime,
                                                                std::shared_ptr<ServerAdministration> administration) {
  auto context = std::make_shared<ExecutionContext>();
  context->administration = std::move(administration);
  context->link_control = runtime.link_services;
  // The link layer is assembled before the listeners start; the record outlives its runtime.
  if (runtime.link_runtime) {
    (void)runtime.link_runtime->with([&](std::weak_ptr<server_link::LinkRuntime>& held) {
      if (auto live = held.lock()) context->user_publications = live->pending_user_publications();
    });
  }
  const std::size_t max_payload = static_cast<std::size_t>(runtime.frame_limit);
  const auto& cells = runtime.cells;

  const operation_log::OperationLog log = runtime.operation_store ? runtime.operation_store->log() : nullptr;
  auto& notices = context->handlers.notices;
  notices.operation_log = operator_notices::notice_operation_log(log);
  notices.registry = runtime.session_registry;
  notices.console_nick = cells.console_username;
  notices.server_name = runtime_bootstrap::saved_server_name(runtime);
  notices.max_payload = max_payload;
  notices.locale = runtime.protocol_locale;

  auto& lookup = context->handlers.lookup;
  lookup.registry = runtime.session_registry;
  lookup.directory = runtime.remote_users;
  lookup.console_nick = cells.console_username;
  lookup.console_speed = cells.console_speed;
  lookup.max_payload = max_payload;
  lookup.return_routes = runtime.return_routes;
  lookup.link_route_hook = runtime.link_route_hook;  // deliveries to users of linked servers

  // The runtime's slot, so that the link layer fills it once for every user of it; it stays
  // empty while no link layer runs, and changes stay on this server.
  context->handlers.links.slot = runtime.link_broadcaster
                                     ? runtime.link_broadcaster
                                     : std::make_shared<privileged_link_broadcast::LinkBroadcasterSlot>();
  context->handlers.reconnect_window = std::make_shared<login::RecentAddressWindow>();
  context->handlers.login_rate_limits = cells.login_rate;
  context->handlers.level_names = cells.level_names;
  std::optional<shares::ShareRepository> share_repository;
  if (runtime.share_runtime) share_repository = runtime.share_runtime->repository();
  context->share_query = user_services::new_share_query_context(runtime.session_registry, std::move(share_repository),
                                                                cells, max_payload, runtime.protocol_locale);
  context->share_query->operation_log = log;

  if (runtime.login_auth) {
    context->password_change.store = std::make_shared<AuthAccountPasswordStore>(runtime.login_auth);
  }
  context->password_change.minimum_length = cells.password_minimum_length;
  context->password_change.deny_list = runtime.password_denylist;

  context->reserved_names.console_nick = cells.console_username;
  context->reserved_names.level_names = cells.level_names;
  context->reserved_names.blacklist = runtime.login_message.blacklist;
  context->reserved_names.settings = runtime.full_settings;  // the switch per check: a save applies at once
  context->reserved_names.blacklist_enabled = runtime.login_message.blacklist_enabled;
  context->reserved_names.guild = runtime.guild_names;

  auto unregistered_wallop = std::make_shared<operator_notices::UnregisteredLoginWallop>(
      runtime.session_registry, std::make_shared<operator_notices::WallopDispatchCounters>(),
      std::make_shared<const std::atomic<protocol_text::ProtocolLocale>>(runtime.protocol_locale),
      std::make_shared<const std::atomic<std::size_t>>(max_payload));
  unregistered_wallop->install_relay(runtime.unregistered_login_relay);
  context->unregistered_wallop = std::move(unregistered_wallop);

  auto offline = std::make_shared<offline_messages::OfflineMessageServices>();
  offline->database = runtime.database;
  offline->registry = runtime.session_registry;
  offline->relay = std::make_shared<offline_messages::OfflineRelaySlot>();
  // Every linked server keeps a copy of the mailboxes: the changes go out through the same
  // broadcaster slot as the other commands' (empty while no link layer runs).
  offline->link_relay = std::make_shared<offline_messages::OfflineRelaySlot>(
      std::make_shared<offline_messages::LinkOfflineRelay>(context->handlers.links.slot));
  offline->locale = runtime.protocol_locale;
  offline->max_payload = max_payload;
  context->offline_messages = std::move(offline);

  context->moderation = make_moderation_context(runtime, *context);
  // The commands linked servers relay run in the same context as this server's own.
  if (context->administration) {
    context->administration->moderation.install(context->moderation);
    context->administration->invitations.install(context->invitations);
  }
  context->operator_passwords = moderation::account_service_password_store(runtime.login_auth);

  std::shared_ptr<const TransferServices> transfers = make_transfer_services(runtime, context->handlers);
  context->queue_request_checks = make_queue_request_checks(transfers, runtime.login_auth);
  context->transfers = std::move(transfers);

  context->runtime = std::move(runtime);
  return context;
}

}  // namespace korvane::command_execution
