#pragma once
// Channels shared across the guild, both ways. Outbound: the joins and parts of this server's
// users and of the users known through server links go to every connected peer that chats, and
// so does what local users say in a channel. Inbound (after the dispatch has checked a peer's
// channel message): the local members are told of a guild user's join or part and get its text,
// and the server links get them under the user's alias. Only channels that the channel runtime
// shares take part (not private, not anonymous). While the service has no channel runtime (the
// channel gate is closed) nothing here sends, logs or changes a ledger.
//
// Two ledgers remember what was said: a part goes to the peers only for a join that went, and
// a guild user's part or text goes to the links only after its join did. Each ledger has its own
// mutex, held only for one insert, removal or test.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "guild/presence/guild_presence_directory.hpp"
#include "guild/service/guild_service.hpp"
#include "guild/wire/guild_message.hpp"
#include "rt/awaitable.hpp"
#include "state/channels/membership/shared_channel_lookups.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::channel_list {
struct ChannelListService;
}

namespace korvane::rt {
class IoContextRef;
}

namespace korvane::guild {

// What the shared channels reach of this server: the channel runtime, the sessions and the users
// known through server links. Start-up fills the service's slot with it, which opens the gate.
struct GuildChannelRuntime {
  std::shared_ptr<const channel_list::ChannelListService> channels;
  std::shared_ptr<session_registry::SessionRegistry> registry;
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users;  // none: no linked users
};

// Whether the channel gate is open.
bool guild_channels_open(const GuildService& service);

// A local user joined or left a channel (its first session in, its last out). A user who is
// no longer online is still parted, with count 0 and speed 0; a join for it is not sent.
void relay_channel_event_to_guild(GuildService& service, std::string_view nickname, std::string_view channel,
                                  bool joined);
// The same for a user known through server links; nothing for a guild user the links echo back.
void relay_link_channel_event_to_guild(GuildService& service, bool joined, std::string_view nickname,
                                       std::string_view channel);
// The ChannelJoin (with the channel's stored name) or ChannelPart (with the name as given, and
// only when its join was sent) to the peers that chat.
void send_shared_channel_membership(GuildService& service, bool joined, std::string_view nickname,
                                    std::uint64_t shared, std::uint8_t speed, std::string_view channel);
// A local user's channel text or emote; `payload` is "channel text" in UTF-8, an emote's text
// in double quotes (removed before sending).
void notify_guild_shared_channel(GuildService& service, bool emote, std::string_view nickname,
                                 std::string_view payload);
void send_guild_channel_notice(GuildService& service, std::string_view channel, std::string_view text);
// The same for a user known through server links, delivered here from a link; nothing when the
// sender is a guild user's alias (its own line that the links echo back).
void relay_link_channel_text_to_guild(GuildService& service, bool emote, std::string_view sender,
                                      std::string_view payload);

// A guild user's join or part, told to the local members (not for a cloaked user or one shown
// under no name).
void notify_local_channel_membership(GuildService& service, const GuildRemoteUser& user, std::string_view channel,
                                     bool joined);
// A guild user's text or emote to the local members.
void deliver_guild_channel_text(GuildService& service, const GuildRemoteUser& user, std::string_view channel,
                                std::string_view text, bool emote);
// The same two towards the server links, under the user's alias.
[[nodiscard]] rt::Awaitable<void> relay_guild_channel_membership_to_links(GuildService& service, GuildRemoteUser user,
                                                                          std::string channel, bool joined);
[[nodiscard]] rt::Awaitable<void> relay_guild_channel_text_to_links(GuildService& service, GuildRemoteUser user,
                                                                    std::string channel, std::string text, bool emote);

// A guild user's join that reached this server while it had no such channel went to no server
// link; the channel made here since (a user of the linked servers entering it makes it) must
// still bring those users to the links. These are the guild users in the channel whose join the
// links were not told, each with an alias; empty with the gate closed, no link relay, or an
// unshared channel.
std::vector<GuildRemoteUser> guild_members_missing_on_links(GuildService& service, std::string_view channel);
// The task body: each user's join relayed to the links in order, unless its join went meanwhile;
// one whose part or departure came while the join was on its way is parted again. It ends early
// when the guild is gone or the channel is no longer shared.
[[nodiscard]] rt::Awaitable<void> relay_guild_joins_to_links(std::weak_ptr<GuildService> guild,
                                                             std::vector<GuildRemoteUser> users, std::string channel);
// A user of this server or of the linked servers entered the channel here (its first join makes
// the channel): the guild users missing on the links are relayed to them, on a task started at
// `where`, when there are any.
void bring_guild_members_to_links(const std::shared_ptr<GuildService>& guild, const rt::IoContextRef& where,
                                  std::string_view channel);

// The guild users in the channel that may be shown (not cloaked, with a display name), under
// their display names; empty with the gate closed or an unshared channel.
std::vector<channel_membership::SharedChannelMember> list_guild_channel_members(GuildService& service,
                                                                              std::string_view channel);

// Drops every pair of the ledger whose name is the nickname's (under the name fold).
void forget_guild_channel_memberships(presence_projection::PairSet& ledger, std::string_view nickname);

// The link-side ledger as a link that forms now learns it: for every alias key (the alias under
// the name fold), the keys of the shared channels whose join went to the server links, in key
// order. The pairs of a channel this server no longer has are held back (the new link learns no
// such channel), to be relayed to the links when the channel is made here again. Empty when the
// ledger is poisoned.
using GuildLinkChannelKeys = std::map<std::string, std::vector<std::string>, std::less<>>;
[[nodiscard]] GuildLinkChannelKeys link_channel_keys_by_alias(GuildService& service);

// The ChannelJoin of every member (local, then link members other than guild users seen under
// their aliases) and the ChannelNotice with the topic of each shared channel, for a new peer;
// every join is recorded in the guild-side ledger.
std::vector<GuildMessage> build_guild_channel_snapshot(
    GuildService& service, std::string_view server_name,
    const std::vector<channel_membership::SharedChannelView>& channels);

// A channel event that came over a server link and concerns several channels at once (a linked
// server's clear parts its members everywhere): the channels in order, the event and the guild.
struct GuildChannelFanOut {
  std::vector<std::string> channels;
  bool joined = false;
  std::string nickname;
  std::weak_ptr<GuildService> guild;
};

// The task body: the event relayed to the guild once per channel, one after the other, in list
// order; it ends early when the guild is gone.
[[nodiscard]] rt::Awaitable<void> relay_channel_event_for_channels(GuildChannelFanOut request);

// The task body for the members a linked server's clear removed here: each one's part of the
// channel relayed to the guild in order (a part only where its join went); it ends early when
// the guild is gone.
[[nodiscard]] rt::Awaitable<void> relay_channel_parts_to_guild(std::weak_ptr<GuildService> guild,
                                                               std::vector<std::string> members, std::string channel);

}  // namespace korvane::guild
