// Small per-session changes that touch no presence row: muzzle state, close request, the
// cleanup flag, the ping answer and the password kept for unregistered sessions.
#include <openssl/crypto.h>

#include <utility>

#include "base/security/credential_form.hpp"
#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {
std::expected<bool, SessionRegistryError> SessionRegistry::is_user_muzzled(
    const SessionHandle& handle, std::chrono::steady_clock::time_point now) const {
  return with_state([&](const RegistryState& state) {
    if (!live_session(state, handle)) return false;
    for (const auto& entry : *state.entries_of_id(handle.id)) {
      if (entry.is_live() && entry.committed->muzzled_until && now < *entry.committed->muzzled_until) return true;
    }
    return false;
  });
}

std::expected<bool, SessionRegistryError> SessionRegistry::clear_user_muzzle(const SessionHandle& handle,
                                                                             std::chrono::steady_clock::time_point now) {
  return with_state_mut([&](RegistryState& state) {
    if (!live_session(state, handle)) return false;
    bool running = false;
    for (auto& entry : *state.entries_of_id(handle.id)) {
      if (!entry.is_live()) continue;
      auto& session = *entry.committed;
      running = running || (session.muzzled_until && *session.muzzled_until > now);
      session.flood_history = FloodHistory();
      session.muzzled_until.reset();
    }
    return running;
  });
}

std::expected<std::uint8_t, SessionRegistryError> SessionRegistry::set_session_muzzled(const SessionHandle& handle,
                                                                                       bool expected, bool wanted) {
  return with_state_mut([&](RegistryState& state) -> std::uint8_t {
    auto* session = live_session(state, handle);
    if (!session || session->committed->identity.muzzled != expected) return 2;
    if (wanted == expected) return 1;
    for (auto& entry : *state.entries_of_id(handle.id)) {
      if (entry.is_live()) entry.committed->identity.muzzled = wanted;
    }
    state.revision += 1;
    return 0;
  });
}

void SessionRegistry::record_session_close_request(const SessionHandle& handle, CloseRequest request) {
  [[maybe_unused]] auto recorded = with_state_mut([&](RegistryState& state) {
    if (auto* entry = state.find_entry_by_handle(handle)) entry->close_request = request;
  });
}

std::optional<CloseRequest> SessionRegistry::read_close_request(const SessionHandle& handle) const {
  auto read = with_state([&](const RegistryState& state) -> std::optional<CloseRequest> {
    const auto* entry = state.find_entry_by_handle(handle);
    if (!entry) return std::nullopt;
    return entry->close_request;
  });
  return read.value_or(std::nullopt);
}

void SessionRegistry::clear_close_request(const SessionHandle& handle) {
  [[maybe_unused]] auto cleared = with_state_mut([&](RegistryState& state) {
    if (auto* entry = state.find_entry_by_handle(handle)) entry->close_request.reset();
  });
}

void SessionRegistry::mark_server_ping_answered(const SessionHandle& handle) {
  [[maybe_unused]] auto marked = with_state_mut([&](RegistryState& state) {
    if (auto* entry = state.find_entry_by_handle(handle)) entry->answered_server_ping = true;
  });
}

std::expected<void, SessionRegistryError> SessionRegistry::clear_session_cleanup_flag(const SessionHandle& handle) {
  return with_state_mut([&](RegistryState& state) {
    if (auto* entry = state.find_entry_by_handle(handle)) entry->cleanup_in_progress = false;
  });
}

std::expected<void, SessionRegistryError> SessionRegistry::replace_session_channels(const SessionHandle& handle,
                                                                                   std::vector<std::string> channels) {
  // The replaced list is released after the lock.
  std::vector<std::string> replaced;
  auto stored = with_state_mut([&](RegistryState& state) {
    if (auto* entry = state.find_entry_by_handle(handle)) replaced = std::exchange(entry->channels, std::move(channels));
  });
  return stored;
}

std::expected<void, SessionRegistryError> SessionRegistry::replace_session_password(const SessionHandle& handle,
                                                                                   protocol::SecretBytes password) {
  // The old password is released after the lock, with the new one on the failure paths.
  std::optional<protocol::SecretBytes> released;
  auto replaced = with_state_mut([&](RegistryState& state) -> std::expected<void, SessionRegistryError> {
    auto* session = live_session(state, handle);
    if (!session || session->committed->identity.user_id || !session->login_password) {
      return std::unexpected(SessionRegistryError::ReservationNotFound);
    }
    released = std::exchange(session->login_password, std::move(password));
    return {};
  });
  if (!replaced) return std::unexpected(replaced.error());
  return *replaced;
}

std::expected<std::uint8_t, SessionRegistryError> SessionRegistry::check_session_encoded_password(
    const SessionHandle& handle, std::string_view candidate) const {
  auto password = with_state([&](const RegistryState& state) -> std::optional<protocol::SecretBytes> {
    const auto* session = live_session(state, handle);
    if (!session || session->committed->identity.user_id || !session->login_password) return std::nullopt;
    return protocol::SecretBytes(session->login_password->expose().view());
  });
  if (!password) return std::unexpected(password.error());
  if (!*password) return std::uint8_t{2};
  const auto encoded = security::slavanap_encode_password(**password);
  const auto view = encoded.expose().view();
  if (view.size() != candidate.size()) return std::uint8_t{0};
  return static_cast<std::uint8_t>(CRYPTO_memcmp(view.data(), candidate.data(), view.size()) == 0 ? 1 : 0);
}

}  // namespace korvane::session_registry
