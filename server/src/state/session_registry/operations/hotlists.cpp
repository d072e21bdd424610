// The hot list (whose logins and logouts a session is told about) of each session, and the
// ignore list (whose messages and requests the user refuses) of each user. The ignore list
// belongs to the user: every committed session of the user holds the same list, a new session
// of the user takes it over, and it goes with the user's last session. Lists are copy-on-write:
// an edit makes a fresh list and hands it to every session of the user, so snapshots that hold
// the old one keep it unchanged.
#include <algorithm>

#include "name_key.hpp"
#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {
namespace {

// Runs `edit` on a copy of the user's list (the list of the session's entry) and, when it
// reports a change, gives the copy to every committed session of the user. The lists replaced
// are put in `released`, to go after the lock.
template <class Outcome, class State, class Edit>
std::expected<Outcome, SessionRegistryError> edit_user_ignore_list(State& state, const SessionHandle& handle,
                                                                   std::vector<IgnoreList>& released, Edit edit) {
  auto* entry = live_session(state, handle);
  if (!entry) return std::unexpected(SessionRegistryError::ReservationNotFound);
  const IgnoreList& current = entry->committed->ignore_list;
  auto fresh = current ? std::make_shared<std::vector<std::string>>(*current) : std::make_shared<std::vector<std::string>>();
  const auto [outcome, changed] = edit(*fresh);
  if (!changed) return outcome;
  const IgnoreList shared = std::move(fresh);
  if (auto* entries = state.user_entries(entry->committed->identity.name_key)) {
    for (auto& session : *entries) {
      if (session.committed) released.push_back(std::exchange(session.committed->ignore_list, shared));
    }
  }
  return outcome;
}

bool lists(const SessionEntry& entry, std::string_view key) {
  return std::ranges::any_of(entry.hotlist, [&](const HotlistRecord& record) { return record.name_key == key; });
}

bool in_ignore_list(const IgnoreList& list, std::string_view key) {
  return list && std::ranges::find(*list, key) != list->end();
}

}  // namespace

std::expected<HotlistAddOutcome, SessionRegistryError> SessionRegistry::add_hotlist_entry(const SessionHandle& handle,
                                                                                          std::string key,
                                                                                          std::string_view shown,
                                                                                          std::uint16_t limit) {
  return with_state_mut([&](RegistryState& state) -> HotlistAddOutcome {
    auto* entry = live_session(state, handle);
    if (!entry) return HotlistNoSession{};
    if (lists(*entry, key)) return HotlistAlreadyListed{};
    if (limit != 0 && entry->committed->identity.level < kLevelModerator && entry->hotlist.size() >= limit) {
      return HotlistLimitReached{};
    }
    state.add_hotlist_listing(key);
    entry->hotlist.push_back(HotlistRecord{std::move(key), std::string(shown)});
    return HotlistAdded{std::string(shown)};
  });
}

std::expected<HotlistRemoval, SessionRegistryError> SessionRegistry::remove_hotlist_entry(const SessionHandle& handle,
                                                                                          std::string_view key) {
  return with_state_mut([&](RegistryState& state) {
    auto* entry = live_session(state, handle);
    if (!entry) return HotlistRemoval::NoSession;
    const auto found =
        std::ranges::find_if(entry->hotlist, [&](const HotlistRecord& record) { return record.name_key == key; });
    if (found == entry->hotlist.end()) return HotlistRemoval::NotListed;
    forget_hotlist_listing(state, found->name_key);
    entry->hotlist.erase(found);
    return HotlistRemoval::Removed;
  });
}

std::expected<bool, SessionRegistryError> SessionRegistry::hotlist_contains_name(std::string_view user_key,
                                                                                 std::string_view key) const {
  return with_state([&](const RegistryState& state) {
    const auto* entries = state.user_entries(user_key);
    return entries &&
           std::ranges::any_of(*entries, [&](const SessionEntry& entry) { return entry.is_live() && lists(entry, key); });
  });
}

std::expected<bool, SessionRegistryError> SessionRegistry::any_hotlist_listing() const {
  if (state_mutex_.poisoned()) return std::unexpected(SessionRegistryError::LockPoisoned);
  return state_->hotlist_listed_names.load(std::memory_order_acquire) != 0;
}

std::expected<std::vector<HotlistWatcher>, SessionRegistryError> SessionRegistry::hotlist_watchers_of_name(
    std::string_view key) const {
  // While no hot list names anyone, every login is answered without taking `state`.
  const auto listed = any_hotlist_listing();
  if (!listed) return std::unexpected(listed.error());
  if (!*listed) return std::vector<HotlistWatcher>();
  return with_state([&](const RegistryState& state) {
    std::vector<HotlistWatcher> watchers;
    if (!state.hotlist_listings.contains(key)) return watchers;
    for (const auto& [user_key, entries] : state.users) {
      if (user_key == key) continue;
      for (const auto& entry : entries) {
        if (!entry.is_live()) continue;
        const auto record =
            std::ranges::find_if(entry.hotlist, [&](const HotlistRecord& listed) { return listed.name_key == key; });
        if (record == entry.hotlist.end()) continue;
        const auto& identity = entry.committed->identity;
        watchers.push_back(HotlistWatcher{.level = identity.level,
                                          .display_name = identity.display_name,
                                          .shown_name = record->display_name,
                                          .id = entry.id,
                                          .generation = entry.generation,
                                          .utf8_text = identity.utf8_text});
      }
    }
    return watchers;
  });
}

std::expected<IgnoreListChange, SessionRegistryError> SessionRegistry::add_ignored_name(
    const SessionHandle& handle, std::string key, std::optional<std::size_t> limit) {
  std::vector<IgnoreList> released;
  auto added = with_state_mut([&](RegistryState& state) {
    return edit_user_ignore_list<IgnoreListChange>(state, handle, released, [&](std::vector<std::string>& list) {
      if (std::ranges::find(list, key) != list.end()) return std::pair{IgnoreListChange::AlreadyIgnored, false};
      // The limit counts the user's list, whichever session adds.
      if (limit && list.size() >= *limit) return std::pair{IgnoreListChange::LimitReached, false};
      list.insert(list.begin(), std::move(key));
      return std::pair{IgnoreListChange::Added, true};
    });
  });
  if (!added) return std::unexpected(added.error());
  return *added;
}

std::expected<IgnoreListChange, SessionRegistryError> SessionRegistry::remove_ignored_name(const SessionHandle& handle,
                                                                                           std::string_view key) {
  std::vector<IgnoreList> released;
  auto removed = with_state_mut([&](RegistryState& state) {
    return edit_user_ignore_list<IgnoreListChange>(state, handle, released, [&](std::vector<std::string>& list) {
      const auto found = std::ranges::find(list, key);
      if (found == list.end()) return std::pair{IgnoreListChange::NotIgnored, false};
      list.erase(found);
      return std::pair{IgnoreListChange::Removed, true};
    });
  });
  if (!removed) return std::unexpected(removed.error());
  return *removed;
}

std::expected<std::size_t, SessionRegistryError> SessionRegistry::clear_ignore_list(const SessionHandle& handle) {
  std::vector<IgnoreList> released;
  auto cleared = with_state_mut([&](RegistryState& state) {
    return edit_user_ignore_list<std::size_t>(state, handle, released, [](std::vector<std::string>& list) {
      const std::size_t held = list.size();
      list.clear();
      return std::pair{held, held != 0};
    });
  });
  if (!cleared) return std::unexpected(cleared.error());
  return *cleared;
}

std::expected<IgnoreList, SessionRegistryError> SessionRegistry::ignore_list_of_session(
    const SessionHandle& handle) const {
  auto list = with_state([&](const RegistryState& state) -> std::expected<IgnoreList, SessionRegistryError> {
    const auto* entry = live_session(state, handle);
    if (!entry) return std::unexpected(SessionRegistryError::ReservationNotFound);
    return entry->committed->ignore_list;
  });
  if (!list) return std::unexpected(list.error());
  return *list;
}

std::expected<bool, SessionRegistryError> SessionRegistry::user_ignores_name(std::string_view user_key,
                                                                             std::string_view name) const {
  const std::string key = encoding::lowercase_chars(name);
  return with_state([&](const RegistryState& state) {
    const auto* entries = state.user_entries(user_key);
    return entries && std::ranges::any_of(*entries, [&](const SessionEntry& entry) {
             return entry.committed && in_ignore_list(entry.committed->ignore_list, key);
           });
  });
}

}  // namespace korvane::session_registry
