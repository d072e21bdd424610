#pragma once
// Messages of this server's users (or of users reached through server links) to users of guild
// peers: private messages as PrivateMessage, the relayable client messages as RelayedMessage,
// each queued to the peer that hosts the target when its connection announced the capability
// the message needs. Never waits; true when the message was queued. A guild user, known to the
// links under its alias, is never relayed back into the guild.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "guild/presence/guild_presence_directory.hpp"
#include "guild/service/guild_service.hpp"
#include "guild/wire/guild_message.hpp"

namespace korvane::guild {

// The most (sender, recipient) pairs a connection keeps pending failure counts for; past it a
// failure notice simply reaches the sender.
inline constexpr std::size_t kGuildPendingFailurePairs = 4096;

// `suppress_failure`: the peer's failure notice for this message is not shown to the sender (the
// linked offline-message service relays on its users' behalf).
bool relay_private_message_to_guild(GuildService& service, std::string_view sender, std::string_view target,
                                    std::string_view text, bool suppress_failure);

// The most offline messages a connection keeps for a failure answer to one of them; past it the
// oldest is forgotten.
inline constexpr std::size_t kGuildPendingOfflineMessages = 256;

// An offline message for the guild user (or qualified name of an attached peer's user) whose
// mailbox that peer keeps. A peer that announced msgserv gets a RelayedMessage of code 10502: it
// stores the message for the user, online or not, and answers nothing. Any other peer gets the
// private message, which it stores for a user who is not online and delivers to one who is; its
// failure answer is held back. Either way a writer told "Message stored." finds it kept or
// delivered. True when it was queued.
bool relay_offline_message_to_guild(GuildService& service, std::string_view sender, std::string_view recipient,
                                    std::string_view text);

// A RelayFailure from the peer's connection of that generation for one of the offline messages
// relayed to it with code 10502: the oldest such message from `sender` to `nick` goes again as
// the private message. False when none is kept or it could not be queued.
bool resend_offline_message_as_private(GuildService& service, std::string_view peer_key, std::uint64_t generation,
                                       const std::string& sender, const std::string& nick);

// For a target found by find_guild_user_with_capability; the address and port are sent for the
// direct-browse slots (3 and 4) only.
bool relay_client_message_to_guild(GuildService& service, std::string_view sender, const GuildRemoteUser& target,
                                   std::uint8_t slot, const RelayedBody& body, std::uint32_t address,
                                   std::uint16_t port);

// A queue limit (619) to the guild user of the downloader's name.
bool relay_queue_limit_to_guild(GuildService& service, std::string_view sender, std::string_view downloader,
                                std::string_view filename, std::optional<std::uint64_t> limit);
// A direct-browse request (640, accept false) or accept (641) to the guild user of the name,
// with the sender's address and data port.
bool relay_direct_browse_to_guild(GuildService& service, std::string_view sender, std::string_view target,
                                  bool accept, std::uint32_t address, std::uint16_t port);

// A data-port error (626), ping (751) or pong (752) to a guild user, with its optional text.
bool relay_user_notice(GuildService& service, std::string_view sender, std::string_view target, std::uint16_t code,
                       std::optional<std::string> text);
// The same from a client's payload: UTF-8 when flagged (and valid), else strict CP932.
bool relay_user_notice_to_guild(GuildService* service, std::string_view sender, std::string_view target,
                                std::uint16_t code, const std::optional<std::string>& payload, bool utf8);

// What became of a local user's channel invitation to a guild user.
enum class GuildInviteResult : std::uint8_t {
  Relayed = 0,        // given to the peer that hosts the user
  AlreadyMember = 1,  // the user is in the channel already; nothing was relayed
  NotPossible = 2,    // no shared channels, the channel is not shared, or the relay failed
  NotGuildUser = 255,  // no guild user of that name whose peer takes invitations
};

// An invitation from `inviter` to the guild user `target` into the shared channel, under the
// nickname its peer announced and the channel's stored name.
GuildInviteResult relay_channel_invite_to_guild(GuildService& service, std::string_view inviter,
                                                std::string_view target, std::string_view channel);

}  // namespace korvane::guild
