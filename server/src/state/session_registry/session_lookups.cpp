// Lookups by handle, name key and typed user name: each copies what it answers under `state`;
// share counts are completed after `state` is released.
#include <algorithm>

#include "ascii_name_key.hpp"
#include "name_key.hpp"
#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {
namespace {

std::array<std::uint8_t, 4> identity_flag_bytes(const CommittedIdentity& identity) {
  return {identity.ipv4_field[0], identity.ipv4_field[1], identity.ipv4_field[2], identity.ipv4_field[3]};
}

PresenceView presence_view_of(const SessionEntry& entry) {
  const auto& session = *entry.committed;
  const auto& identity = session.identity;
  PresenceView view;
  view.uploads_total = identity.uploads_total;
  view.downloads_total = identity.downloads_total;
  view.transfer_totals_observed = identity.transfer_totals_observed;
  view.downloads_in_progress = identity.downloads_in_progress;
  view.uploads_in_progress = identity.uploads_in_progress;
  view.reported_limit_a = identity.reported_limit_a;
  view.reported_limit_b = identity.reported_limit_b;
  view.level = identity.level;
  view.display_name = identity.display_name;
  view.secondary_text = identity.secondary_text;
  view.share_key = session.share_key;
  view.share_count = identity.stored_share_count;
  view.login_time = session.login_time;
  view.data_port = identity.data_port;
  view.whois_value = session.whois_values[0];
  view.identity_flag_bytes = identity_flag_bytes(identity);
  view.identity_byte = identity.ipv4_field[4];
  view.hides_whois = session.hides_whois;
  view.cloaked = identity.cloaked;
  view.link_speed = identity.link_speed;
  return view;
}

template <class Out, class Keep, class Make>
std::vector<Out> collect_user(const UserSessions* entries, Keep keep, Make make) {
  std::vector<Out> out;
  if (!entries) return out;
  for (const auto& entry : *entries) {
    if (keep(entry)) out.push_back(make(entry));
  }
  return out;
}

bool is_live_entry(const SessionEntry& entry) { return entry.is_live(); }
// Committed, not ending and open.
bool is_active_entry(const SessionEntry& entry) { return entry.is_live() && entry.is_open(); }
bool is_active_entry(const SessionEntry* entry) { return entry != nullptr && is_active_entry(*entry); }
bool is_committed_entry(const SessionEntry& entry) { return entry.is_committed(); }

MessageTerminal message_terminal_of(const SessionEntry& entry) {
  const auto& session = *entry.committed;
  return MessageTerminal{entry.handle(), session.egress, session.identity.hidden_categories,
                         session.identity.utf8_text, session.session_open->load(std::memory_order_acquire)};
}

}  // namespace

std::expected<std::optional<SessionSnapshot>, SessionRegistryError> SessionRegistry::snapshot_session(
    const SessionHandle& handle) const {
  return with_state([&](const RegistryState& state) -> std::optional<SessionSnapshot> {
    const auto* entry = state.find_entry_by_handle(handle);
    if (!entry || !entry->is_live()) return std::nullopt;
    return snapshot_of(*entry);
  });
}

std::expected<std::optional<SessionProfile>, SessionRegistryError> SessionRegistry::read_session_profile(
    const SessionHandle& handle) const {
  return with_state([&](const RegistryState& state) -> std::optional<SessionProfile> {
    const auto* entry = state.find_entry_by_handle(handle);
    if (!entry || !entry->committed) return std::nullopt;
    const auto& session = *entry->committed;
    const auto& identity = session.identity;
    return SessionProfile{identity.level,       identity.display_name,           handle,
                          session.login_time,   identity.data_port,              identity_flag_bytes(identity),
                          identity.ipv4_field[4], identity.hides_error,          identity.muzzled,
                          session.login_flags[0]};
  });
}

std::expected<bool, SessionRegistryError> SessionRegistry::session_is_active(const SessionHandle& handle) const {
  return with_state([&](const RegistryState& state) {
    const auto* entry = state.find_entry_by_handle(handle);
    return is_active_entry(entry);
  });
}

std::expected<std::vector<bool>, SessionRegistryError> SessionRegistry::sessions_are_active(
    std::span<const SessionHandle> handles) const {
  return with_state([&](const RegistryState& state) {
    std::vector<bool> active;
    active.reserve(handles.size());
    for (const auto& handle : handles) {
      const auto* entry = state.find_entry_by_handle(handle);
      active.push_back(is_active_entry(entry));
    }
    return active;
  });
}

void SessionRegistry::prune_gone_sessions(std::unordered_set<SessionHandle, SessionHandleHash>& sessions) const {
  const auto pruned = with_state([&](const RegistryState& state) {
    std::erase_if(sessions, [&](const SessionHandle& handle) {
      const auto* entry = state.find_entry_by_handle(handle);
      return entry == nullptr || !entry->is_live();
    });
  });
  if (!pruned) sessions.clear();
}

namespace {

// The handle's entry while it is active (none otherwise), with the share keys of its user's live
// sessions put in `user_sessions` when there are several. The registry's state type is its own;
// the helper takes it as the lambdas pass it.
template <class State>
const SessionEntry* active_entry_with_user_sessions(const State& state, const SessionHandle& handle,
                                                    std::vector<SessionHandle>& user_sessions) {
  const auto [user, entry] = state.find_entry_of_user(handle);
  if (!is_active_entry(entry)) return nullptr;
  // Most users have one session: the list (and its allocation) is made only for several.
  if (user && std::count_if(user->begin(), user->end(), is_live_entry) > 1) {
    user_sessions = collect_user<SessionHandle>(
        user, is_live_entry, [](const SessionEntry& user_entry) { return user_entry.committed->share_key; });
  }
  return entry;
}

}  // namespace

std::expected<std::optional<SessionRegistry::PresenceWithUserSessions>, SessionRegistryError>
SessionRegistry::presence_with_user_sessions(const SessionHandle& handle) const {
  return with_state([&](const RegistryState& state) -> std::optional<PresenceWithUserSessions> {
    std::vector<SessionHandle> user_sessions;
    const auto* entry = active_entry_with_user_sessions(state, handle, user_sessions);
    if (!entry) return std::nullopt;
    return PresenceWithUserSessions{presence_view_of(*entry), std::move(user_sessions)};
  });
}

std::expected<void, SessionRegistryError> SessionRegistry::visit_holder_presences(
    std::span<const SessionHandle> handles, HolderPresenceVisitor& visitor) const {
  return with_state([&](const RegistryState& state) {
    for (std::size_t index = 0; index < handles.size(); ++index) {
      HolderPresence presence;
      const auto* entry = active_entry_with_user_sessions(state, handles[index], presence.user_sessions);
      if (!entry) {
        visitor.visit(index, nullptr);
        continue;
      }
      const auto& identity = entry->committed->identity;
      presence.display_name = identity.display_name;
      presence.secondary_text = identity.secondary_text;
      presence.ipv4_field = identity.ipv4_field;
      presence.data_port = identity.data_port;
      presence.link_speed = identity.link_speed;
      presence.transfer_counters_reported = identity.transfer_counters_reported;
      presence.uploads_in_progress = identity.uploads_in_progress;
      presence.downloads_in_progress = identity.downloads_in_progress;
      presence.reported_limit_a = identity.reported_limit_a;
      presence.open = entry->reservation_open;
      visitor.visit(index, &presence);
    }
  });
}

bool SessionRegistry::state_readable() const { return !state_mutex_.poisoned(); }

std::expected<std::optional<std::pair<std::uint8_t, std::uint64_t>>, SessionRegistryError>
SessionRegistry::session_level_and_mode(const SessionHandle& handle) const {
  return with_state([&](const RegistryState& state) -> std::optional<std::pair<std::uint8_t, std::uint64_t>> {
    const auto* entry = state.find_entry_by_handle(handle);
    if (!entry || !entry->is_live()) return std::nullopt;
    const auto& identity = entry->committed->identity;
    return std::pair{identity.level, identity.hidden_categories};
  });
}

bool SessionRegistry::session_answered_server_ping(const SessionHandle& handle) const {
  auto answered = with_state([&](const RegistryState& state) {
    const auto* entry = state.find_entry_by_handle(handle);
    return entry && entry->answered_server_ping;
  });
  return answered.value_or(false);
}

std::expected<std::vector<SessionSnapshot>, SessionRegistryError> SessionRegistry::other_terminals_of_session(
    const SessionHandle& handle) const {
  return with_state([&](const RegistryState& state) {
    return collect_user<SessionSnapshot>(
        state.entries_of_id(handle.id),
        [&](const SessionEntry& entry) { return entry.is_live() && entry.handle() != handle; }, snapshot_of);
  });
}

std::expected<std::vector<SessionSnapshot>, SessionRegistryError> SessionRegistry::lookup_user_sessions(
    std::string_view name_key) const {
  return with_state([&](const RegistryState& state) {
    return collect_user<SessionSnapshot>(state.user_entries(name_key), is_committed_entry, snapshot_of);
  });
}

std::expected<std::optional<SessionSnapshot>, SessionRegistryError> SessionRegistry::snapshot_primary_session_of_user(
    std::string_view name_key) const {
  return with_state([&](const RegistryState& state) -> std::optional<SessionSnapshot> {
    const auto* entry = state.find_primary_entry(name_key);
    if (!entry || !entry->committed) return std::nullopt;
    return snapshot_of(*entry);
  });
}

std::expected<std::optional<MessageRecipientRead>, SessionRegistryError> SessionRegistry::read_message_recipient(
    std::string_view name_key) const {
  return with_state([&](const RegistryState& state) -> std::optional<MessageRecipientRead> {
    const auto* primary = state.find_primary_entry(name_key);
    if (!primary || !primary->committed) return std::nullopt;
    const auto& identity = primary->committed->identity;
    return MessageRecipientRead{
        identity.level, identity.cloaked, identity.utf8_text, identity.display_name,
        collect_user<MessageTerminal>(state.user_entries(name_key), is_committed_entry, message_terminal_of)};
  });
}

std::expected<std::vector<MessageTerminal>, SessionRegistryError> SessionRegistry::message_terminals_of_user(
    std::string_view name_key) const {
  return with_state([&](const RegistryState& state) {
    return collect_user<MessageTerminal>(state.user_entries(name_key), is_committed_entry, message_terminal_of);
  });
}

std::expected<std::optional<SessionSnapshot>, SessionRegistryError> SessionRegistry::snapshot_session_of_user(
    std::string_view name_key, const SessionHandle& handle) const {
  return with_state([&](const RegistryState& state) -> std::optional<SessionSnapshot> {
    const auto* entries = state.user_entries(name_key);
    if (!entries) return std::nullopt;
    for (const auto& entry : *entries) {
      if (entry.handle() == handle) {
        if (!entry.committed) return std::nullopt;
        return snapshot_of(entry);
      }
    }
    return std::nullopt;
  });
}

std::expected<bool, SessionRegistryError> SessionRegistry::has_session_of_user(std::string_view name_key,
                                                                              const SessionHandle& handle) const {
  return with_state([&](const RegistryState& state) {
    const auto* entries = state.user_entries(name_key);
    if (!entries) return false;
    for (const auto& entry : *entries) {
      if (entry.handle() == handle) return entry.is_committed();
    }
    return false;
  });
}

std::expected<std::optional<SessionSnapshot>, SessionRegistryError> SessionRegistry::find_user_session_by_handle(
    std::string_view name_key, const SessionHandle& handle) const {
  return with_state([&](const RegistryState& state) -> std::optional<SessionSnapshot> {
    const auto* entries = state.user_entries(name_key);
    if (!entries) return std::nullopt;
    for (const auto& entry : *entries) {
      if (entry.handle() == handle) return entry.is_live() ? std::optional(snapshot_of(entry)) : std::nullopt;
    }
    return std::nullopt;
  });
}

std::expected<std::vector<std::pair<SessionHandle, std::uint16_t>>, SessionRegistryError>
SessionRegistry::live_session_ids_of_user(std::string_view name_key) const {
  return with_state([&](const RegistryState& state) {
    return collect_user<std::pair<SessionHandle, std::uint16_t>>(
        state.user_entries(name_key), is_live_entry, [](const SessionEntry& entry) {
          return std::pair{entry.committed->share_key, entry.committed->identity.data_port};
        });
  });
}

std::expected<std::vector<SessionOriginRow>, SessionRegistryError> SessionRegistry::session_origin_rows_of_user(
    std::string_view name_key) const {
  return with_state([&](const RegistryState& state) {
    return collect_user<SessionOriginRow>(state.user_entries(name_key), is_live_entry, [](const SessionEntry& entry) {
      const auto& session = *entry.committed;
      return SessionOriginRow{session.identity.secondary_text, session.login_time,
                              session.identity.data_port,      session.whois_values[0],
                              session.peer_address,            identity_flag_bytes(session.identity),
                              session.identity.ipv4_field[4]};
    });
  });
}

std::expected<std::vector<PresenceView>, SessionRegistryError> SessionRegistry::presence_views_of_user(
    std::string_view name_key) const {
  return with_state([&](const RegistryState& state) {
    return collect_user<PresenceView>(
        state.user_entries(name_key), [](const SessionEntry& entry) { return is_active_entry(entry); },
        presence_view_of);
  });
}

std::expected<std::vector<std::pair<SessionHandle, std::optional<rt::watch::Sender<bool>>>>, SessionRegistryError>
SessionRegistry::stop_signals_of_user(std::string_view name_key) const {
  using Pair = std::pair<SessionHandle, std::optional<rt::watch::Sender<bool>>>;
  return with_state([&](const RegistryState& state) {
    return collect_user<Pair>(
        state.user_entries(name_key), [](const SessionEntry&) { return true; },
        [](const SessionEntry& entry) {
          std::optional<rt::watch::Sender<bool>> stop;
          if (entry.committed) stop.emplace(entry.committed->egress.stop_signal);
          return Pair{entry.handle(), std::move(stop)};
        });
  });
}

std::expected<std::optional<PresenceView>, SessionRegistryError> SessionRegistry::presence_view_of_user(
    std::string_view name_key) const {
  auto view = with_state([&](const RegistryState& state) -> std::optional<PresenceView> {
    const auto* entry = state.find_primary_entry(name_key);
    if (!entry || !entry->committed || !entry->is_open()) return std::nullopt;
    return presence_view_of(*entry);
  });
  if (!view) return view;
  return complete_presence_share_count(std::move(*view));
}

std::expected<std::optional<PresenceView>, SessionRegistryError> SessionRegistry::presence_view_of_session(
    const SessionHandle& handle) const {
  auto view = with_state([&](const RegistryState& state) -> std::optional<PresenceView> {
    const auto* entry = state.find_entry_by_handle(handle);
    if (!entry || !entry->committed || !entry->is_open()) return std::nullopt;
    return presence_view_of(*entry);
  });
  if (!view) return view;
  return complete_presence_share_count(std::move(*view));
}

std::expected<std::optional<SessionSnapshot>, SessionRegistryError> SessionRegistry::choose_holder_session(
    std::string_view name_key, std::string_view file_name, bool prefer_portless) const {
  auto live = with_state([&](const RegistryState& state) {
    return collect_user<SessionSnapshot>(state.user_entries(name_key), is_live_entry, snapshot_of);
  });
  if (!live) return std::unexpected(live.error());
  if (live->size() < 2) return snapshot_primary_session_of_user(name_key);
  std::vector<SessionHandle> holders;
  if (provider_set_.load(std::memory_order_acquire)) {
    holders = share_count_provider_->read_share_holders(name_key, file_name).value_or(std::vector<SessionHandle>{});
  }
  std::vector<const SessionSnapshot*> candidates;
  for (const auto& snapshot : *live) {
    if (std::find(holders.begin(), holders.end(), snapshot.share_key) != holders.end()) {
      candidates.push_back(&snapshot);
    }
  }
  if (candidates.empty()) {
    for (const auto& snapshot : *live) candidates.push_back(&snapshot);
  }
  auto first_with = [&](bool portless) -> const SessionSnapshot* {
    for (const auto* candidate : candidates) {
      if ((candidate->identity.data_port == 0) == portless) return candidate;
    }
    return nullptr;
  };
  const SessionSnapshot* chosen = prefer_portless ? first_with(true) : first_with(false);
  if (!chosen) chosen = prefer_portless ? first_with(false) : candidates.front();
  return std::optional<SessionSnapshot>(*chosen);
}

std::expected<std::optional<std::uint64_t>, SessionRegistryError> SessionRegistry::seconds_online_of_user(
    std::string_view user_name, std::uint64_t now) const {
  const std::string key = encoding::lowercase_chars(user_name);
  return with_state([&](const RegistryState& state) -> std::optional<std::uint64_t> {
    const auto* entry = state.find_primary_entry(key);
    if (!entry || !entry->committed || !entry->is_open()) return std::nullopt;
    const auto since = entry->committed->login_time;
    return now > since ? now - since : 0;
  });
}

std::expected<bool, SessionRegistryError> SessionRegistry::is_name_in_registry(std::string_view user_name) const {
  const std::string key = encoding::lowercase_chars(user_name);
  return with_state([&](const RegistryState& state) { return state.users.contains(key); });
}

std::expected<std::vector<bool>, SessionRegistryError> SessionRegistry::which_names_in_registry(
    std::span<const std::string> user_names) const {
  return with_state([&](const RegistryState& state) {
    std::vector<bool> held(user_names.size());
    if (state.users.empty()) return held;  // nobody is logged in: no name needs a look-up
    for (std::size_t i = 0; i < user_names.size(); ++i) {
      const std::string& name = user_names[i];
      held[i] = encoding::is_folded_ascii(name) ? state.users.contains(name)
                                                : state.users.contains(encoding::lowercase_chars(name));
    }
    return held;
  });
}

std::expected<std::optional<std::array<std::uint8_t, 16>>, SessionRegistryError> SessionRegistry::public_ipv6_of_user(
    std::string_view user_name) const {
  const std::string key = encoding::lowercase_chars(user_name);
  return with_state([&](const RegistryState& state) -> std::optional<std::array<std::uint8_t, 16>> {
    const auto* entry = state.find_primary_entry(key);
    if (!entry || !entry->committed) return std::nullopt;
    const auto& address = entry->committed->peer_address;
    if (address.family != PeerAddress::Family::V6 || entry->committed->identity.ipv4_field[0] != 0) {
      return std::nullopt;
    }
    if (normalise_peer_address(address).family == PeerAddress::Family::V4) return std::nullopt;
    return address.bytes;
  });
}

std::expected<std::optional<OnlineUserRow>, SessionRegistryError> SessionRegistry::online_row_of_user(
    std::string_view user_name) const {
  const std::string key = encoding::lowercase_chars(user_name);
  auto found = with_state([&](const RegistryState& state) -> std::optional<std::pair<OnlineUserRow, SessionHandle>> {
    const auto* entry = state.find_primary_entry(key);
    if (!entry || !entry->committed) return std::nullopt;
    const auto& session = *entry->committed;
    const auto& identity = session.identity;
    return std::pair{OnlineUserRow{identity.level, identity.display_name, identity.secondary_text,
                                   identity.stored_share_count, session.login_time, identity.cloaked,
                                   identity.link_speed},
                     session.share_key};
  });
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<OnlineUserRow>();
  auto [row, share_key] = std::move(**found);
  if (auto counts = share_counts_for_handles({share_key})) {
    auto count = counts->find(share_key);
    row.share_count = count == counts->end() ? 0 : count->second;
  }
  return std::optional<OnlineUserRow>(std::move(row));
}

}  // namespace korvane::session_registry
