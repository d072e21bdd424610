#pragma once
// What the branches of linked servers' events act on: a clone of the server's context, taken
// when the handler is installed; the link runtime whose events they apply (held weakly: the
// runtime owns the handler); the operators' notices; the legacy server variables; and where
// their diagnostic lines go; the moderation operations the relayed operator commands run; the
// pending channel invitations a join here honours.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/linked/channels/linked_channel_changes.hpp"
#include "commands/linked/channels/linked_channel_invitations.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/user_lookup/lookup_context.hpp"
#include "links/events/link_event_dispatch.hpp"
#include "links/runtime/link_runtime.hpp"
#include "links/services/guild_link_hooks.hpp"
#include "rt/awaitable.hpp"
#include "settings/legacy_config_vars/server_variables/server_variable_operations.hpp"
#include "state/context/session_runtime_context.hpp"
#include "state/remote_users/link_user_presence.hpp"
#include "state/session_registry/delivery/delivery.hpp"

namespace korvane::moderation {
struct ModerationContext;
}  // namespace korvane::moderation
namespace korvane::channel_invitations {
class PendingInvitations;
}  // namespace korvane::channel_invitations
namespace korvane::p2p_transfer {
class GuildTransferRouteSlot;
}  // namespace korvane::p2p_transfer

namespace korvane::linked_commands {

struct LinkedCommandContext {
  runtime_bootstrap::SessionRuntimeContext server;
  std::weak_ptr<server_link::LinkRuntime> link_runtime;
  operator_notices::NoticeDeliveryContext notices;
  // The stores of the legacy server variables, read per request; empty, or none: there are
  // none to read or set.
  std::function<std::optional<legacy_config_vars::ServerVariableContext>()> variables;
  // Where deliveries to users attached to linked servers go; none: only users here are reached.
  std::shared_ptr<session_registry::LinkRouteHook> link_route_hook;
  link_events::LinkEventLog log;  // empty: standard error
  // The millisecond clock pings are timed with; empty: millis_clock.
  std::function<std::uint32_t()> millis;
  // Whether the bans other servers make are announced to the operators here (the running
  // logging switch); empty: they are.
  std::function<bool()> server_ban_notices;
  // Starts work that runs on after an event's branch returns (a message handed on towards
  // another linked server); empty: such messages go no further.
  std::function<void(rt::Awaitable<void>)> start_task;
  // The context of the moderation operations, the one this server's own operators' commands
  // run in (read per command, since command execution is made after the link handler);
  // empty, or null: not there yet, and a relayed operator command does nothing.
  std::function<std::shared_ptr<const moderation::ModerationContext>()> moderation;
  // The server's pending channel invitations, which a join here honours, read per event the
  // same way; empty, or null: an invitation from a linked server is shown but not kept.
  std::function<std::shared_ptr<channel_invitations::PendingInvitations>()> invitations;
  // Tells the guild peers of a user known through server links whose presence changed; empty
  // while no guild runs.
  std::function<void(const remote_user_directory::LinkUserPresence&)> guild_user_event;
  // Where traffic for a name that is no user here goes when it names a guild user by its alias;
  // none while no guild runs.
  std::shared_ptr<const link_services::GuildLinkHooks> guild_link_hooks;
  // How transfer messages from linked servers' users reach the guild users they name; none
  // while no guild runs.
  std::shared_ptr<p2p_transfer::GuildTransferRouteSlot> guild_transfers;
  // Starts the task that tells the guild peers of the members a linked server's clear removed
  // here (the nicknames in order, the channel key); the clear does not wait for it. Empty while
  // no guild runs.
  std::function<void(std::vector<std::string>, std::string)> guild_channel_parts;
  // Offers the guild peers a linked user's channel invitation (inviter, invitee, channel) for an
  // invitee nobody here or on the links knows; its answer is not used. Empty while no guild runs.
  std::function<void(std::string_view, std::string_view, std::string_view)> guild_channel_invites;
};

// Writes one diagnostic line (ending in a line feed) where the context sends them.
void write_link_line(const LinkedCommandContext& context, std::string_view line);

// Deliveries to users here, and to users of linked servers through the route hook.
session_registry::DeliveryContext delivery_context(const LinkedCommandContext& context);
user_lookup::LookupContext lookup_context(const LinkedCommandContext& context);
// What the channel commands of linked servers act on.
linked_channels::LinkChannelContext linked_channel_context(const LinkedCommandContext& context);
// Where invitations from linked servers are kept, and the language they are shown in.
linked_channels::LinkInvitationPlace linked_invitation_place(const LinkedCommandContext& context);

}  // namespace korvane::linked_commands
