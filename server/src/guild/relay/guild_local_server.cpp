#include "guild/relay/guild_local_server.hpp"

namespace korvane::guild {

bool guild_name_taken_here(const GuildLocalServer& local, const std::set<std::string>& precomputed,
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
  return user_lookup::is_reserved_nickname(local.reserved, name_key);
}

}  // namespace korvane::guild
