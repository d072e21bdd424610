#include "app/runtime/runtime_start_parts.hpp"

#include <atomic>
#include <utility>

#include "settings/access_rules/access_rule_store.hpp"
#include "settings/access_rules/resolved_rule_addresses.hpp"
#include "commands/handler_slot/handler_slot.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/login/consent/consent_store.hpp"
#include "links/propagation/link_push.hpp"
#include "commands/transfers/return_routes.hpp"
#include "storage/policy_lists/password_denylist.hpp"
#include "storage/policy_lists/user_id_blacklist.hpp"
#include "admin/listener/https/service/admin_https_service.hpp"
#include "state/observability/operation_log/operation_events.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"
#include "network/client_listener/listener_endpoints.hpp"
#include "network/dynvale_link/update/link_start.hpp"
#include "network/dynvale_link/update/link_transport.hpp"
#include "settings/control/settings_apply.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "state/context/context_construction.hpp"
#include "state/context/context_installers.hpp"
#include "commands/execution/server_admin/server_administration.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "commands/user_services/settle/share_settle.hpp"

namespace korvane::runtime_bootstrap {

using open_nap_settings::OpenNapSettings;

std::unexpected<OpenNapRuntimeError> invalid_configuration() {
  return std::unexpected(OpenNapRuntimeError{OpenNapRuntimeErrorKind::InvalidConfiguration, {}});
}

std::shared_ptr<admin_https::AdminHttps> new_admin_https(const OpenNapService& service) {
  admin_https::AdminHttpsParts parts;
  parts.link = service.dynvale->link;
  parts.serving = std::make_shared<admin_https::AdminHttpsState>();
  parts.client_store = service.https_certificates;
  // The operation store is reached only when an event is recorded.
  if (auto store = service.operation_store) {
    parts.record_event = [store](const operation_log::AdminCertificate& event) {
      return operation_log::record_operation_event(*store->log(), event) == operation_log::kRecorded;
    };
  }
  return std::make_shared<admin_https::AdminHttps>(std::move(parts));
}

dynvale_update::LinkServices new_dynvale_link(const db::MainDatabase& database,
                                              const server_name_check::ServerNameCheckService& check) {
  dynvale_update::ListenerStatusSource listeners = [database]() -> std::optional<dynvale_update::ListenerIpv6Facts> {
    auto loaded = open_nap_settings::load_open_nap_settings(database);
    if (!loaded) return std::nullopt;
    auto status = open_nap_listener::listener_ipv6_status(loaded->settings);
    return dynvale_update::ListenerIpv6Facts{std::move(status.addresses), status.ipv6_port};
  };
  return dynvale_update::new_dynvale_link(
      database, dynvale_update::dynvale_transport_from_environment(),
      dynvale_client::DynvaleEndpoints{external_address::dynvale_api_base(), external_address::dynvale_ipv6_base()},
      check.external, check.local, std::move(listeners));
}

open_nap_settings::LiveSettingsCells new_live_cells(const OpenNapSettings& s) {
  namespace settings = open_nap_settings;
  settings::LiveSettingsCells cells;
  cells.show_operators = settings::new_shared_flag(s.show_operators);
  cells.msgserv_enabled = settings::new_shared_flag(s.enable_msgserv);
  cells.password_minimum_length = settings::new_shared_count(s.password_minimum_length_enabled, s.password_minimum_length);
  cells.invite_alias = std::make_shared<settings::SharedText>(s.invite_alias);
  cells.chat_flood = std::make_shared<rt::Mutex<settings::ChatFloodLimits>>(settings::chat_flood_of(s));
  cells.channel_rtf_enabled = settings::new_shared_flag(s.channel_rtf_enabled);
  cells.prepend_channel_hash = settings::new_shared_flag(s.prepend_channel_hash);
  cells.keyword_file_autojoin = std::make_shared<rt::Mutex<settings::KeywordAutojoin>>(
      settings::KeywordAutojoin{s.keyword_file_autojoin_enabled, s.keyword_file_autojoin_prefix});
  cells.force_enter = std::make_shared<rt::Mutex<settings::ForceEnterSettings>>(s.force_enter);
  cells.announcement = std::make_shared<rt::Mutex<settings::AnnouncementSettings>>(settings::announcement_of(s));
  cells.level_names = std::make_shared<rt::Mutex<settings::RoleDisplayNames>>(s.role_display_names);
  cells.login_message_sender = std::make_shared<settings::SharedText>(s.login_message_sender);
  // Step 12's cells.
  settings::set_console_username_cell(*cells.console_username, s.console_username);
  cells.console_username->changes = 0;
  cells.console_speed->speed = s.console_speed;
  cells.private_message_byte_limit = std::make_shared<std::atomic<std::uint16_t>>(s.private_message_byte_limit);
  cells.transfer_request_limit =
      std::make_shared<rt::Mutex<settings::TransferRequestLimit>>(settings::transfer_request_limit_of(s));
  cells.share_limits = std::make_shared<rt::Mutex<settings::ShareLimits>>(
      settings::ShareLimits{s.share_per_user_cap, s.share_server_total_cap, s.share_search_paused});
  cells.login_rate = std::make_shared<rt::Mutex<settings::LoginRateLimits>>(settings::login_rate_of(s));
  // Step 23's cell.
  cells.search_limits = std::make_shared<settings::SearchLimitCell>(settings::search_limits_of(s));
  return cells;
}

std::expected<SessionRuntimeContext, OpenNapRuntimeError> equip_context(SessionRuntimeContext context,
                                                                        const RuntimeStartState& state,
                                                                        const open_nap_settings::LiveSettingsCells& cells,
                                                                        SessionAdmission admission) {
  const OpenNapSettings& s = state.settings.settings;
  const db::MainDatabase& database = state.inputs.database;
  context = with_primary_component(std::move(context), database, state.link_settings);
  context = with_shared_named_record(std::move(context), database);
  context.protocol_locale = s.protocol_locale == open_nap_settings::ProtocolLocale::en ? protocol_text::ProtocolLocale::En
                                                                                      : protocol_text::ProtocolLocale::JaJp;
  context.cells.show_operators = cells.show_operators;
  context = with_console_name(std::move(context), cells.console_username);
  context = with_console_name_and_speed(std::move(context), cells.console_username, cells.console_speed,
                                        std::move(admission));
  context.cells.invite_alias = cells.invite_alias;
  context.cells.channel_rtf_enabled = cells.channel_rtf_enabled;
  context.cells.prepend_channel_hash = cells.prepend_channel_hash;
  context.cells.keyword_file_autojoin = cells.keyword_file_autojoin;
  context = with_force_enter(std::move(context), cells.force_enter);
  context = with_announcement(std::move(context), cells.announcement, database);
  context = with_level_names(std::move(context), cells.level_names);
  context = with_login_sender(std::move(context), cells.login_message_sender);
  context.cells.chat_flood = cells.chat_flood;
  context.cells.private_message_byte_limit = cells.private_message_byte_limit;
  context = with_transfer_request_limit(std::move(context), cells.transfer_request_limit);
  context.cells.login_rate = cells.login_rate;
  context.cells.search_limits = cells.search_limits;
  context.cells.share_limits = cells.share_limits;
  context = with_closing_handle(std::move(context), state.service.operation_store);
  context = with_local2global(
      std::move(context), std::make_shared<std::atomic<std::uint64_t>>(open_nap_settings::pack_local2global(
                              s.local2global_moderator_only, s.local2global_external_address)));
  context.multi_login_enabled = std::make_shared<std::atomic<bool>>(s.multi_login_enabled);
  // The balances a user's commands change go to the points pusher, as the console's do.
  if (state.service.link_pushers) {
    context.point_balances = std::make_shared<server_link::LinkBalanceObserver>(state.service.link_pushers->points);
  }
  // The consent store over the main database; each change it makes goes to the consent pusher.
  login_consent::LinkConsentObserver consent_changed;
  if (state.service.link_pushers) {
    consent_changed = [changes = state.service.link_pushers->consent](std::string_view user_name) mutable {
      server_link::push_link_change(changes, std::string(user_name));
    };
  }
  context = with_login_consent(std::move(context), s.consent,
                               std::make_shared<login_consent::ConsentStore>(
                                   login_consent::ConsentStore{database, std::move(consent_changed)}));
  // The one door to the accounts: as many password jobs at once as handler slots.
  const std::uint64_t processors = state.inputs.processor_count;
  auto accounts = login_auth::LoginAuthService::create(database, handler_slot::handler_slot_count(processors),
                                                       processors);
  if (!accounts) return invalid_configuration();
  // Each account change made through the accounts service goes to the registered-account pusher,
  // with the order of the account's password as this server holds it. The service owns the
  // observer, so the orders it reads outlive it.
  if (state.service.link_pushers) {
    login_auth::AccountChangeOrders* passwords = &(*accounts)->password_orders();
    (*accounts)->attach_account_changes([changes = state.service.link_pushers->registered_accounts, passwords](
                                            std::string_view user_name, bool password_notice) mutable {
      server_link::push_link_change(changes, std::string(user_name),
                                    password_notice ? server_link::LinkPush::Kind::PasswordNotice
                                                    : server_link::LinkPush::Kind::Change,
                                    passwords->held(user_name));
    });
  }
  context = with_late_command_handle(std::move(context), std::move(*accounts));
  context.cells.msgserv_enabled = cells.msgserv_enabled;
  context.cells.password_minimum_length = cells.password_minimum_length;
  const std::string& display = s.display_name.empty() ? s.server_fqdn : s.display_name;
  if (set_display_name(context, display, s.extended_report_true_stats) != DisplayNameCode::Set) {
    return invalid_configuration();
  }
  // Installer 19: the access rules, read afresh at every login; a host-name rule matches the
  // addresses the hourly refresh resolved for it (none while no refresh cache was installed).
  access_rules::HostAddressResolver resolver;
  if (state.access_rules && state.access_rules->resolved) {
    resolver = [cache = state.access_rules->resolved](std::int64_t rule_id) { return cache->addresses_of_rule(rule_id); };
  }
  context = with_access_rules(std::move(context), std::make_shared<const access_rules::LoginAccessRules>(
                                                      access_rules::LoginAccessRules{database, std::move(resolver)}));
  context = with_password_denylist(std::move(context), state.password_denylist);
  context = with_user_id_blacklist(std::move(context), state.user_id_blacklist, s.user_id_blacklist_enabled);
  // Installers 27 and 28: the channels the server joins sessions to, and the settle tables that
  // hold those joins back until a new session's shares have arrived.
  context = with_channel_list(std::move(context), state.service.channel_list);
  auto settle = std::make_shared<user_services::ShareSettleContext>();
  settle->settings = cells.force_enter;
  context = with_share_settle(std::move(context), std::move(settle));
  // The return routes, with the pair-route lifetime in force from the start.
  auto routes = std::make_shared<p2p_transfer::ReturnRouteTable>();
  routes->fill_lifetime(std::make_shared<const std::atomic<std::uint64_t>>(p2p_transfer::kDefaultPairRouteLifetimeMs));
  context = with_return_routes(std::move(context), std::move(routes));
  return context;
}

void install_server_administration(command_execution::ServerAdministration& administration,
                                   const OpenNapService& service, const db::MainDatabase& database,
                                   const std::function<std::expected<void, std::string>(db::MainDatabase)>& restart) {
  if (service.channel_list) {
    administration.variables.install(legacy_config_vars::ServerVariableContext{
        .database = database,
        .channel_policy = service.channel_list->policy,
        .settings_control = service.settings_control,
        .link_settings = server_link_persistence::LinkedServerRepository{database, nullptr}});
  }
  if (restart) {
    administration.restart = [restart, database] { return restart(database); };
  }
}

}  // namespace korvane::runtime_bootstrap
