#pragma once
// This server's side as the guild sees it: the session registry (its users and the
// user-ownership lock), the users known through server links, the names nobody may take here,
// and the delivery that reaches local users. Start-up fills the service's slot with one; while
// it is empty no local user is announced to the guild and nobody here is told of guild users.

#include <memory>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>

#include "commands/user_lookup/lookup_context.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "guild/service/guild_service.hpp"
#include "guild/wire/guild_message.hpp"
#include "rt/sync/sync.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::guild {

// The last UserOnline sent for each local user, by name key.
using GuildAnnouncedUsers = std::unordered_map<std::string, UserOnline>;

struct GuildLocalServer {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users;  // none: no linked users
  // Without a guild source: the guild's own names are not asked again.
  user_lookup::ReservedNameSources reserved;
  session_registry::DeliveryContext delivery;
  // Who a private message from the guild reaches, and how.
  user_lookup::LookupContext lookup;
  // None: every announcement is sent.
  std::shared_ptr<rt::Mutex<GuildAnnouncedUsers>> announced = std::make_shared<rt::Mutex<GuildAnnouncedUsers>>();
};

// Whether a name key belongs to somebody else here: one of the precomputed keys, a local
// session's user, a user known through server links (a poisoned registry or directory counts
// as taken) or a reserved name (service words, the console name, the level names).
bool guild_name_taken_here(const GuildLocalServer& local, const std::set<std::string>& precomputed,
                           std::string_view name_key);
// The same with the reserved names read once for many checks (a run of announcements).
bool guild_name_taken_here(const GuildLocalServer& local, const std::set<std::string>& precomputed,
                           std::string_view name_key, const user_lookup::ReservedNameSnapshot& reserved);

// The service's local side, or null.
inline std::shared_ptr<const GuildLocalServer> guild_local_server(const GuildService& service) {
  return service.local_server().get();
}

}  // namespace korvane::guild
