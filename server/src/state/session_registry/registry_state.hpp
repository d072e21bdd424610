#pragma once
// The data behind the registry's `state` lock and the entry search rules. Private to the
// registry's own source files.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "rt/sync/sync.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::session_registry {

// Lets the users map be searched with a string_view, without building a key string.
struct NameKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};
// The sessions of one user. Nearly every user has one, which the map's node holds in place (one
// allocation for the node and the entry); a user's further terminals move them all to the heap.
using UserSessions = boost::container::small_vector<SessionEntry, 1>;
using UsersMap = std::unordered_map<std::string, UserSessions, NameKeyHash, std::equal_to<>>;

struct SessionRegistry::RegistryState {
  std::vector<IndexChange> pending_index_changes;
  std::uint64_t login_window_count = 0;
  std::chrono::steady_clock::time_point login_window_start;
  UsersMap users;
  std::unordered_map<SessionId, std::string, SessionIdHash> sessions;
  std::shared_ptr<const PresenceIndex> published_index = std::make_shared<const PresenceIndex>();
  // The index key of every committed session (its name key is the key's start, see
  // name_key_of_index_key). Changed only through
  // add_index_key and erase_index_key, which keep console_indexed: how many of them are console
  // sessions (a console session is alone under its name, and no level change makes a session a
  // console session or one no longer, except a demotion to Leech, which says so).
  std::set<std::string> index_keys;
  std::uint64_t console_indexed = 0;
  // index_keys.size() - console_indexed, kept with them for readers that take no lock (every
  // login's capacity check): each change is stored while `state` is held alone.
  std::atomic<std::uint64_t> indexed_without_console = 0;
  // How many hot-list records of all entries name each key, so that a login nobody watches is
  // told so without a walk over every session.
  std::unordered_map<std::string, std::size_t, NameKeyHash, std::equal_to<>> hotlist_listings;
  // hotlist_listings.size(), for readers that take no lock: while no name is listed, nobody
  // watches a login.
  std::atomic<std::size_t> hotlist_listed_names = 0;
  std::uint64_t published_revision = 1;
  std::uint64_t next_generation = 1;
  std::uint64_t revision = 1;
  bool publisher_active = false;

  void add_index_key(std::string key, bool console) {
    if (index_keys.insert(std::move(key)).second && console) console_indexed += 1;
    count_indexed();
  }
  // False when the key was not indexed.
  bool erase_index_key(const std::string& key, bool console) {
    if (index_keys.erase(key) == 0) return false;
    if (console) console_indexed -= 1;
    count_indexed();
    return true;
  }
  // An indexed console session demoted to Leech counts as any other session from now on.
  void demote_indexed_console() {
    console_indexed -= 1;
    count_indexed();
  }
  void count_indexed() {
    indexed_without_console.store(static_cast<std::uint64_t>(index_keys.size()) - console_indexed,
                                  std::memory_order_release);
  }
  void add_hotlist_listing(std::string_view key) {
    auto [found, added] = hotlist_listings.try_emplace(std::string(key), 0);
    ++found->second;
    if (added) hotlist_listed_names.store(hotlist_listings.size(), std::memory_order_release);
  }

  UserSessions* user_entries(std::string_view name_key);
  const UserSessions* user_entries(std::string_view name_key) const;
  SessionEntry* find_entry_by_handle(const SessionHandle& handle);
  const SessionEntry* find_entry_by_handle(const SessionHandle& handle) const;
  // The entry of a handle with the list of its user's entries that holds it; both none when the
  // handle is not held.
  struct EntryOfUser {
    const UserSessions* user = nullptr;
    const SessionEntry* entry = nullptr;
  };
  EntryOfUser find_entry_of_user(const SessionHandle& handle) const;
  const SessionEntry* find_entry_by_id(const SessionId& id) const;
  const SessionEntry* find_primary_entry(std::string_view name_key) const;
  // The same among one user's entries already found: a live one with a data port, else a live
  // one, else a committed one, else the first; none for an empty list.
  static const SessionEntry* primary_entry_of(const UserSessions& entries);
  // The user's list for a session id, none when the id is not held.
  UserSessions* entries_of_id(const SessionId& id);
  const UserSessions* entries_of_id(const SessionId& id) const;
};

struct SessionRegistry::WorkerThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> finished;
};

// Runs f(state) under `state`, shared with other readers; LockPoisoned when the lock is poisoned.
template <class F>
auto SessionRegistry::with_state(F&& f) const {
  using R = std::invoke_result_t<F, const RegistryState&>;
  static_assert(!rt::detail::CoroutineResult<R>, "state is never held across a wait");
  using Out = std::expected<R, SessionRegistryError>;
  auto guard = state_mutex_.lock_shared();
  if (!guard) return Out(std::unexpected(guard.error()));
  if constexpr (std::is_void_v<R>) {
    f(static_cast<const RegistryState&>(*state_));
    return Out();
  } else {
    return Out(f(static_cast<const RegistryState&>(*state_)));
  }
}

template <class F>
auto SessionRegistry::with_state_mut(F&& f) {
  using R = std::invoke_result_t<F, RegistryState&>;
  static_assert(!rt::detail::CoroutineResult<R>, "state is never held across a wait");
  using Out = std::expected<R, SessionRegistryError>;
  auto guard = state_mutex_.lock();
  if (!guard) return Out(std::unexpected(guard.error()));
  if constexpr (std::is_void_v<R>) {
    f(*state_);
    return Out();
  } else {
    return Out(f(*state_));
  }
}

// One hot-list record naming `key` is gone.
template <class State>
void forget_hotlist_listing(State& state, std::string_view key) {
  const auto found = state.hotlist_listings.find(key);
  if (found != state.hotlist_listings.end() && --found->second == 0) {
    state.hotlist_listings.erase(found);
    state.hotlist_listed_names.store(state.hotlist_listings.size(), std::memory_order_release);
  }
}

// The session itself when it is live; reserved entries and entries in cleanup count as absent.
template <class State>
auto live_session(State& state, const SessionHandle& handle) -> decltype(state.find_entry_by_handle(handle)) {
  auto* entry = state.find_entry_by_handle(handle);
  if (!entry || !entry->is_live()) return nullptr;
  return entry;
}

// A snapshot of a committed entry's session members.
inline SessionSnapshot snapshot_of(const SessionEntry& entry) { return *entry.committed; }

// A committed entry as a link announces it.
SessionLinkRecord link_record_of(const SessionEntry& entry);

// ::ffff:a.b.c.d counts as a.b.c.d.
PeerAddress normalise_peer_address(const PeerAddress& address);

// Writes one diagnostic line to standard error; a failed write is ignored.
void write_registry_line(std::string_view line);

}  // namespace korvane::session_registry
