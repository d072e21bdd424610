#pragma once
// What links report about channels and server names, projected into the channel registry and the
// remote-user directory: a channel a link defines, whether a link defined a channel, a remote
// member joining or parting a channel (with the join and part notices for the local members and
// the member's standing in the channel), and a server's alias.

#include <string_view>

#include "links/sync/inbound/inbound_sync_services.hpp"
#include "links/sync/link_sync_hook.hpp"

namespace korvane::link_sync_inbound {

// Whether the registry changed; "inbound-channel-definition" when it refuses the definition.
[[nodiscard]] server_link::HookResult<bool> apply_linked_channel_definition(
    const InboundSyncServices& services, server_link::LinkGeneration generation,
    const channel_membership::LinkedChannelDefinition& definition);

// True only for a link-defined channel whose definer is this generation; an invalid name or an
// unreadable registry is "inbound-channel-definition".
[[nodiscard]] server_link::HookResult<bool> channel_defined_by_link_generation(const InboundSyncServices& services,
                                                                              server_link::LinkGeneration generation,
                                                                              std::string_view channel);

// "inbound-server-alias-projection" when the directory cannot be written.
[[nodiscard]] server_link::HookResult<void> project_linked_server_alias(
    const InboundSyncServices& services, server_link::LinkServerId link_id, server_link::LinkGeneration generation,
    const server_link_transport::ServerAliasRecord& alias);

// Under the user-ownership lock; the notices go out once it is released. A join that changed
// something answers 0, with the member's home server and its marks when it is an operator or
// voiced there; a part that changed something answers 0; anything that changed nothing answers 2.
[[nodiscard]] server_link::HookResult<server_link::ChannelMembershipOutcome> apply_linked_channel_membership(
    const InboundSyncServices& services, server_link::LinkServerId link_id, server_link::LinkGeneration generation,
    std::string_view nickname, std::string_view channel, bool join);

// Each setting of every channel held with its order, as the ordered change of a command that
// sets it: the topic, each of the PRIVATE, MODERATED and TOPIC letters, the limit and the level.
// A setting without a CP932 form, or too long for an ordered change, is left out.
[[nodiscard]] server_link::HookResult<std::vector<protocol::WireMessage>> held_channel_setting_frames(
    const InboundSyncServices& services);

}  // namespace korvane::link_sync_inbound
