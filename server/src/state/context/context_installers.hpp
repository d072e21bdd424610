#pragma once
// The second stage of the session runtime context: the installers that replace the defaults of
// new_session_runtime_context with the components start-up built from the stored settings. Each
// takes the context by value with one component, drops the member's previous value, stores the
// new one and hands the context back, so an installer that is skipped leaves the default in
// place and a later one sees every earlier one. Only set_display_name can refuse. Installers run
// on the start-up task before any clone exists; the link handler installs take the cells' locks
// because those cells are shared already.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "state/context/session_runtime_context.hpp"

namespace korvane::runtime_bootstrap {

// Installers 1 and 2: the primary component (the main database) with the shared server-link
// settings beside it, and the late shared record.
SessionRuntimeContext with_primary_component(SessionRuntimeContext context, db::MainDatabase database,
                                             std::shared_ptr<const server_link_persistence::ServerLinkSettings> links);
SessionRuntimeContext with_shared_named_record(SessionRuntimeContext context, db::MainDatabase database);

// Installer 3: the delivery handle set, and both views rebuilt over clones of it.
SessionRuntimeContext with_delivery_handles(SessionRuntimeContext context,
                                            std::shared_ptr<user_delivery::DeliveryHandles> delivery,
                                            std::array<std::shared_ptr<user_delivery::DeliveryView>, 2> views);

// Installers 4 and 5: the console name pair (both members get it in production), the console
// speed pair and the session admission.
SessionRuntimeContext with_console_name(SessionRuntimeContext context,
                                        std::shared_ptr<open_nap_settings::ConsoleUsernameCell> name);
SessionRuntimeContext with_console_name_and_speed(SessionRuntimeContext context,
                                                  std::shared_ptr<open_nap_settings::ConsoleUsernameCell> name,
                                                  std::shared_ptr<open_nap_settings::ConsoleSpeedCell> speed,
                                                  SessionAdmission admission);

// Installers 6 to 10: force-enter, announcement (with its database), level names (the login
// message record is rebuilt with them), the login message sender and the transfer-request limit.
SessionRuntimeContext with_force_enter(SessionRuntimeContext context,
                                       std::shared_ptr<rt::Mutex<open_nap_settings::ForceEnterSettings>> cell);
SessionRuntimeContext with_announcement(SessionRuntimeContext context,
                                        std::shared_ptr<rt::Mutex<open_nap_settings::AnnouncementSettings>> cell,
                                        db::MainDatabase database);
SessionRuntimeContext with_level_names(SessionRuntimeContext context,
                                       std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>> cell);
SessionRuntimeContext with_login_sender(SessionRuntimeContext context,
                                        std::shared_ptr<open_nap_settings::SharedText> sender);
SessionRuntimeContext with_transfer_request_limit(
    SessionRuntimeContext context, std::shared_ptr<rt::Mutex<open_nap_settings::TransferRequestLimit>> cell);

// Installers 11 and 12: the context's service component, and the operation store (a previous
// store is closed by its own handle when the last reference goes).
SessionRuntimeContext with_context_service(SessionRuntimeContext context,
                                           std::shared_ptr<command_context::ContextService> service);
SessionRuntimeContext with_closing_handle(SessionRuntimeContext context,
                                          std::shared_ptr<operation_log::OperationStoreHandle> store);

// Installer 13: the local-to-global word (open_nap_settings::pack_local2global).
SessionRuntimeContext with_local2global(SessionRuntimeContext context,
                                        std::shared_ptr<std::atomic<std::uint64_t>> cell);

// Installer 15: the login consent. The record for the commands exists only when consent is
// enabled and blocks transfers.
SessionRuntimeContext with_login_consent(SessionRuntimeContext context, open_nap_settings::ConsentSettings settings,
                                         std::shared_ptr<login_consent::ConsentStore> store);

// Installer 16: the user-id blacklist and its switch, into the login message record too.
SessionRuntimeContext with_user_id_blacklist(SessionRuntimeContext context,
                                             std::shared_ptr<policy_lists::UserIdBlacklist> blacklist, bool enabled);

// Installer 17: the login authentication service.
SessionRuntimeContext with_late_command_handle(SessionRuntimeContext context,
                                               std::shared_ptr<login_auth::LoginAuthService> login_auth);

// Installer 18, in place: the display name (the stored displayName, else the server name) with
// the true-statistics flag. The name passes the server-name check or nothing changes.
enum class DisplayNameCode : std::uint8_t { Refused = 0, Set = 2 };
DisplayNameCode set_display_name(SessionRuntimeContext& context, std::string_view display_name, bool true_stats);

// Installer 19: the access rules a login consults, and the password deny list loaded at start.
SessionRuntimeContext with_access_rules(SessionRuntimeContext context,
                                        std::shared_ptr<const access_rules::LoginAccessRules> rules);
SessionRuntimeContext with_password_denylist(SessionRuntimeContext context,
                                             std::shared_ptr<const policy_lists::PasswordDenyList> denylist);

// Installer 20: the registered-login runtime (absent: the previous one is kept).
SessionRuntimeContext with_optional_settings_record(
    SessionRuntimeContext context, std::shared_ptr<runtime_bootstrap::startup_steps::RegisteredLoginRuntime> runtime);

// Installer 22: the runtime-settings sender; the previous sender is dropped.
SessionRuntimeContext with_settings_sender(SessionRuntimeContext context,
                                           std::shared_ptr<open_nap_settings::RuntimeConfigurationSender> sender);

// Installers 23 and 24: a handler into one of the two link handler cells. A poisoned cell is
// left as it is and the handler is dropped.
void install_link_handler(LinkHandlerCell& cell, std::shared_ptr<server_link::LinkEventHandler> handler);

// The return-route table; the registry's removal observer is pointed at it, so a leaving
// session's routes go with it.
SessionRuntimeContext with_return_routes(SessionRuntimeContext context,
                                         std::shared_ptr<p2p_transfer::ReturnRouteTable> routes);

// Installer 26: the linked share query service.
SessionRuntimeContext with_linked_share_query(SessionRuntimeContext context,
                                              std::shared_ptr<shares::LinkedShareQuery> query);

// Installer 27: the channel list service (the channel registry with the registered channels).
SessionRuntimeContext with_channel_list(SessionRuntimeContext context,
                                        std::shared_ptr<channel_list::ChannelListService> channels);

// Installer 28: the share-settle tables that logins start and the forced entry ends.
SessionRuntimeContext with_share_settle(SessionRuntimeContext context,
                                        std::shared_ptr<user_services::ShareSettleContext> settle);

}  // namespace korvane::runtime_bootstrap
