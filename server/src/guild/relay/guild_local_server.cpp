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

GuildRunNameChecks::GuildRunNameChecks(const GuildLocalServer& local, std::span<const std::string> nick_keys,
                                       std::span<const std::set<std::string>> registered)
    : local_(local), nick_keys_(nick_keys), registered_(registered), reserved_(local.reserved) {}

bool GuildRunNameChecks::nick_held(std::size_t item) {
  if (!read_) {
    read_ = true;
    if (local_.registry) {
      auto held = local_.registry->which_names_in_registry(nick_keys_);
      if (held) in_registry_ = std::move(*held);
      registry_failed_ = !held.has_value();
    }
    if (local_.remote_users) {
      auto known = local_.remote_users->which_remote_users_known(nick_keys_);
      if (known) linked_ = std::move(*known);
      linked_failed_ = !known.has_value();
    }
  }
  // A registry or directory that could not be read counts as holding every name.
  if (registry_failed_ || linked_failed_) return true;
  return (!in_registry_.empty() && in_registry_[item]) || (!linked_.empty() && linked_[item]);
}

bool GuildRunNameChecks::taken(std::size_t item, std::string_view name_key) {
  static const std::set<std::string> kNoAccount;
  const std::set<std::string>& precomputed = registered_.empty() ? kNoAccount : registered_[item];
  if (name_key != nick_keys_[item]) return guild_name_taken_here(local_, precomputed, name_key, reserved_);
  if (!precomputed.empty() && precomputed.contains(nick_keys_[item])) return true;
  return nick_held(item) || reserved_.holds(name_key);
}

}  // namespace korvane::guild
