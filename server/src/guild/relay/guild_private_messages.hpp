#pragma once
// Private messages from a guild peer's users: delivered as message 205 to a user of this server
// (or of a linked server) under the sender's display name (alias), kept as an offline message
// for a user who is nowhere, and answered with a PrivateMessageFailure when they cannot be
// delivered. The peer's failure answers to this server's messages become a notice to the sender.

#include <string>
#include <string_view>

#include "guild/queue/guild_peer_sender.hpp"
#include "guild/relay/guild_user_presence.hpp"
#include "guild/service/guild_service.hpp"
#include "rt/awaitable.hpp"

namespace korvane::guild {

// The reasons this server answers a private message with.
inline constexpr std::uint8_t kGuildImNotDelivered = 1;
inline constexpr std::uint8_t kGuildImIgnored = 2;
inline constexpr std::uint8_t kGuildImUnencodable = 7;
inline constexpr std::uint8_t kGuildImNoDisplayName = 11;

// The not-online notice naming the user: the offline-message prefix, the name cut at a
// character boundary so that the notice fits its limit, and the suffix.
std::string guild_not_online_text(const GuildService& service, std::string_view name);

// The peer's capability "im" is checked by the dispatch; a sender the peer did not announce gets
// ErrorReport 13.
rt::Awaitable<void> apply_guild_private_message(GuildService& service, const GuildPeerOrigin& origin,
                                                const GuildPeerSender& peer, PrivateMessage message);
// The same, when none of its steps waits: true when the message is handled (delivered, refused
// or answered), false when it needs to wait (an offline message to store, a recipient on a linked
// server), nothing then done with it.
bool apply_guild_private_message_now(GuildService& service, const GuildPeerOrigin& origin, const GuildPeerSender& peer,
                                     const PrivateMessage& message);
// A private message the peer wrote on a connection closed here as the duplicate, handled as if
// it came on the peer's kept connection (`origin`, `peer`): a sender that connection has not
// announced yet is answered as not delivered, so that the writer is told, never left unanswered.
rt::Awaitable<void> apply_carried_guild_private_message(GuildService& service, const GuildPeerOrigin& origin,
                                                        const GuildPeerSender& peer, PrivateMessage message);
rt::Awaitable<void> apply_guild_private_message_failure(GuildService& service, const GuildPeerOrigin& origin,
                                                        PrivateMessageFailure failure);

}  // namespace korvane::guild
