#include "commands/linked/linked_command_branches.hpp"

#include <iostream>
#include <utility>

#include "commands/linked/data_port_changes.hpp"
#include "commands/linked/linked_ban_records.hpp"
#include "commands/linked/network_updates/link_broadcasts.hpp"
#include "commands/linked/network_updates/account_updates.hpp"
#include "commands/linked/network_updates/block_list_updates.hpp"
#include "commands/linked/network_updates/offline_message_events.hpp"
#include "commands/linked/network_updates/privileged_broadcasts.hpp"
#include "commands/linked/network_updates/user_attribute_updates.hpp"
#include "commands/linked/queries/linked_browse_requests.hpp"
#include "commands/linked/queries/linked_search_requests.hpp"
#include "commands/linked/queries/linked_search_results.hpp"
#include "commands/linked/peer_relays.hpp"
#include "commands/linked/relayed/relayed_account_commands.hpp"
#include "commands/linked/relayed/relayed_operator_commands.hpp"
#include "commands/linked/linked_channel_voice_events.hpp"
#include "commands/linked/relayed/relayed_user_commands.hpp"
#include "commands/linked/relayed/relayed_standing_commands.hpp"
#include "commands/linked/relayed/relayed_commands.hpp"
#include "commands/linked/remote_variables.hpp"
#include "commands/linked/server_pings.hpp"
#include "message_types.hpp"
#include "state/context/context_installers.hpp"

namespace korvane::linked_commands {

using link_events::LinkEvent;
using link_events::LinkEventDisposition;

void write_link_line(const LinkedCommandContext& context, std::string_view line) {
  if (context.log) {
    context.log(line);
  } else {
    std::cerr << line;
  }
}

session_registry::DeliveryContext delivery_context(const LinkedCommandContext& context) {
  return lookup_context(context).delivery();
}

user_lookup::LookupContext lookup_context(const LinkedCommandContext& context) {
  user_lookup::LookupContext lookup;
  lookup.registry = context.server.session_registry;
  lookup.directory = context.server.remote_users;
  lookup.console_nick = context.server.cells.console_username;
  lookup.console_speed = context.server.cells.console_speed;
  lookup.max_payload = static_cast<std::size_t>(context.server.frame_limit);
  lookup.link_route_hook = context.link_route_hook;
  lookup.return_routes = context.server.return_routes;
  return lookup;
}

linked_channels::LinkChannelContext linked_channel_context(const LinkedCommandContext& context) {
  linked_channels::LinkChannelContext channels;
  channels.channels = context.server.channels;
  channels.directory = context.server.remote_users;
  channels.level_names = context.server.cells.level_names;
  channels.rtf_allowed = [flag = context.server.cells.channel_rtf_enabled] { return flag && flag->load(); };
  channels.lookup = lookup_context(context);
  channels.links = link_handover(context);
  channels.notices = context.notices;
  channels.guild_parts = context.guild_channel_parts;
  channels.guild_invites = context.guild_channel_invites;
  channels.guild = context.guild_link_hooks;
  if (context.log) {
    channels.write_line = [log = context.log](std::string_view line) { log(std::string(line) + "\n"); };
  }
  return channels;
}

linked_channels::LinkInvitationPlace linked_invitation_place(const LinkedCommandContext& context) {
  linked_channels::LinkInvitationPlace place;
  if (context.invitations) place.table = context.invitations();
  place.locale = context.server.protocol_locale;
  return place;
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::private_message(const LinkEvent& event) {
  co_return co_await apply_private_message_from_link(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::relayed_peer_request(const LinkEvent& event) {
  co_return co_await apply_relayed_peer_request(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::queue_limit_relay(const LinkEvent& event) {
  co_return co_await apply_queue_limit_relay(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::direct_browse_relay(const LinkEvent& event) {
  co_return co_await apply_direct_browse_relay(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::server_ping(const LinkEvent& event) {
  co_return co_await answer_linked_server_ping(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::ping_all_echo(const LinkEvent& event) {
  co_return co_await apply_ping_all_echo(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::remote_variable_request(const LinkEvent& event) {
  co_return co_await answer_remote_variable_request(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::remote_variable_reply(const LinkEvent& event) {
  co_return co_await deliver_remote_variable_reply(context_, event);
}

rt::Awaitable<void> LinkedCommandBranches::linked_ban_record(std::uint16_t type, std::string text) {
  co_await apply_linked_ban_record(context_, type, std::move(text));
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::relayed_user_command(const LinkEvent& event) {
  co_return co_await apply_link_ban_or_channel_text(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::channel_invitation(const LinkEvent& event) {
  co_return linked_channels::apply_link_channel_invitation(linked_channel_context(context_),
                                                           linked_invitation_place(context_), event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::channel_flood_muzzle(const LinkEvent& event) {
  co_return linked_channels::apply_link_channel_flood_muzzle(linked_channel_context(context_), event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::channel_member_mark(const LinkEvent& event) {
  co_return co_await apply_link_channel_member_mark(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::relayed_operator_command(const LinkEvent& event) {
  switch (event.message.type) {
    case protocol::kChangeUserLevelType: co_return co_await apply_relayed_level_change(context_, event);
    case protocol::kKillUserType: co_return co_await apply_relayed_kill(context_, event);
    default: break;
  }
  // 613, 625, 701, 753: data port, link speed and passwords.
  co_return co_await apply_relayed_account_command(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::relayed_nuke(const LinkEvent& event) {
  co_return co_await apply_relayed_nuke(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::relayed_muzzle(const LinkEvent& event) {
  co_return co_await apply_relayed_muzzle(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::relayed_registration(const LinkEvent& event) {
  co_return co_await apply_relayed_registration(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::relayed_unregister(const LinkEvent& event) {
  co_return co_await apply_relayed_unregister(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::data_port_change(const LinkEvent& event) {
  co_return co_await apply_linked_data_port_change(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::privileged_broadcast(const LinkEvent& event) {
  // Without the moderation operations' context nothing can be applied; the broadcast goes on.
  const std::optional<moderation::ModerationContext> moderation = linked_moderation_context(context_);
  if (!moderation) co_return LinkEventDisposition::Applied;
  co_return apply_linked_privileged_broadcast(context_, *moderation, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::registered_account(const LinkEvent& event) {
  co_return co_await apply_linked_account_update(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::linked_user_update(const LinkEvent& event) {
  co_return apply_linked_user_attributes(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::offline_message_event(const LinkEvent& event) {
  co_return co_await apply_linked_offline_message_event(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::block_list_update(const LinkEvent& event) {
  co_return co_await apply_linked_block_list_update(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::search_request(const LinkEvent& event) {
  co_return co_await apply_linked_search_request(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::search_results(const LinkEvent& event) {
  co_return co_await apply_linked_search_results(context_, event);
}

rt::Awaitable<LinkEventDisposition> LinkedCommandBranches::browse_request(const LinkEvent& event) {
  co_return co_await apply_linked_browse_request(context_, event);
}

std::shared_ptr<server_link::LinkEventHandler> new_linked_command_handler(LinkedCommandContext context) {
  link_events::LinkEventLog log = context.log;
  auto branches = std::make_shared<LinkedCommandBranches>(std::move(context));
  return link_events::new_link_event_handler(std::move(branches), std::move(log));
}

void install_linked_commands(const runtime_bootstrap::SessionRuntimeContext& server, LinkedCommandContext context) {
  // The handler's own clone does not hold the cells it is put into: that would keep it alive
  // through itself.
  for (auto& cell : context.server.link_handlers) cell.reset();
  const std::shared_ptr<server_link::LinkEventHandler> handler = new_linked_command_handler(std::move(context));
  for (const auto& cell : server.link_handlers) {
    if (cell) runtime_bootstrap::install_link_handler(*cell, handler);
  }
}

}  // namespace korvane::linked_commands
