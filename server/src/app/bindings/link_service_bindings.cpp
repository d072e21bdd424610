#include "app/bindings/link_service_bindings.hpp"

#include <string>
#include <utility>
#include <vector>

#include "commands/operator_notices/housekeeping.hpp"
#include "commands/operator_notices/wallops/unregistered_login_wallop.hpp"
#include "commands/operator_notices/wallops/wallop_relay.hpp"
#include "commands/operator_standing/standing_context.hpp"
#include "cp932.hpp"
#include "links/services/locked_link_operations.hpp"
#include "links/services/runtime_link_services.hpp"
#include "message_types.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/task.hpp"
#include "state/session_registry/delivery/delivery.hpp"

namespace korvane::main {
namespace {

using link_services::RuntimeLinkServices;

rt::Awaitable<void> flood_detached(std::weak_ptr<RuntimeLinkServices> services, std::uint16_t type,
                                   std::string sender, std::string text, std::uint8_t relay_kind) {
  auto held = services.lock();
  if (!held) co_return;
  (void)co_await held->flood_client_message(type, std::move(sender), std::move(text), relay_kind);
}

// The relays of the command side over the services; each answers as a link layer that is gone
// once the services are.
class LinkCommandRelays final : public operator_notices::LinkTextRelay,
                                public operator_notices::LinkStatisticsSender,
                                public operator_notices::UnregisteredLoginRelay,
                                public operator_standing::LinkBroadcaster {
 public:
  LinkCommandRelays(std::weak_ptr<RuntimeLinkServices> services, rt::IoContextRef where)
      : services_(std::move(services)), where_(where) {}

  // The command does not wait for the links.
  void relay_text_to_links(std::uint16_t type, std::string_view sender, std::string_view text,
                           std::uint8_t relay_kind) override {
    rt::spawn(where_, flood_detached(services_, type, std::string(sender), std::string(text), relay_kind));
  }

  // The statistics travel as every server's do: in a flood envelope from this server, which each
  // server takes for this one's figures and passes on.
  rt::Awaitable<std::optional<std::string>> send_link_statistics(std::string text) override {
    auto services = services_.lock();
    if (!services) co_return std::string("link-runtime-unavailable");
    server_link::LinkFrame frame{protocol::kServerStatsType, protocol::Bytes::copy_of(text)};
    const bool flooded = co_await link_services::flood_link_message_locked(*services->runtime(), std::move(frame));
    if (!flooded) co_return std::string("link-state-unavailable");
    co_return std::nullopt;
  }

  rt::Awaitable<void> relay_unregistered_login_wallop(std::string cp932_text, std::size_t max_payload) override {
    auto services = services_.lock();
    if (!services) co_return;
    auto text = encoding::decode_cp932_text(cp932_text);
    if (!text) co_return;
    (void)co_await services->flood_wallop_text(std::move(*text), max_payload);
  }

  rt::Awaitable<std::vector<operator_standing::AttachedLinkUser>> attached_link_users() override {
    std::vector<operator_standing::AttachedLinkUser> users;
    auto services = services_.lock();
    if (!services) co_return users;
    const auto records = co_await services->attached_user_records();
    for (const auto& record : records) {
      users.push_back(operator_standing::AttachedLinkUser{record.nickname, record.server_host, std::string()});
    }
    co_return users;
  }

  rt::Awaitable<bool> broadcast_client_message(std::uint16_t type, std::string sender, std::string payload,
                                               bool utf8, bool skip) override {
    if (skip) co_return true;
    auto services = services_.lock();
    if (!services) co_return false;
    const protocol::Bytes bytes = protocol::Bytes::copy_of(payload);
    const std::uint8_t relayed = co_await services->relay_privileged_command(type, std::move(sender), bytes, utf8, 0);
    co_return relayed == 0;
  }

  rt::Awaitable<bool> broadcast_ordered_client_message(std::uint16_t type, std::string sender, std::string payload,
                                                       bool utf8, protocol::ChangeOrder order) override {
    auto services = services_.lock();
    if (!services) co_return false;
    const std::size_t whole = payload.size();
    const link_services::LinkRelayResult relayed = co_await services->relay_ordered_transcoded_message(
        type, std::move(sender), protocol::Bytes::copy_of(payload), utf8, whole, std::move(order));
    co_return relayed.has_value();
  }

 private:
  std::weak_ptr<RuntimeLinkServices> services_;
  rt::IoContextRef where_;
};

struct LinkServiceSet {
  std::shared_ptr<RuntimeLinkServices> services;
  std::shared_ptr<LinkCommandRelays> relays;
};

}  // namespace

rt::Awaitable<std::expected<void, runtime_bootstrap::OpenNapRuntimeError>> install_link_services(
    std::shared_ptr<runtime_bootstrap::RuntimeStartState> start) {
  if (!start->link_runtime) co_return std::expected<void, runtime_bootstrap::OpenNapRuntimeError>{};
  const rt::IoContextRef where = co_await rt::current_executor;
  auto set = std::make_shared<LinkServiceSet>();
  set->services = std::make_shared<RuntimeLinkServices>(start->link_runtime);
  set->relays = std::make_shared<LinkCommandRelays>(set->services, where);

  runtime_bootstrap::SessionRuntimeContext& context = start->service.context;
  link_services::install_link_service<link_services::LinkRuntimeService>(*context.link_services, set->services);
  link_services::install_link_service<link_services::LinkRegistryListing>(*context.link_registry_listing,
                                                                          set->services);
  link_services::install_link_service<privileged_link_broadcast::ServerLinkBroadcaster>(
      *context.link_broadcaster, link_services::link_broadcaster_handle(set->services));
  context.link_route_hook = std::make_shared<session_registry::LinkRouteHook>();
  context.link_route_hook->install(std::weak_ptr<session_registry::LinkRouteService>(set->services));
  context.link_standing = std::make_shared<operator_standing::LinkBroadcasterSlot>();
  context.link_standing->install(std::weak_ptr<operator_standing::LinkBroadcaster>(set->relays));
  context.link_statistics = std::make_shared<operator_notices::LinkStatisticsSlot>();
  context.link_statistics->install(std::weak_ptr<operator_notices::LinkStatisticsSender>(set->relays));
  context.link_text_relay = std::weak_ptr<operator_notices::LinkTextRelay>(set->relays);
  context.unregistered_login_relay = std::weak_ptr<operator_notices::UnregisteredLoginRelay>(set->relays);
  start->guild_link_bridge = std::shared_ptr<link_services::GuildLinkBridge>(set->services);
  start->service.link_services = std::move(set);
  co_return std::expected<void, runtime_bootstrap::OpenNapRuntimeError>{};
}

}  // namespace korvane::main
