// The cloak state of a user's terminals and the demotion of a session to Leech. Both change
// presence rows, so they publish before they return.
#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {

CloakMode cloak_mode_of_argument(std::string_view argument) {
  if (argument == "0") return CloakMode::Uncloak;
  if (argument == "1") return CloakMode::Cloak;
  return CloakMode::Toggle;
}

std::expected<CloakChange, SessionRegistryError> SessionRegistry::set_session_cloaked(const SessionHandle& handle,
                                                                                      CloakMode mode) {
  PublishTarget target;
  auto change = with_state_mut([&](RegistryState& state) -> CloakChange {
    auto* entry = live_session(state, handle);
    if (!entry) return CloakRefusal::NotFound;
    const auto& identity = entry->committed->identity;
    if (identity.level < kLevelModerator) return CloakRefusal::NotPermitted;
    const bool cloaked = mode == CloakMode::Toggle ? !identity.cloaked : mode == CloakMode::Cloak;
    if (mode != CloakMode::Toggle && cloaked == identity.cloaked) return CloakRefusal::Unchanged;
    // The target first, then its live siblings in list order, whatever they held before.
    entry->committed->identity.cloaked = cloaked;
    queue_entry_row(state, *entry, target);
    for (auto& sibling : *state.entries_of_id(handle.id)) {
      if (&sibling == entry || !sibling.is_live()) continue;
      sibling.committed->identity.cloaked = cloaked;
      queue_entry_row(state, sibling, target);
    }
    return CloakChanged{identity.display_name, cloaked, identity.link_speed};
  });
  if (!change) return std::unexpected(change.error());
  if (std::holds_alternative<CloakChanged>(*change)) {
    if (auto published = publish_and_wait(target); !published) return std::unexpected(published.error());
  }
  return std::move(*change);
}

std::expected<LeechDemotion, SessionRegistryError> SessionRegistry::demote_session_to_leech(
    const SessionHandle& handle) {
  PublishTarget target;
  auto demotion = with_state_mut([&](RegistryState& state) {
    auto* entry = live_session(state, handle);
    if (!entry) return LeechDemotion::NotFound;
    if (entry->committed->identity.level == 0) return LeechDemotion::AlreadyLeech;
    if (entry->committed->identity.level == kLevelConsole &&
        state.index_keys.contains(index_key(state.sessions.at(handle.id), handle.id))) {
      state.demote_indexed_console();
    }
    entry->committed->identity.level = 0;
    queue_entry_row(state, *entry, target);
    return LeechDemotion::Demoted;
  });
  if (!demotion) return std::unexpected(demotion.error());
  if (*demotion == LeechDemotion::Demoted) {
    if (auto published = publish_and_wait(target); !published) return std::unexpected(published.error());
  }
  return *demotion;
}

}  // namespace korvane::session_registry
