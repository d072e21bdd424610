// Recipient selection: one walk of every entry under one hold of `state`, keeping the committed,
// open sessions whose level and hidden categories the member's predicate accepts.
#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {
namespace {

bool operator_level(const CommittedIdentity& identity) { return identity.level >= kLevelModerator; }

}  // namespace

std::expected<std::vector<RecipientSnapshot>, SessionRegistryError> SessionRegistry::collect(
    Selector selector, std::uint64_t mask) const {
  return with_state([&](const RegistryState& state) {
    std::vector<RecipientSnapshot> recipients;
    for (const auto& [key, entries] : state.users) {
      for (const auto& entry : entries) {
        if (!entry.committed || !selector(entry.committed->identity, mask) || !entry.is_open()) continue;
        const auto& session = *entry.committed;
        recipients.push_back(RecipientSnapshot{session.identity, session.session_open, session.egress, session.share_key});
      }
    }
    return recipients;
  });
}

std::expected<std::vector<RecipientSnapshot>, SessionRegistryError> SessionRegistry::collect_wallop_recipients() const {
  return collect([](const CommittedIdentity& i, std::uint64_t) { return operator_level(i) && !i.hides_wallop; }, 0);
}

std::expected<std::vector<RecipientSnapshot>, SessionRegistryError> SessionRegistry::collect_network_sessions() const {
  return collect([](const CommittedIdentity& i, std::uint64_t) { return i.level != kLevelConsole; }, 0);
}

std::expected<std::vector<RecipientSnapshot>, SessionRegistryError> SessionRegistry::collect_category_wallop_recipients(
    std::uint64_t mask) const {
  return collect(
      [](const CommittedIdentity& i, std::uint64_t m) { return operator_level(i) && (i.hidden_categories & m) == 0; },
      mask);
}

std::expected<std::vector<RecipientSnapshot>, SessionRegistryError> SessionRegistry::collect_kill_notice_recipients()
    const {
  return collect([](const CommittedIdentity& i, std::uint64_t) { return operator_level(i) && !i.hides_kill; }, 0);
}

std::expected<std::vector<RecipientSnapshot>, SessionRegistryError> SessionRegistry::collect_announcement_recipients()
    const {
  return collect(
      [](const CommittedIdentity& i, std::uint64_t) { return (i.hidden_categories & category::kAnnounce) == 0; }, 0);
}

std::expected<std::vector<RecipientSnapshot>, SessionRegistryError> SessionRegistry::collect_cloak_notice_recipients()
    const {
  return collect([](const CommittedIdentity& i, std::uint64_t) { return operator_level(i) && !i.hides_cloak; }, 0);
}

std::expected<std::vector<RecipientSnapshot>, SessionRegistryError> SessionRegistry::collect_level_wallop_recipients()
    const {
  return collect([](const CommittedIdentity& i, std::uint64_t) { return operator_level(i) && !i.hides_level; }, 0);
}

std::expected<std::vector<RecipientSnapshot>, SessionRegistryError> SessionRegistry::collect_muzzle_notice_recipients()
    const {
  return collect(
      [](const CommittedIdentity& i, std::uint64_t) {
        return operator_level(i) && (i.hidden_categories & category::kMuzzle) == 0;
      },
      0);
}

}  // namespace korvane::session_registry
