#include "app/bindings/link_sync_hook_bindings.hpp"

#include <algorithm>
#include <iostream>
#include <utility>

#include "commands/user_services/hotlist_notices/hotlist_notices.hpp"
#include "guild/channels/guild_shared_channels.hpp"
#include "guild/relay/guild_local_announcements.hpp"
#include "guild/service/guild_runtime_handle.hpp"
#include "state/remote_users/link_user_presence.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "links/runtime/link_runtime.hpp"
#include "app/runtime/link_sync_views/registry_link_views.hpp"
#include "links/sync/inbound/inbound_link_sync_hook.hpp"
#include "links/sync/inbound_ban_lookup.hpp"
#include "links/sync/link_balances.hpp"
#include "links/sync/link_sync_limits.hpp"
#include "base/diagnostic_line/stderr_line.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::main {

namespace {

class HotlistAndGuildAnnouncer final : public link_sync_inbound::RemotePresenceAnnouncer {
 public:
  HotlistAndGuildAnnouncer(session_registry::DeliveryContext delivery, std::weak_ptr<guild::GuildService> guild,
                           rt::IoContextRef where)
      : delivery_(std::move(delivery)), guild_(std::move(guild)), where_(where) {}

  void user_arrived(std::string_view nickname, std::uint8_t link_speed) override {
    user_services::notify_hotlist_watchers(
        delivery_, user_services::HotlistChange{.user_name = nickname, .signed_on = true, .link_speed = link_speed},
        std::cerr);
    // The guild's peers see the new user of the links as a user of this server.
    announce_to_guild(nickname);
  }

  void user_departed(std::string_view nickname, std::uint8_t link_speed, bool quiet) override {
    user_services::notify_hotlist_watchers(delivery_,
                                           user_services::HotlistChange{.user_name = nickname,
                                                                        .signed_on = false,
                                                                        .link_speed = link_speed,
                                                                        .cloaked_departure = quiet},
                                           std::cerr);
    if (auto guild = guild_.lock()) guild::announce_link_user_to_guild(*guild, nickname, true);
  }

  void user_changed(std::string_view nickname) override { announce_to_guild(nickname); }

  void channel_membership_changed(std::string_view nickname, std::string_view channel, bool joined) override {
    const auto guild = guild_.lock();
    if (!guild) return;
    guild::relay_link_channel_event_to_guild(*guild, joined, nickname, channel);
    if (!joined) return;
    // The channel this user entered may hold guild users whose joins came before it existed
    // here, and so reached no link: the links learn of them now.
    guild::bring_guild_members_to_links(guild, where_, channel);
  }

 private:
  // The user as the links now report it, to the guild's peers.
  void announce_to_guild(std::string_view nickname) {
    if (const auto guild = guild_.lock()) guild::announce_link_user_to_guild(*guild, nickname, false);
  }

  session_registry::DeliveryContext delivery_;
  std::weak_ptr<guild::GuildService> guild_;
  rt::IoContextRef where_;
};

// The limits of the state this server sends: frames sized from the payload limit of its clients,
// the total from the users the registry can hold (at least 65,536 records' worth), and the
// registered-account flag of the link settings read at the start.
constexpr std::uint64_t kLeastRecordCount = 65536;

link_sync_inbound::StoreSlots store_slots(const runtime_bootstrap::RuntimeStartState& start) {
  link_sync_inbound::StoreSlots slots;
  const std::uint8_t registered = start.link_settings && start.link_settings->sync_registered ? 1 : 0;
  slots.limits = [registry = std::weak_ptr(start.service.context.session_registry),
                  payload = start.settings.settings.max_payload, registered] {
    const auto held = registry.lock();
    const std::uint64_t capacity = held ? held->users_capacity().value_or(0) : 0;
    return server_link::derive_link_sync_limits(payload, std::max(capacity, kLeastRecordCount), registered);
  };
  const db::MainDatabase& database = start.inputs.database;
  slots.find_ban = [database](std::string_view user, std::string_view address, std::int64_t now,
                                          std::optional<std::span<const server_link_persistence::LinkBanRecord>>
                                              received) {
    return server_link::find_inbound_ban_in(database, user, address, now, received);
  };
  // Balances a link reports go to the accounts here and to the users it brought; point lines go
  // where the start's diagnostic lines go.
  auto write_line = start.inputs.write_line;
  auto balances = std::make_shared<server_link::LinkBalanceContext>(server_link::LinkBalanceContext{
      .points = points::PointRuleContext{points::PointStore{database, nullptr},
                                         [write_line](std::string_view line) {
                                           if (write_line) {
                                             write_line(line);
                                           } else {
                                             diagnostic_line::write_stderr_line(line);
                                           }
                                         }},
      .sessions = runtime_bootstrap::session_registry_link_view(start.service.context.session_registry),
      .directory = start.service.context.remote_users});
  slots.apply_balance = [balances](server_link::LinkBalanceRecord record) {
    server_link::store_link_balance(*balances, record);
  };
  slots.apply_points_update = [balances](server_link::LinkGeneration generation, server_link::LinkServerId link_id,
                                         std::string_view nickname, std::int64_t balance) {
    server_link::apply_points_update_from_link(*balances, generation, link_id, nickname, balance);
  };
  return slots;
}

}  // namespace

std::shared_ptr<link_sync_inbound::RemotePresenceAnnouncer> new_remote_presence_announcer(
    session_registry::DeliveryContext delivery, std::weak_ptr<guild::GuildService> guild,
    const rt::IoContextRef& where) {
  return std::make_shared<HotlistAndGuildAnnouncer>(std::move(delivery), std::move(guild), where);
}

rt::Awaitable<std::expected<void, runtime_bootstrap::OpenNapRuntimeError>> install_link_sync_hook(
    std::shared_ptr<runtime_bootstrap::RuntimeStartState> start) {
  const auto& context = start->service.context;
  if (!start->link_runtime || !context.session_registry || !context.remote_users || !start->service.channel_list) {
    co_return std::expected<void, runtime_bootstrap::OpenNapRuntimeError>{};
  }
  link_sync_inbound::InboundSyncServices services;
  services.registry = context.session_registry;
  services.directory = context.remote_users;
  services.channels = start->service.channel_list->registry;
  services.channel_list = start->service.channel_list;
  services.database = start->inputs.database;
  services.locale = context.protocol_locale;
  services.max_frame_length = static_cast<std::size_t>(context.frame_limit);
  std::weak_ptr<guild::GuildService> guild;
  if (start->service.guild) guild = start->service.guild->service();
  const rt::IoContextRef where = co_await rt::current_executor;
  services.announcer = new_remote_presence_announcer(
      session_registry::DeliveryContext{context.session_registry, static_cast<std::size_t>(context.frame_limit),
                                        nullptr},
      guild, where);
  start->link_runtime->install_sync_hook(
      std::make_shared<link_sync_inbound::InboundLinkSyncHook>(std::move(services), store_slots(*start)));
  co_return std::expected<void, runtime_bootstrap::OpenNapRuntimeError>{};
}

}  // namespace korvane::main
