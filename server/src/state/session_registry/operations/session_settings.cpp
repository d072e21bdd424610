// Per-session settings outside the presence index: user modes, the whois state, the two-step
// password confirmation, the clients' transfer state and the passwords kept with sessions.
#include <openssl/crypto.h>

#include "messages/operator_commands/user_mode.hpp"
#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {
namespace {

constexpr std::uint8_t kLevelLeech = 0;

bool same_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::uint64_t saturating_increment(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

std::uint64_t floored_decrement(std::uint64_t value) { return value == 0 ? 0 : value - 1; }

void apply_to_identity(CommittedIdentity& identity, const TransferEvent& event) {
  using Kind = TransferEvent::Kind;
  switch (event.kind) {
    case Kind::CounterReport:
      identity.downloads_in_progress = event.downloads_in_progress;
      identity.uploads_in_progress = event.uploads_in_progress;
      identity.reported_limit_a = event.limit_a;
      identity.reported_limit_b = event.limit_b;
      identity.reported_limit_a_value = event.limit_a ? static_cast<std::uint64_t>(*event.limit_a) : 0;
      break;
    case Kind::DownloadStarted:
      identity.downloads_in_progress = saturating_increment(identity.downloads_in_progress);
      identity.downloads_total = saturating_increment(identity.downloads_total);
      break;
    case Kind::DownloadFinished: identity.downloads_in_progress = floored_decrement(identity.downloads_in_progress); break;
    case Kind::UploadStarted:
      identity.uploads_in_progress = saturating_increment(identity.uploads_in_progress);
      identity.uploads_total = saturating_increment(identity.uploads_total);
      break;
    case Kind::UploadFinished: identity.uploads_in_progress = floored_decrement(identity.uploads_in_progress); break;
  }
  identity.transfer_totals_observed = true;
  identity.transfer_counters_reported = true;
}

}  // namespace

std::expected<UserModeChangeResult, SessionRegistryError> SessionRegistry::apply_user_mode_change(
    const SessionHandle& handle, std::string_view arguments) {
  return with_state_mut([&](RegistryState& state) -> UserModeChangeResult {
    auto* entry = live_session(state, handle);
    if (!entry) return UserModeSessionNotFound{};
    auto& session = *entry->committed;
    auto& identity = session.identity;
    const auto mask = protocol::apply_user_mode_changes(identity.hidden_categories, arguments,
                                                        identity.level >= kLevelModerator);
    if (mask == identity.hidden_categories) return UserModeUnchanged{};
    identity.set_hidden_categories(mask);
    session.hides_whois = (mask & category::kWhois) != 0;
    state.revision += 1;
    return UserModeChanged{.display_name = identity.display_name,
                           .hidden_categories = mask,
                           .user_id = identity.user_id,
                           .hides_wallop = identity.hides_wallop};
  });
}

std::expected<void, SessionRegistryError> SessionRegistry::set_whois_state(const SessionHandle& handle,
                                                                           std::uint16_t first, std::uint16_t second,
                                                                           bool hides_whois) {
  auto set = with_state_mut([&](RegistryState& state) -> std::expected<void, SessionRegistryError> {
    auto* entry = live_session(state, handle);
    if (!entry) return std::unexpected(SessionRegistryError::ReservationNotFound);
    entry->committed->whois_values = {first, second};
    entry->committed->hides_whois = hides_whois;
    return {};
  });
  if (!set) return std::unexpected(set.error());
  return *set;
}

std::expected<PasswordConfirmation, SessionRegistryError> SessionRegistry::confirm_password_text(
    const SessionHandle& handle, std::string_view text) {
  std::optional<protocol::SecretBytes> pending;  // wiped after the lock is released
  return with_state_mut([&](RegistryState& state) {
    auto* entry = state.find_entry_by_handle(handle);
    if (!entry || entry->cleanup_in_progress) return PasswordConfirmation::NoSession;
    pending = std::exchange(entry->pending_password_confirmation, std::nullopt);
    if (!pending) {
      entry->pending_password_confirmation.emplace(text);
      return PasswordConfirmation::Stored;
    }
    return same_bytes(pending->expose().view(), text) ? PasswordConfirmation::Accepted
                                                      : PasswordConfirmation::Mismatch;
  });
}

std::expected<void, SessionRegistryError> SessionRegistry::apply_transfer_event(const SessionHandle& handle,
                                                                                const TransferEvent& event) {
  auto applied = with_state_mut([&](RegistryState& state) -> std::expected<void, SessionRegistryError> {
    auto* entry = live_session(state, handle);
    if (!entry) return std::unexpected(SessionRegistryError::ReservationNotFound);
    auto& identity = entry->committed->identity;
    if (identity.level == kLevelLeech && event.kind != TransferEvent::Kind::CounterReport) return {};
    apply_to_identity(identity, event);
    state.revision += 1;
    return {};
  });
  if (!applied) return std::unexpected(applied.error());
  return *applied;
}

std::expected<LoginPasswordChange, SessionRegistryError> SessionRegistry::change_login_password(
    const SessionHandle& handle, protocol::SecretBytes password) {
  std::optional<protocol::SecretBytes> released;  // the old password, wiped after the lock
  auto changed = with_state_mut([&](RegistryState& state) -> std::expected<LoginPasswordChange, SessionRegistryError> {
    auto* entry = state.find_entry_by_handle(handle);
    // An entry in cleanup is still changed: its write-back is not affected.
    if (!entry || !entry->committed) return std::unexpected(SessionRegistryError::ReservationNotFound);
    if (entry->committed->identity.user_id) return LoginPasswordChange::RegisteredAccount;
    if (!entry->login_password) return std::unexpected(SessionRegistryError::ReservationNotFound);
    if (same_bytes(entry->login_password->expose().view(), password.expose().view())) {
      return LoginPasswordChange::Unchanged;
    }
    released = std::exchange(entry->login_password, std::move(password));
    return LoginPasswordChange::Replaced;
  });
  if (!changed) return std::unexpected(changed.error());
  return *changed;
}

std::expected<void, SessionRegistryError> SessionRegistry::set_account_password_on_sessions(
    const SessionHandle& handle, const AccountId& account, protocol::SecretBytes password) {
  std::vector<protocol::SecretBytes> released;
  auto set = with_state_mut([&](RegistryState& state) -> std::expected<void, SessionRegistryError> {
    const auto holds_account_password = [&](const SessionEntry& entry) {
      return entry.is_live() && entry.committed->identity.user_id == account && entry.login_password;
    };
    const auto* entry = state.find_entry_by_handle(handle);
    if (!entry || !holds_account_password(*entry)) return std::unexpected(SessionRegistryError::ReservationNotFound);
    for (auto& terminal : *state.entries_of_id(handle.id)) {
      if (!holds_account_password(terminal)) continue;
      released.push_back(std::exchange(*terminal.login_password, password));
    }
    return {};
  });
  if (!set) return std::unexpected(set.error());
  return *set;
}

}  // namespace korvane::session_registry
