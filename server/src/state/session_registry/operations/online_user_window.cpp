// The management list's copy of the online users: one row per user, from the user's primary
// session, walked in name-key order from a given user on, copied under one hold of `state`.
#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {
namespace {

OnlineUserEntry entry_of(std::string_view name_key, const UserSessions& sessions,
                         const SessionEntry& primary) {
  const CommittedSession& session = *primary.committed;
  const CommittedIdentity& identity = session.identity;
  OnlineUserEntry entry;
  entry.name_key = std::string(name_key);
  entry.entry_id = session_id_text(primary.id);
  entry.display_name = identity.display_name;
  entry.level = identity.level;
  entry.share_count = identity.stored_share_count;
  entry.client_software = identity.secondary_text;
  entry.link_speed = identity.link_speed;
  entry.ipv4_field = identity.ipv4_field;
  entry.peer_address = session.peer_address;
  entry.muzzled = identity.muzzled;
  entry.cloaked = identity.cloaked;
  entry.share_key = session.share_key;
  for (const auto& other : sessions) entry.terminal_count += other.is_live() ? 1 : 0;
  if (entry.terminal_count == 0) entry.terminal_count = 1;
  return entry;
}

}  // namespace

std::expected<OnlineUserWindow, SessionRegistryError> SessionRegistry::online_user_window(
    const OnlineUserWindowRequest& request) const {
  auto window = with_state([&](const RegistryState& state) {
    OnlineUserWindow out;
    out.revision = state.revision;
    std::optional<std::string_view> previous;
    for (const auto& key : state.index_keys) {
      const std::string_view name_key = name_key_of_index_key(key);
      if (previous && *previous == name_key) continue;
      previous = name_key;
      const bool before_window = request.after_name_key && std::string_view(name_key) <= *request.after_name_key;
      const bool after_window = request.limit != 0 && out.entries.size() >= request.limit;
      // Without a filter a user outside the window is only counted: every indexed session is
      // a committed one.
      if (!request.keep && (before_window || after_window)) {
        out.total += 1;
        out.more = out.more || after_window;
        continue;
      }
      const auto* sessions = state.user_entries(name_key);
      const auto* primary = sessions ? RegistryState::primary_entry_of(*sessions) : nullptr;
      if (!sessions || !primary || !primary->committed) continue;
      if (request.keep && !request.keep(primary->committed->identity.display_name)) continue;
      out.total += 1;
      if (before_window) continue;
      if (after_window) {
        out.more = true;
        continue;
      }
      out.entries.push_back(entry_of(name_key, *sessions, *primary));
    }
    return out;
  });
  if (!window) return std::unexpected(window.error());
  // Live share counts where the provider knows them; the others keep the stored count.
  std::vector<SessionHandle> keys;
  keys.reserve(window->entries.size());
  for (const auto& entry : window->entries) keys.push_back(entry.share_key);
  if (auto counts = share_counts_for_handles(keys)) {
    for (auto& entry : window->entries) {
      const auto count = counts->find(entry.share_key);
      if (count != counts->end()) entry.share_count = count->second;
    }
  }
  return window;
}

}  // namespace korvane::session_registry
