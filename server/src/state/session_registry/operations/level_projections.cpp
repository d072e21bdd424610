// Account changes of online users shown on every live session of the user and in the presence
// index: unregistration, a new level, a registration. The rank rules are checked here, under
// `state`, so that they hold against the registry's current state.
#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {
namespace {

constexpr std::uint8_t kLevelUser = 1;

// The actor may act at all: Moderator or above, and its session (when given) live at that level.
template <class State>
bool actor_permitted(const State& state, const CommandActor& actor) {
  if (actor.level < kLevelModerator) return false;
  if (!actor.session) return true;
  const auto* session = live_session(state, *actor.session);
  return session && session->committed->identity.level == actor.level;
}

// The other live entries of the target's user.
template <class State, class F>
void for_each_live_sibling(State& state, const SessionEntry& target, F f) {
  for (auto& entry : *state.entries_of_id(target.id)) {
    if (&entry != &target && entry.is_live()) f(entry);
  }
}

}  // namespace

void SessionRegistry::queue_entry_row(RegistryState& state, const SessionEntry& entry, PublishTarget& target) {
  // The first row of an operation takes the revision step; the others ride on it, so one
  // operation is one revision however many terminals it changes.
  if (target.revision == 0) {
    target = queue_index_change(
        state, IndexChange{index_key(entry.committed->identity.name_key, entry.id), presence_row_of(entry)});
    return;
  }
  state.pending_index_changes.push_back(
      IndexChange{index_key(entry.committed->identity.name_key, entry.id), presence_row_of(entry)});
}

std::expected<UnregisterOutcome, SessionRegistryError> SessionRegistry::mark_session_unregistered(
    const CommandActor& actor, const SessionHandle& target_handle) {
  PublishTarget target;
  auto outcome = with_state_mut([&](RegistryState& state) {
    if (!actor_permitted(state, actor)) return UnregisterOutcome::NotPermitted;
    auto* entry = live_session(state, target_handle);
    if (!entry) return UnregisterOutcome::NotFound;
    auto& identity = entry->committed->identity;
    if (identity.level >= actor.level) return UnregisterOutcome::Outranked;
    if (identity.level == kLevelUser && !identity.user_id) return UnregisterOutcome::Unchanged;
    const auto unregister = [&](SessionEntry& session) {
      session.committed->identity.level = kLevelUser;
      session.committed->identity.user_id.reset();
      queue_entry_row(state, session, target);
    };
    unregister(*entry);
    for_each_live_sibling(state, *entry, unregister);
    return UnregisterOutcome::Changed;
  });
  if (!outcome) return std::unexpected(outcome.error());
  if (*outcome == UnregisterOutcome::Changed) {
    if (auto published = publish_and_wait(target); !published) return std::unexpected(published.error());
  }
  return *outcome;
}

std::expected<LevelChange, SessionRegistryError> SessionRegistry::change_session_level(const CommandActor& actor,
                                                                                       const SessionHandle& target_handle,
                                                                                       std::uint8_t expected_level,
                                                                                       std::uint8_t new_level,
                                                                                       const AccountId& user_id) {
  PublishTarget target;
  auto change = with_state_mut([&](RegistryState& state) -> LevelChange {
    if (!actor_permitted(state, actor) || new_level >= actor.level) return LevelChangeRefusal::NotPermitted;
    auto* entry = live_session(state, target_handle);
    if (!entry || entry->committed->identity.level != expected_level) return LevelChangeRefusal::NotFound;
    if (expected_level >= actor.level) return LevelChangeRefusal::Outranked;
    const auto set_level = [&](SessionEntry& session) {
      session.committed->identity.level = new_level;
      session.committed->identity.user_id = user_id;
      queue_entry_row(state, session, target);
    };
    set_level(*entry);
    for_each_live_sibling(state, *entry, set_level);
    const auto& identity = entry->committed->identity;
    return LevelChanged{expected_level, new_level, identity.display_name, identity.cloaked};
  });
  if (!change) return std::unexpected(change.error());
  if (std::holds_alternative<LevelChanged>(*change)) {
    if (auto published = publish_and_wait(target); !published) return std::unexpected(published.error());
  }
  return std::move(*change);
}

std::expected<std::optional<SessionRegistry::RegistrationProjection>, SessionRegistryError>
SessionRegistry::project_registration_onto_sessions(const SessionHandle& target_handle,
                                                    std::optional<AccountId> user_id, std::uint8_t level,
                                                    bool muzzled) {
  level = std::min(level, kRegistrationLevelCap);
  auto order = lifecycle_order_lock_.lock();
  if (!order) return std::unexpected(order.error());
  auto acquired = acquire_lifecycle_slot();
  if (!acquired) return std::unexpected(acquired.error());
  auto slot = std::move(*acquired);

  PublishTarget target;
  bool publish = false;
  std::optional<LifecycleEvent> event;
  auto projected = with_state_mut([&](RegistryState& state) -> std::optional<RegistrationProjection> {
    auto* entry = live_session(state, target_handle);
    if (!entry) return std::nullopt;
    std::optional<std::uint8_t> previous;
    const auto project = [&](SessionEntry& session) {
      auto& identity = session.committed->identity;
      const bool raised = identity.level < level;
      if (raised) identity.level = level;
      if (user_id) identity.user_id = user_id;
      identity.muzzled = muzzled;
      return raised;
    };
    if (const auto before = entry->committed->identity.level; project(*entry)) {
      previous = before;
      queue_entry_row(state, *entry, target);
      publish = true;
    }
    for_each_live_sibling(state, *entry, [&](SessionEntry& sibling) {
      project(sibling);
      queue_entry_row(state, sibling, target);
      publish = true;
    });
    const auto& session = *entry->committed;
    if (slot) {
      event.emplace(LifecycleEvent{target_handle, session.identity, session.peer_address, LifecycleEvent::kLogin,
                                   true, {}});
    }
    return RegistrationProjection{session.identity, previous};
  });
  if (!projected) return std::unexpected(projected.error());
  if (publish) {
    if (auto published = publish_and_wait(target); !published) return std::unexpected(published.error());
  }
  if (!slot || !event) return std::move(*projected);
  queue_lifecycle_delivery([slot = std::move(slot), event = std::move(*event)]() mutable { slot->emit(std::move(event)); });
  order->unlock();
  if (auto delivered = deliver_lifecycle_queue(); !delivered) return std::unexpected(delivered.error());
  return std::move(*projected);
}

std::expected<std::optional<SessionRegistry::IdentityWithPassword>, SessionRegistryError>
SessionRegistry::session_identity_with_password(const SessionHandle& target) const {
  return with_state([&](const RegistryState& state) -> std::optional<IdentityWithPassword> {
    const auto* entry = live_session(state, target);
    if (!entry || !entry->login_password) return std::nullopt;
    return IdentityWithPassword{entry->committed->identity, *entry->login_password, entry->handle(),
                                entry->committed->hides_whois};
  });
}

}  // namespace korvane::session_registry
