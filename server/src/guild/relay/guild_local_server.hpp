#pragma once
// This server's side as the guild sees it: the session registry (its users and the
// user-ownership lock), the users known through server links, the names nobody may take here,
// and the delivery that reaches local users. Start-up fills the service's slot with one; while
// it is empty no local user is announced to the guild and nobody here is told of guild users.

#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <vector>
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

// What the guild was last told of a user announced from here: the two fields later
// announcements take from it, and a digest of the whole announcement that tells a repeat from a
// change. Kept for every user online here, so it holds no copy of the announcement's texts (the
// server name, the nick and the client text were most of an entry).
struct AnnouncedUser {
  std::int64_t login_time = 0;
  std::uint64_t digest = 0;
  std::uint32_t shared = 0;

  static AnnouncedUser of(const UserOnline& online);
  // Whether `online` repeats the announcement this was made of; two different announcements
  // share a digest about once in 2^64 comparisons.
  bool repeated_by(const UserOnline& online) const;
};

// The last announcement sent for each user announced from here, by name key.
using GuildAnnouncedUsers = std::unordered_map<std::string, AnnouncedUser>;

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
  // Held while a user of `remote_users` is read and what it shows is sent to the peers: the
  // links' threads announce one name in the order of their reads.
  std::shared_ptr<std::mutex> link_user_order = std::make_shared<std::mutex>();
};

// Whether a name key belongs to somebody else here: one of the precomputed keys, a local
// session's user, a user known through server links (a poisoned registry or directory counts
// as taken) or a reserved name (service words, the console name, the level names).
bool guild_name_taken_here(const GuildLocalServer& local, const std::set<std::string>& precomputed,
                           std::string_view name_key);
// The same with the reserved names read once for many checks (a run of announcements).
bool guild_name_taken_here(const GuildLocalServer& local, const std::set<std::string>& precomputed,
                           std::string_view name_key, const user_lookup::ReservedNameSnapshot& reserved);

// The name-taken checks of a run of announcements, asked by the directory under its hold. At the
// first check the sessions and the linked users are read for every nick of the run, under one
// hold of each (the keys are already folded); any other name (a qualified form, tried when a
// nick is taken) is read on its own, still under the directory's hold. `nick_keys` and
// `registered` (the run's precomputed keys, by item; empty when no item has any) must outlive
// the checks.
class GuildRunNameChecks {
 public:
  GuildRunNameChecks(const GuildLocalServer& local, std::span<const std::string> nick_keys,
                     std::span<const std::set<std::string>> registered);
  bool taken(std::size_t item, std::string_view name_key);

 private:
  // Whether the item's nick is held by a session or a linked user, from the run's first read.
  bool nick_held(std::size_t item);

  const GuildLocalServer& local_;
  std::span<const std::string> nick_keys_;
  std::span<const std::set<std::string>> registered_;
  user_lookup::ReservedNameSnapshot reserved_;
  bool read_ = false;
  std::vector<bool> in_registry_;   // empty: no registry, or its read failed
  std::vector<bool> linked_;        // empty: no linked users, or their read failed
  bool registry_failed_ = false;
  bool linked_failed_ = false;
};

// The service's local side, or null.
inline std::shared_ptr<const GuildLocalServer> guild_local_server(const GuildService& service) {
  return service.local_server().get();
}

}  // namespace korvane::guild
