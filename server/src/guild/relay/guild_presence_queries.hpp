#pragma once
// What local features ask the guild about its users: whether a name is a guild user's, the
// visible user of a name with the server it is on, the listing of visible users, the names a
// peer's user goes by here. A display name that has come to belong to somebody here since the
// user was announced is qualified before it is shown, and the watchers of both names are told.
// Cloaked guild users are left out of everything visible. These answer absent, false or empty
// on a poisoned lock, except guild_presence_has_nick (true: a login is refused, not shared).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/user_lookup/reserved_nicknames.hpp"
#include "commands/user_services/whois/whois_lookups.hpp"
#include "guild/presence/guild_presence_directory.hpp"
#include "guild/relay/guild_user_presence.hpp"
#include "guild/service/guild_service.hpp"

namespace korvane::guild {

// A visible guild user with the server name of its peer.
struct ListedGuildUser {
  GuildRemoteUser user;
  std::string server_name;
};

// The capability each relay slot (0 to 6) needs of the hosting peer.
std::optional<std::uint8_t> guild_relay_slot_capability(std::uint8_t slot);

bool guild_presence_has_nick(const GuildService& service, std::string_view nickname);
bool guild_presence_entry_exists(const GuildService& service, std::string_view name);
bool is_guild_name(GuildService& service, std::string_view name);
std::optional<ListedGuildUser> find_visible_guild_user(GuildService& service, std::string_view name);
std::vector<ListedGuildUser> list_visible_guild_users(GuildService& service);
std::optional<GuildRemoteUser> find_guild_user_refreshed(GuildService& service, std::string_view name);
std::optional<GuildRemoteUser> find_guild_user_with_capability(GuildService& service, std::string_view name,
                                                               std::uint8_t slot);
// Whether some connected peer announced the capability; false when the peer table is poisoned.
bool guild_has_peer_with_capability(GuildService& service, std::uint8_t capability);
std::optional<GuildRemoteUser> lookup_peer_user(GuildService& service, const GuildPeerOrigin& origin,
                                                std::string_view nickname);
// (display name, alias) of a peer's user; nick(abbreviation or server name) for what it lacks.
std::pair<std::string, std::string> guild_sender_names(GuildService& service, const GuildPeerOrigin& origin,
                                                       const std::optional<GuildRemoteUser>& record,
                                                       std::string_view nickname);

// The record as it may be shown now; none when it has no display name (or lost it).
std::optional<GuildRemoteUser> refresh_guild_display_name(GuildService& service, const GuildRemoteUser& record);
// The same on the caller's record: false (the record then as it was) where the copy would be none.
bool refresh_guild_display_name_in_place(GuildService& service, GuildRemoteUser& record);
void announce_guild_display_rename(GuildService& service, const GuildRemoteUser& old_record,
                                   const GuildRemoteUser& new_record);

// The guild's answers to the login's and the commands' name checks.
class GuildNameRules final : public user_lookup::GuildNameHolder {
 public:
  explicit GuildNameRules(std::weak_ptr<GuildService> service) : service_(std::move(service)) {}
  bool reserves_name(std::string_view name) const override;
  bool presence_has_name(std::string_view folded_name) const override;
  bool knows_name(std::string_view name) const override;

 private:
  std::weak_ptr<GuildService> service_;
};

// Whois of a user only the guild knows.
class GuildWhoisUsers final : public user_services::GuildWhoisDirectory {
 public:
  explicit GuildWhoisUsers(std::weak_ptr<GuildService> service) : service_(std::move(service)) {}
  bool usable() const override { return !service_.expired(); }
  std::optional<user_services::GuildUser> find_guild_user(std::string_view name) const override;

 private:
  std::weak_ptr<GuildService> service_;
};

}  // namespace korvane::guild
