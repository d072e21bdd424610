#include "state/context/context_installers.hpp"

#include <utility>

#include "commands/transfers/return_routes.hpp"
#include "state/context/context_construction.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::runtime_bootstrap {

SessionRuntimeContext with_primary_component(SessionRuntimeContext context, db::MainDatabase database,
                                             std::shared_ptr<const server_link_persistence::ServerLinkSettings> links) {
  context.database = std::move(database);
  if (links) context.server_link_settings = std::move(links);
  return context;
}

SessionRuntimeContext with_shared_named_record(SessionRuntimeContext context, db::MainDatabase database) {
  context.shared_record = std::make_shared<const db::MainDatabase>(std::move(database));
  return context;
}

SessionRuntimeContext with_delivery_handles(SessionRuntimeContext context,
                                            std::shared_ptr<user_delivery::DeliveryHandles> delivery,
                                            std::array<std::shared_ptr<user_delivery::DeliveryView>, 2> views) {
  context.delivery = std::move(delivery);
  context.delivery_views = std::move(views);
  return context;
}

SessionRuntimeContext with_console_name(SessionRuntimeContext context,
                                        std::shared_ptr<open_nap_settings::ConsoleUsernameCell> name) {
  context.cells.console_username = std::move(name);
  return context;
}

SessionRuntimeContext with_console_name_and_speed(SessionRuntimeContext context,
                                                  std::shared_ptr<open_nap_settings::ConsoleUsernameCell> name,
                                                  std::shared_ptr<open_nap_settings::ConsoleSpeedCell> speed,
                                                  SessionAdmission admission) {
  context.second_console_username = std::move(name);
  context.cells.console_speed = std::move(speed);
  context.admission = std::move(admission);
  return context;
}

SessionRuntimeContext with_force_enter(SessionRuntimeContext context,
                                       std::shared_ptr<rt::Mutex<open_nap_settings::ForceEnterSettings>> cell) {
  context.cells.force_enter = std::move(cell);
  return context;
}

SessionRuntimeContext with_announcement(SessionRuntimeContext context,
                                        std::shared_ptr<rt::Mutex<open_nap_settings::AnnouncementSettings>> cell,
                                        db::MainDatabase database) {
  context.cells.announcement = std::move(cell);
  context.announcement_database = std::move(database);
  return context;
}

SessionRuntimeContext with_level_names(SessionRuntimeContext context,
                                       std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>> cell) {
  context.cells.level_names = cell;
  context.login_message.level_names = std::move(cell);
  return context;
}

SessionRuntimeContext with_login_sender(SessionRuntimeContext context,
                                        std::shared_ptr<open_nap_settings::SharedText> sender) {
  context.cells.login_message_sender = sender;
  context.login_message.sender = std::move(sender);
  return context;
}

SessionRuntimeContext with_transfer_request_limit(
    SessionRuntimeContext context, std::shared_ptr<rt::Mutex<open_nap_settings::TransferRequestLimit>> cell) {
  context.cells.transfer_request_limit = std::move(cell);
  return context;
}

SessionRuntimeContext with_context_service(SessionRuntimeContext context,
                                           std::shared_ptr<command_context::ContextService> service) {
  context.service = std::move(service);
  return context;
}

SessionRuntimeContext with_closing_handle(SessionRuntimeContext context,
                                          std::shared_ptr<operation_log::OperationStoreHandle> store) {
  context.operation_store = std::move(store);
  return context;
}

SessionRuntimeContext with_local2global(SessionRuntimeContext context,
                                        std::shared_ptr<std::atomic<std::uint64_t>> cell) {
  context.local2global = std::move(cell);
  return context;
}

SessionRuntimeContext with_login_consent(SessionRuntimeContext context, open_nap_settings::ConsentSettings settings,
                                         std::shared_ptr<login_consent::ConsentStore> store) {
  context.consent.command_record =
      settings.enabled && settings.transfer_block
          ? std::make_shared<const open_nap_settings::ConsentSettings>(settings)
          : nullptr;
  context.consent.settings = std::move(settings);
  context.consent.text.clear();
  context.consent.store = std::move(store);
  return context;
}

SessionRuntimeContext with_user_id_blacklist(SessionRuntimeContext context,
                                             std::shared_ptr<policy_lists::UserIdBlacklist> blacklist, bool enabled) {
  context.login_message.blacklist = std::move(blacklist);
  context.login_message.blacklist_enabled = enabled;
  return context;
}

SessionRuntimeContext with_late_command_handle(SessionRuntimeContext context,
                                               std::shared_ptr<login_auth::LoginAuthService> login_auth) {
  context.login_auth = std::move(login_auth);
  return context;
}

SessionRuntimeContext with_access_rules(SessionRuntimeContext context,
                                        std::shared_ptr<const access_rules::LoginAccessRules> rules) {
  context.access_rules = std::move(rules);
  return context;
}

SessionRuntimeContext with_password_denylist(SessionRuntimeContext context,
                                             std::shared_ptr<const policy_lists::PasswordDenyList> denylist) {
  context.password_denylist = std::move(denylist);
  return context;
}

DisplayNameCode set_display_name(SessionRuntimeContext& context, std::string_view display_name, bool true_stats) {
  if (!is_frameable_server_name(display_name, context.frame_limit)) return DisplayNameCode::Refused;
  context.display_name = std::make_shared<const std::string>(display_name);
  context.true_stats = true_stats;
  return DisplayNameCode::Set;
}

SessionRuntimeContext with_optional_settings_record(
    SessionRuntimeContext context, std::shared_ptr<runtime_bootstrap::startup_steps::RegisteredLoginRuntime> runtime) {
  if (runtime) context.registered_login = std::move(runtime);
  return context;
}

SessionRuntimeContext with_settings_sender(SessionRuntimeContext context,
                                           std::shared_ptr<open_nap_settings::RuntimeConfigurationSender> sender) {
  context.settings_sender = std::move(sender);
  return context;
}

void install_link_handler(LinkHandlerCell& cell, std::shared_ptr<server_link::LinkEventHandler> handler) {
  (void)cell.with([&](std::shared_ptr<server_link::LinkEventHandler>& held) { held = std::move(handler); });
}

SessionRuntimeContext with_return_routes(SessionRuntimeContext context,
                                         std::shared_ptr<p2p_transfer::ReturnRouteTable> routes) {
  if (context.session_registry && routes) {
    context.session_registry->install_removal_observer(p2p_transfer::route_removal_observer(routes));
  }
  context.return_routes = std::move(routes);
  return context;
}

SessionRuntimeContext with_linked_share_query(SessionRuntimeContext context,
                                              std::shared_ptr<shares::LinkedShareQuery> query) {
  context.linked_share_query = std::move(query);
  return context;
}

SessionRuntimeContext with_channel_list(SessionRuntimeContext context,
                                        std::shared_ptr<channel_list::ChannelListService> channels) {
  context.channels = std::move(channels);
  return context;
}

SessionRuntimeContext with_share_settle(SessionRuntimeContext context,
                                        std::shared_ptr<user_services::ShareSettleContext> settle) {
  context.share_settle = std::move(settle);
  return context;
}

}  // namespace korvane::runtime_bootstrap
