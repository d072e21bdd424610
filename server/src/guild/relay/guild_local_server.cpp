#include "guild/relay/guild_local_server.hpp"

namespace korvane::guild {

namespace {

// Held by a precomputed key, a local session's user or a user known through server links.
bool held_by_someone_here(const GuildLocalServer& local, const std::set<std::string>& precomputed,
                          std::string_view name_key) {
  if (!precomputed.empty() && precomputed.contains(std::string(name_key))) return true;
  if (local.registry) {
    auto here = local.registry->is_name_in_registry(name_key);
    if (!here || *here) return true;
  }
  if (local.remote_users) {
    auto remote = local.remote_users->find_remote_user(name_key);
    if (!remote || *remote) return true;
  }
  return false;
}

}  // namespace

bool guild_name_taken_here(const GuildLocalServer& local, const std::set<std::string>& precomputed,
                           std::string_view name_key) {
  return held_by_someone_here(local, precomputed, name_key) ||
         user_lookup::is_reserved_nickname(local.reserved, name_key);
}

bool guild_name_taken_here(const GuildLocalServer& local, const std::set<std::string>& precomputed,
                           std::string_view name_key, const user_lookup::ReservedNameSnapshot& reserved) {
  return held_by_someone_here(local, precomputed, name_key) || reserved.holds(name_key);
}

}  // namespace korvane::guild
