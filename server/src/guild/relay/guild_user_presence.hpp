#pragma once
// What a guild peer's user announcements do here: a UserOnline puts the user into the presence
// directory under a name decided against this server's own users (under the user-ownership
// lock), a UserOffline takes it out, a UserCount is checked against what the connection saw.
// Arrivals and departures are told to the hot-list watchers of the user's display name and of
// its alias where the two differ, and to the server links under the user's alias (awaited by the
// caller where the function does not wait itself).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guild/presence/guild_presence_directory.hpp"
#include "guild/service/guild_service.hpp"
#include "rt/awaitable.hpp"

namespace korvane::guild {

// The connection a user message came over.
struct GuildPeerOrigin {
  std::string peer_key;
  std::string server_name;
  std::optional<std::string> abbreviation;
  std::uint64_t generation = 0;
};

// A fragment of three or more characters matches anywhere in the folded nickname; a shorter one
// only as "(fragment)".
bool fragment_list_matches(const std::vector<std::string>& fragments, std::string_view nickname);
// The same for a nickname already folded.
bool fragment_list_matches_key(const std::vector<std::string>& fragments, std::string_view folded);
// The nickname touches a server name or abbreviation of the guild, so it is never shown bare.
bool name_matches_reserved_fragment(const GuildService& service, std::string_view nickname);

rt::Awaitable<void> apply_guild_user_online(GuildService& service, const GuildPeerOrigin& origin, UserOnline record);
// A run of UserOnline messages of one connection (an initial exchange is one long run), each as
// apply_guild_user_online would in the order of arrival, under one hold of the user-ownership
// lock and of the directory; the hot-list notices and the link records follow, in the same order.
// The records' sender fields are not read: the connection's dispatch checks them and leaves them
// empty.
rt::Awaitable<void> apply_guild_user_online_run(GuildService& service, const GuildPeerOrigin& origin,
                                                std::vector<UserOnline> records);
// The user that left, for the links.
std::optional<GuildRemoteUser> apply_guild_user_offline(GuildService& service, const GuildPeerOrigin& origin,
                                                        const UserOffline& record);
// One KORVANE_GUILD_SYNC_COUNT_MISMATCH line when the count differs from the UserOnline messages
// received.
void check_guild_user_count(const GuildService& service, const GuildPeerOrigin& origin, std::uint32_t announced,
                            std::uint64_t received);

// Hot-list watchers told that each user's display name, and its alias where that differs, left
// (cloaked users leave unseen, and a user without a display name is seen leave by its alias only).
void apply_guild_user_departures(GuildService& service, const std::vector<GuildRemoteUser>& users);
// Hot-list watchers told that the user's display name came online, or that it left (nothing
// else: its channels and the links' ledger are the caller's).
void announce_guild_user_arrival(GuildService& service, const GuildRemoteUser& user);
void announce_guild_user_departure(GuildService& service, const GuildRemoteUser& user);

// The presence entry of a newly served connection; the users of an entry it replaces depart
// (returned, for the links).
std::vector<GuildRemoteUser> attach_guild_peer_presence(GuildService& service, const GuildPeerOrigin& origin);
// At the end of a connection: its users depart (returned, for the links), unless a newer
// connection owns the entry.
std::vector<GuildRemoteUser> detach_guild_peer_presence(GuildService& service, const GuildPeerOrigin& origin);

}  // namespace korvane::guild
