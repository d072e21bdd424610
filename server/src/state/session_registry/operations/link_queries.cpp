// The registry's reads for the server links, the friend notices and senders that hold a session
// handle: each copies under one hold of `state` and asks for share counts after releasing it.
#include <algorithm>

#include "name_key.hpp"
#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {
namespace {

// The entry of the handle while it is committed; cleanup is not checked.
template <class State>
const SessionEntry* committed_entry(const State& state, const SessionHandle& handle) {
  const SessionEntry* entry = state.find_entry_by_handle(handle);
  return entry && entry->committed ? entry : nullptr;
}

}  // namespace

std::expected<std::vector<SessionLinkRecord>, SessionRegistryError> SessionRegistry::snapshot_online_primaries(
    std::size_t limit) const {
  auto taken = with_state([&](const RegistryState& state) -> std::expected<std::vector<SessionLinkRecord>, SessionRegistryError> {
    // A link is told every account's totals with its online users: one session whose totals were
    // never observed fails the whole snapshot.
    for (const auto& [key, entries] : state.users) {
      for (const auto& entry : entries) {
        if (entry.committed && !entry.committed->identity.transfer_totals_observed) {
          return std::unexpected(SessionRegistryError::TransferCountersUnavailable);
        }
      }
    }
    std::vector<SessionLinkRecord> records;
    for (const auto& [key, entries] : state.users) {
      const SessionEntry* primary = RegistryState::primary_entry_of(entries);
      if (!primary || !primary->committed) continue;
      if (records.size() == limit) return std::unexpected(SessionRegistryError::SnapshotLimitExceeded);
      records.push_back(link_record_of(*primary));
    }
    return records;
  });
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return std::unexpected(taken->error());
  auto records = fill_snapshot_share_counts(std::move(**taken));
  std::ranges::stable_sort(records, {}, &SessionLinkRecord::display_name);
  return records;
}

std::expected<std::optional<SessionLinkRecord>, SessionRegistryError>
SessionRegistry::snapshot_primary_session_by_name(std::string_view user_name) const {
  const std::string key = encoding::lowercase_chars(user_name);
  auto taken = with_state([&](const RegistryState& state) -> std::optional<SessionLinkRecord> {
    const SessionEntry* primary = state.find_primary_entry(key);
    if (!primary || !primary->committed) return std::nullopt;
    return link_record_of(*primary);
  });
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return std::optional<SessionLinkRecord>();
  std::vector<SessionLinkRecord> one;
  one.push_back(std::move(**taken));
  auto filled = fill_snapshot_share_counts(std::move(one));
  return std::optional(std::move(filled.front()));
}

std::expected<std::vector<RecipientSnapshot>, SessionRegistryError>
SessionRegistry::collect_friend_notice_recipients() const {
  return collect(
      [](const CommittedIdentity& i, std::uint64_t) { return i.level >= kLevelModerator && !i.hides_mfriend; }, 0);
}

bool SessionRegistry::try_send_frame_to_session(const SessionHandle& handle, protocol::Bytes frame) {
  rt::mpsc::DeferredWakes wakes;
  // Shared with other readers: the queue and the budget are the egress's own, and holding
  // `state` keeps the session from being removed between the lookup and the send.
  auto sent = with_state([&](const RegistryState& state) {
    const SessionEntry* entry = committed_entry(state, handle);
    if (!entry) return false;
    return try_send_user_egress(entry->committed->egress, EgressMessage::one_frame(std::move(frame)), wakes)
        .has_value();
  });
  return sent.value_or(false);
}

std::expected<bool, SessionRegistryError> SessionRegistry::user_hides_category(std::string_view name_key,
                                                                               std::uint64_t mask) const {
  return with_state([&](const RegistryState& state) {
    const UserSessions* entries = state.user_entries(name_key);
    if (!entries) return false;
    bool any = false;
    for (const auto& entry : *entries) {
      if (!entry.committed || !entry.is_open()) continue;
      if ((entry.committed->identity.hidden_categories & mask) == 0) return false;
      any = true;
    }
    return any;
  });
}

std::optional<std::string> SessionRegistry::display_name_of_session(const SessionHandle& handle) const {
  auto name = with_state([&](const RegistryState& state) -> std::optional<std::string> {
    const SessionEntry* entry = committed_entry(state, handle);
    if (!entry) return std::nullopt;
    return entry->committed->identity.display_name;
  });
  return name.value_or(std::nullopt);
}

std::optional<bool> SessionRegistry::protocol_encoding_of_session(const SessionHandle& handle) const {
  auto utf8 = with_state([&](const RegistryState& state) -> std::optional<bool> {
    const SessionEntry* entry = committed_entry(state, handle);
    if (!entry) return std::nullopt;
    return entry->committed->identity.utf8_text;
  });
  return utf8.value_or(std::nullopt);
}

std::expected<std::vector<LocalUserListing>, SessionRegistryError> SessionRegistry::list_local_users_by_name(
    const std::set<std::string, std::less<>>& name_keys) const {
  return with_state([&](const RegistryState& state) {
    std::vector<LocalUserListing> users;
    for (const auto& key : name_keys) {
      const SessionEntry* primary = state.find_primary_entry(key);
      if (!primary || !primary->is_live() || !primary->is_open()) continue;
      const auto& identity = primary->committed->identity;
      users.push_back(LocalUserListing{key, identity.display_name, identity.secondary_text, identity.level});
    }
    return users;
  });
}

}  // namespace korvane::session_registry
