// Reads over every user of the registry: online pages and lists, counts and bookkeeping
// figures. Each copies what it answers under `state`; share counts are asked afterwards.
#include <algorithm>

#include "name_key.hpp"
#include "state/session_registry/operations/wildcard_match.hpp"
#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {
namespace {

template <class State>
const SessionEntry* committed_primary(const State& state, std::string_view name_key) {
  const auto* entry = state.find_primary_entry(name_key);
  return entry && entry->committed ? entry : nullptr;
}

OnlineUserRow online_row_of(const CommittedSession& session) {
  const auto& identity = session.identity;
  return OnlineUserRow{identity.level,           identity.display_name, identity.secondary_text,
                       identity.stored_share_count, session.login_time, identity.cloaked,
                       identity.link_speed};
}

// The row of every user with a committed primary session, in the registry's order; with `keys`,
// each row's share key beside it.
template <class State>
std::vector<OnlineUserRow> primary_rows(const State& state, std::vector<SessionHandle>* keys) {
  std::vector<OnlineUserRow> found;
  for (const auto& [name_key, entries] : state.users) {
    const auto* primary = committed_primary(state, name_key);
    if (!primary) continue;
    found.push_back(online_row_of(*primary->committed));
    if (keys) keys->push_back(primary->committed->share_key);
  }
  return found;
}

bool is_public_ipv6(const PeerAddress& address) {
  return address.family == PeerAddress::Family::V6 &&
         normalise_peer_address(address).family == PeerAddress::Family::V6;
}

}  // namespace

std::expected<OnlineUserPage, SessionRegistryError> SessionRegistry::online_user_page(
    std::optional<std::string_view> cursor, std::uint16_t limit, std::optional<std::string_view> pattern) const {
  auto published = with_state([](const RegistryState& state) {
    return std::pair{state.published_index, state.published_revision};
  });
  if (!published) return std::unexpected(published.error());
  const auto& [index, revision] = *published;

  OnlineUserPage page;
  page.published_revision = revision;
  const std::size_t wanted = std::size_t{limit} + 1;
  const auto after_cursor = [&](const std::string& key) { return !cursor || key > *cursor; };
  for (const auto& [key, row] : *index) {
    if (pattern) {
      if (!wildcard_match(row.display_name, *pattern)) continue;
      if (page.total != std::numeric_limits<std::uint64_t>::max()) page.total += 1;
    } else if (page.rows.size() >= wanted) {
      break;
    }
    if (page.rows.size() < wanted && after_cursor(key)) page.rows.push_back(OnlinePageRow{key, row, 0});
  }
  if (!pattern) page.total = index->size();
  if (page.rows.size() > limit) {
    page.rows.pop_back();
    if (!page.rows.empty()) page.next_cursor = page.rows.back().index_key;
  }

  // Rows of sessions still committed get their share counts; the others keep 0.
  auto handles = with_state([&](const RegistryState& state) {
    std::vector<std::optional<SessionHandle>> found;
    found.reserve(page.rows.size());
    for (const auto& row : page.rows) {
      const auto name_key = name_key_of_index_key(row.index_key);
      const auto id_text = std::string_view(row.index_key).substr(name_key.size() + 1);
      std::optional<SessionHandle> handle;
      if (const auto* entries = state.user_entries(name_key)) {
        for (const auto& entry : *entries) {
          if (entry.committed && session_id_text(entry.id) == id_text) handle = entry.handle();
        }
      }
      found.push_back(handle);
    }
    return found;
  });
  if (!handles) return std::unexpected(handles.error());
  std::vector<SessionHandle> asked;
  for (const auto& handle : *handles) {
    if (handle) asked.push_back(*handle);
  }
  if (auto counts = share_counts_for_handles(asked)) {
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
      if (!(*handles)[i]) continue;
      const auto count = counts->find(*(*handles)[i]);
      if (count != counts->end()) page.rows[i].share_count = count->second;
    }
  }
  return page;
}

std::expected<std::uint64_t, SessionRegistryError> SessionRegistry::count_distinct_online_users() const {
  return with_state([](const RegistryState& state) {
    std::uint64_t count = 0;
    std::optional<std::string_view> previous;
    for (const auto& key : state.index_keys) {
      const std::string_view name_key = name_key_of_index_key(key);
      if (!previous || *previous != name_key) count += 1;
      previous = name_key;
    }
    return count;
  });
}

std::expected<std::array<std::uint64_t, 6>, SessionRegistryError> SessionRegistry::count_users_by_level() const {
  return with_state([](const RegistryState& state) {
    std::array<std::uint64_t, 6> by_level{};
    for (const auto& [name_key, entries] : state.users) {
      const auto first_live = std::ranges::find_if(entries, [](const SessionEntry& entry) { return entry.is_live(); });
      if (first_live == entries.end()) continue;
      const std::uint8_t level = first_live->committed->identity.level;
      if (level < by_level.size()) ++by_level[level];
    }
    return by_level;
  });
}

std::expected<std::uint64_t, SessionRegistryError> SessionRegistry::count_indexed_sessions_excluding_console() const {
  // Every login reads it: the count kept beside the index keys, without taking `state`.
  if (state_mutex_.poisoned()) return std::unexpected(SessionRegistryError::LockPoisoned);
  return state_->indexed_without_console.load(std::memory_order_acquire);
}

std::expected<std::uint64_t, SessionRegistryError> SessionRegistry::indexed_session_count() const {
  return with_state([](const RegistryState& state) { return static_cast<std::uint64_t>(state.index_keys.size()); });
}

std::expected<std::vector<OnlineUserRow>, SessionRegistryError> SessionRegistry::snapshot_online_users() const {
  std::vector<SessionHandle> keys;
  auto rows = with_state([&](const RegistryState& state) { return primary_rows(state, &keys); });
  if (!rows) return std::unexpected(rows.error());
  if (auto counts = share_counts_for_handles(keys)) {
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const auto count = counts->find(keys[i]);
      (*rows)[i].share_count = count == counts->end() ? 0 : count->second;
    }
  }
  std::ranges::stable_sort(*rows, {}, &OnlineUserRow::display_name);
  return rows;
}

std::expected<std::vector<OnlineUserRow>, SessionRegistryError> SessionRegistry::snapshot_online_users_held() const {
  auto rows = with_state([](const RegistryState& state) { return primary_rows(state, nullptr); });
  if (!rows) return std::unexpected(rows.error());
  std::ranges::stable_sort(*rows, {}, &OnlineUserRow::display_name);
  return rows;
}

std::expected<std::map<std::string, std::array<std::uint8_t, 16>>, SessionRegistryError>
SessionRegistry::online_ipv6_addresses() const {
  return with_state([](const RegistryState& state) {
    std::map<std::string, std::array<std::uint8_t, 16>> addresses;
    for (const auto& [name_key, entries] : state.users) {
      const auto* primary = committed_primary(state, name_key);
      if (!primary) continue;
      const auto& session = *primary->committed;
      if (is_public_ipv6(session.peer_address) && session.identity.ipv4_field[0] == 0) {
        addresses.emplace(name_key, session.peer_address.bytes);
      }
    }
    return addresses;
  });
}

std::expected<std::map<std::string, bool>, SessionRegistryError> SessionRegistry::primary_muzzle_states() const {
  return with_state([](const RegistryState& state) {
    std::map<std::string, bool> muzzled;
    for (const auto& [name_key, entries] : state.users) {
      if (const auto* primary = committed_primary(state, name_key)) {
        muzzled.emplace(name_key, primary->committed->identity.muzzled);
      }
    }
    return muzzled;
  });
}

std::expected<std::vector<LiveSessionLevel>, SessionRegistryError> SessionRegistry::live_session_levels() const {
  return with_state([](const RegistryState& state) {
    std::vector<LiveSessionLevel> levels;
    for (const auto& [name_key, entries] : state.users) {
      for (const auto& entry : entries) {
        if (entry.is_live()) levels.push_back(LiveSessionLevel{entry.id, entry.generation, entry.committed->identity.level});
      }
    }
    return levels;
  });
}

std::expected<std::vector<SessionSnapshot>, SessionRegistryError> SessionRegistry::snapshot_all_sessions() const {
  return with_state([](const RegistryState& state) {
    std::vector<SessionSnapshot> sessions;
    for (const auto& [name_key, entries] : state.users) {
      for (const auto& entry : entries) {
        if (entry.is_live()) sessions.push_back(*entry.committed);
      }
    }
    return sessions;
  });
}

std::expected<std::vector<PresenceRow>, SessionRegistryError> SessionRegistry::published_presence_rows() const {
  auto index = published_index();
  if (!index) return std::unexpected(index.error());
  std::vector<PresenceRow> rows;
  rows.reserve((*index)->size());
  for (const auto& [key, row] : **index) rows.push_back(row);
  return rows;
}

std::expected<std::vector<std::string>, SessionRegistryError> SessionRegistry::registered_online_names_except(
    const std::unordered_set<std::string>& name_keys) const {
  return with_state([&](const RegistryState& state) {
    std::vector<std::string> names;
    for (const auto& [name_key, entries] : state.users) {
      const auto* primary = committed_primary(state, name_key);
      if (primary && primary->committed->identity.user_id && !name_keys.contains(name_key)) {
        names.push_back(primary->committed->identity.display_name);
      }
    }
    return names;
  });
}

std::expected<std::pair<std::uint64_t, std::vector<NamePresence>>, SessionRegistryError>
SessionRegistry::name_presence_states(const std::vector<std::string>& user_names) const {
  std::vector<std::string> keys;
  keys.reserve(user_names.size());
  for (const auto& name : user_names) keys.push_back(encoding::lowercase_chars(name));
  return with_state([&](const RegistryState& state) {
    std::vector<NamePresence> states;
    states.reserve(keys.size());
    for (const auto& key : keys) {
      const auto* entries = state.user_entries(key);
      if (!entries) {
        states.push_back(NamePresence::Absent);
      } else {
        const bool committed = std::ranges::any_of(*entries, &SessionEntry::is_committed);
        states.push_back(committed ? NamePresence::Committed : NamePresence::ReservedOnly);
      }
    }
    return std::pair{state.revision, std::move(states)};
  });
}

std::expected<std::uint64_t, SessionRegistryError> SessionRegistry::users_capacity() const {
  return with_state([](const RegistryState& state) {
    const auto room = static_cast<std::uint64_t>(static_cast<double>(state.users.bucket_count()) *
                                                 static_cast<double>(state.users.max_load_factor()));
    return std::max<std::uint64_t>(room, state.users.size());
  });
}

}  // namespace korvane::session_registry
