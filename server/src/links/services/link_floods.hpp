#pragma once
// The floods this server starts to every linked server: each message goes in a flood envelope
// (8003) from this server's link id to every synchronized link, adapted to the kind of peer at
// its end (an address ban only to Korvane peers). Texts arrive in UTF-8 and travel in CP932.
// Every frame is built before anything is queued, so a failure never sends part of a flood; the
// answer counts the servers the network knew when the flood started (0: none, nothing sent).

#include <cstddef>
#include <cstdint>
#include <string>

#include "links/runtime/link_runtime.hpp"
#include "links/services/link_service_types.hpp"
#include "links/transport/link_server_messages.hpp"
#include <optional>

#include "messages/links/ordered_change.hpp"
#include "rt/awaitable.hpp"

namespace korvane::link_services {

// "<first> <second>" (either alone when the other is empty) as a message of the type. The
// second text of a wallop, an announcement or a cloak notice (627, 628, 652) is cut at a
// character boundary to fit; any other message that does not fit whole is TooLong. Relay mode 1
// (a message that came from a link) sends nothing and answers 0 at once. With an order it goes
// as an ordered change (8140) to the peers that read one, as itself to the others; one made on a
// console operator's request (`credit`, the operator's name) goes to those peers as the credited
// change (8141) around it.
rt::Awaitable<LinkFloodResult> flood_client_message(server_link::LinkRuntime& runtime, std::uint16_t type,
                                                    std::string first, std::string second, std::uint8_t relay_mode,
                                                    std::optional<protocol::ChangeOrder> order = {},
                                                    std::string credit = {});

// A server notice for the operators of a notice category (8015).
rt::Awaitable<LinkFloodResult> flood_server_notice(server_link::LinkRuntime& runtime, std::uint8_t category,
                                                   std::string text);

// A wallop text (8015, category 0) built within `length_bound`: the servers reached, 0 when
// nothing was sent.
rt::Awaitable<std::size_t> flood_wallop_text(server_link::LinkRuntime& runtime, std::string text,
                                             std::size_t length_bound);

// A local member's join (400, then 8010 when an operator and 8009 when voiced) or part (401).
// `roles` false leaves out the 8010 and 8009 (a guild member's join). A join waits first until no
// login or logout of the member is still on its way to the links (PendingUserPublications).
rt::Awaitable<LinkFloodResult> flood_channel_membership(server_link::LinkRuntime& runtime, bool join,
                                                        std::string nickname, std::string channel,
                                                        bool channel_operator, bool voice);

// The definition (8008) of a channel a local user's join made, flooded ahead of that join: a
// server that does not know the channel yet makes it with its topic and settings.
rt::Awaitable<LinkFloodResult> flood_channel_definition(server_link::LinkRuntime& runtime,
                                                        server_link_transport::ChannelDefinitionMessage channel);

// The guild's broadcasts, in the order the guild started them (under the guild relay lock): one
// envelope per link dialect that reads it (SlavaNap24 and Korvane), queued on synchronized links
// and kept in the outbox of links still exchanging their initial state. False when nothing was
// sent.
rt::Awaitable<bool> flood_ban_text(server_link::LinkRuntime& runtime, std::string text);
rt::Awaitable<bool> announce_guild_user(server_link::LinkRuntime& runtime, GuildUserRecord user);
// The removal of the guild user under that alias, in the same order as its announcement.
rt::Awaitable<bool> withdraw_guild_user(server_link::LinkRuntime& runtime, std::string alias);

}  // namespace korvane::link_services
