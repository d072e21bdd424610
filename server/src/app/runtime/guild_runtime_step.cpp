#include "app/runtime/guild_runtime_step.hpp"

#include "app/runtime/runtime_start.hpp"
#include "guild/channels/guild_shared_channels.hpp"
#include "guild/connection/guild_outbound_task.hpp"
#include "guild/link_bridge/guild_link_channel_relay.hpp"
#include "guild/link_bridge/guild_link_presentations.hpp"
#include "guild/link_bridge/guild_link_worker.hpp"
#include "guild/relay/guild_local_announcements.hpp"
#include "guild/relay/guild_local_server.hpp"
#include "guild/relay/guild_message_relays.hpp"
#include "guild/relay/guild_offline_relay.hpp"
#include "guild/relay/guild_presence_queries.hpp"
#include "guild/relay/guild_transfer_delivery.hpp"
#include "guild/relay/guild_transfer_handover.hpp"
#include "guild/relay/guild_user_relay.hpp"
#include "commands/execution/execution_frame.hpp"
#include "commands/execution/transfer_services.hpp"
#include "commands/linked/peer_relays.hpp"
#include "commands/queue_limit/queue_limit_relay.hpp"
#include "protocol/text/catalog.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "guild/service/guild_runtime_handle.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"

namespace korvane::runtime_bootstrap {

// What the guild reads and tells of this server's users: the context's registry and linked
// users, the names nobody may take (the guild's own are not asked again) and the delivery.
std::shared_ptr<const guild::GuildLocalServer> guild_local_server_of(const SessionRuntimeContext& context) {
  auto local = std::make_shared<guild::GuildLocalServer>();
  local->registry = context.session_registry;
  local->remote_users = context.remote_users;
  local->reserved.console_nick = context.cells.console_username;
  local->reserved.level_names = context.cells.level_names;
  local->reserved.blacklist = context.login_message.blacklist;
  local->reserved.settings = context.full_settings;
  local->reserved.blacklist_enabled = context.login_message.blacklist_enabled;
  // A guild user's message to a user of a linked server goes out over the link that owns it.
  local->delivery = session_registry::DeliveryContext{
      context.session_registry, static_cast<std::size_t>(context.frame_limit), context.link_route_hook};
  local->lookup.registry = context.session_registry;
  local->lookup.directory = context.remote_users;
  local->lookup.console_nick = context.cells.console_username;
  local->lookup.console_speed = context.cells.console_speed;
  local->lookup.max_payload = static_cast<std::size_t>(context.frame_limit);
  // The lookups deliver through the same links: a recipient found on a linked server is reached.
  local->lookup.link_route_hook = context.link_route_hook;
  return local;
}

rt::Awaitable<std::expected<void, OpenNapRuntimeError>> wire_guild_runtime(std::shared_ptr<RuntimeStartState> start) {
  const open_nap_settings::OpenNapSettings& settings = start->settings.settings;
  guild::GuildServiceInputs inputs{start->inputs.database};
  inputs.identity = guild::guild_identity_from_settings(settings.server_fqdn, settings.display_name);
  inputs.locale = settings.protocol_locale == open_nap_settings::ProtocolLocale::en ? protocol_text::ProtocolLocale::En
                                                                                   : protocol_text::ProtocolLocale::JaJp;
  inputs.notice_limit = static_cast<std::size_t>(settings.max_payload);
  auto service = guild::new_guild_service(std::move(inputs));
  if (!service) co_return std::expected<void, OpenNapRuntimeError>{};
  if (start->service.operation_store) (void)service->operation_log().fill(start->service.operation_store->log());
  (void)service->local_server().fill(guild_local_server_of(start->service.context));
  // The contexts copied from here on (the listeners' and the console's) see the guild's names.
  SessionRuntimeContext& context = start->service.context;
  context.guild_names = std::make_shared<guild::GuildNameRules>(service);
  context.guild_whois = std::make_shared<guild::GuildWhoisUsers>(service);
  context.guild_announcer = std::make_shared<guild::GuildLocalAnnouncer>(service);
  start->share_count_announcer->store(context.guild_announcer);
  context.guild_user_present = [weak = std::weak_ptr(service)](std::string_view name) {
    const auto guild = weak.lock();
    return guild && guild::guild_presence_entry_exists(*guild, name);
  };
  context.guild_private_messages = [weak = std::weak_ptr(service)](std::string_view sender, std::string_view target,
                                                                    std::string_view text) {
    const auto guild = weak.lock();
    return guild && guild::relay_private_message_to_guild(*guild, sender, target, text, false);
  };
  // A linked server's stored copy stays an offline message on the way to the guild user's server.
  context.guild_linked_offline_messages = [weak = std::weak_ptr(service)](std::string_view sender,
                                                                          std::string_view recipient,
                                                                          std::string_view text) {
    const auto guild = weak.lock();
    return guild && guild::relay_offline_message_to_guild(*guild, sender, recipient, text);
  };
  context.guild_user_notices = [weak = std::weak_ptr(service)](std::string_view sender, std::string_view target,
                                                               std::uint16_t type,
                                                               const std::optional<std::string>& payload, bool utf8) {
    const auto guild = weak.lock();
    return guild::relay_user_notice_to_guild(guild.get(), sender, target, type, payload, utf8);
  };
  // Channels are shared once the channel runtime is in the service's slot.
  if (context.channels) {
    (void)service->channels().fill(std::make_shared<const guild::GuildChannelRuntime>(
        guild::GuildChannelRuntime{context.channels, context.session_registry, context.remote_users}));
  }
  const rt::IoContextRef where = co_await rt::current_executor;
  context.guild_channel_membership = [weak = std::weak_ptr(service), where](std::string_view nick,
                                                                            std::string_view channel, bool joined) {
    const auto guild = weak.lock();
    if (!guild) return;
    guild::relay_channel_event_to_guild(*guild, nick, channel, joined);
    // A local user's join that makes the channel here brings the guild users already in it to
    // the links, as a linked user's join does.
    if (joined) guild::bring_guild_members_to_links(guild, where, channel);
  };
  context.guild_channel_text = [weak = std::weak_ptr(service)](std::string_view nick, std::string_view payload,
                                                               bool emote) {
    if (const auto guild = weak.lock()) guild::notify_guild_shared_channel(*guild, emote, nick, payload);
  };
  context.guild_channel_members = [weak = std::weak_ptr(service)](std::string_view channel) {
    std::vector<GuildChannelMember> shown;
    if (const auto guild = weak.lock()) {
      for (auto& member : guild::list_guild_channel_members(*guild, channel)) {
        shown.push_back({std::move(member.nickname), member.share_count, member.link_speed});
      }
    }
    return shown;
  };
  context.guild_channel_invites = [weak = std::weak_ptr(service)](std::string_view inviter, std::string_view target,
                                                                   std::string_view channel) {
    const auto guild = weak.lock();
    if (!guild) return static_cast<std::uint8_t>(guild::GuildInviteResult::NotGuildUser);
    return static_cast<std::uint8_t>(guild::relay_channel_invite_to_guild(*guild, inviter, target, channel));
  };
  context.guild_channel_notice = [weak = std::weak_ptr(service)](std::string_view channel, std::string_view text) {
    if (const auto guild = weak.lock()) guild::send_guild_channel_notice(*guild, channel, text);
  };
  start->service.guild = std::make_shared<guild::GuildRuntimeHandle>(service);
  // Guild users are shown to the linked servers, and the link cluster decides whether this server
  // may take part in the guild, once the link runtime is joined and again at each change of it
  // (subscribed before the bridge's first read).
  if (start->service.guild_presentations) start->service.guild_presentations->attach(service);
  if (!start->guild_link_bridge.expired()) {
    (void)service->channel_link_relay().fill(std::make_shared<guild::GuildLinkChannelRelay>(service));
    rt::watch::Receiver<void> cluster_changes = rt::watch::channel().second;
    if (const auto bridge = start->guild_link_bridge.lock()) cluster_changes = co_await bridge->watch_cluster_changes();
    co_await guild::start_guild_link_bridge(service, start->guild_link_bridge, context.remote_users,
                                            std::move(cluster_changes), where);
  }
  // Every stored peer the first load finds gets its outbound task.
  guild::install_guild_outbound_tasks(service, where);
  // Awaited before the client listeners start, so that no stored peer is refused as unknown.
  co_await guild::load_guild_peers(service);
  co_return std::expected<void, OpenNapRuntimeError>{};
}

void install_guild_user_hooks(const OpenNapService& service) {
  if (!service.guild || !service.execution) return;
  const SessionRuntimeContext& context = service.context;
  guild::GuildService& guild = *service.guild->service();
  guild::GuildRelayHandles handles;
  handles.routes = context.return_routes;
  handles.links = context.link_runtime;
  {
    // Queue limits for requesters of linked servers go over their links.
    auto queue_limits = linked_commands::queue_limit_reach(context);
    queue_limits->write_line = [weak = std::weak_ptr(service.guild->service())](std::string_view line) {
      if (const auto held = weak.lock()) held->write_line(line);
    };
    handles.queue_limits = std::move(queue_limits);
  }
  if (context.channels) handles.channels = std::make_shared<const channel_membership::ChannelRegistry>(context.channels->registry);
  (void)guild.user_relay().fill(std::make_shared<const guild::GuildUserRelay>(
      service.execution->offline_messages, context.cells.msgserv_enabled, std::move(handles)));
  // This server's users' offline messages for guild users go to the peers that host them.
  if (const auto& offline = service.execution->offline_messages; offline && offline->relay) {
    std::shared_ptr<offline_messages::OfflineOperationRelay> relay =
        std::make_shared<guild::GuildOfflineRelay>(std::weak_ptr<guild::GuildService>(service.guild->service()));
    (void)offline->relay->with(
        [&](std::shared_ptr<offline_messages::OfflineOperationRelay>& held) { held = std::move(relay); });
  }
  if (!service.execution->transfers) return;
  // This server's users reach the guild's through the relays' slot.
  auto upload_requests = std::make_shared<p2p_transfer::RenamedUploadRequests>();
  service.execution->transfers->relay.guild->fill(
      std::make_shared<guild::GuildTransferHandOff>(service.guild->service(), upload_requests));
  guild::GuildTransferDeliveryContext transfers;
  transfers.upload_requests = std::move(upload_requests);
  transfers.relay = service.execution->transfers->relay;
  transfers.limiter = std::make_shared<p2p_transfer::GuildRequesterLimiter>(context.cells.transfer_request_limit);
  transfers.offline_prefix = std::string(protocol_text::lookup_protocol_text(
      protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_PREFIX, context.protocol_locale));
  transfers.offline_suffix = std::string(protocol_text::lookup_protocol_text(
      protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_SUFFIX, context.protocol_locale));
  (void)guild.transfer_sink().fill(std::make_shared<const guild::GuildTransferDelivery>(std::move(transfers)));
}

startup_steps::LifecycleEventRecorder with_guild_presence_feed(startup_steps::LifecycleEventRecorder record,
                                                               std::weak_ptr<guild::GuildRuntimeHandle> guild) {
  return [record = std::move(record), guild = std::move(guild)](const session_registry::LifecycleEvent& event) {
    if (record) record(event);
    if (const auto handle = guild.lock()) guild::apply_local_lifecycle_to_guild(*handle->service(), event);
  };
}

rt::Awaitable<void> run_guild_identity_follower(std::weak_ptr<guild::GuildRuntimeHandle> guild,
                                                LiveSettingsReceiver settings) {
  while (true) {
    if (!co_await settings.changed()) co_return;
    const auto handle = guild.lock();
    if (!handle) co_return;
    const LiveSettings current = settings.borrow();
    if (!current) continue;
    guild::set_guild_local_identity(*handle->service(),
                                    guild::guild_identity_from_settings(current->server_fqdn, current->display_name));
  }
}

}  // namespace korvane::runtime_bootstrap
