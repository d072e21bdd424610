#include "admin/access/session_auth/admin_session_store.hpp"

#include <cstring>

namespace korvane::admin_session_auth {

SteadyClock system_steady_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

AdminSessionStore::AdminSessionStore(CredentialGeneration generation, SteadyClock clock, std::chrono::seconds lifetime,
                                     std::size_t max_sessions)
    : generation_(std::move(generation)), clock_(std::move(clock)), lifetime_(lifetime), max_sessions_(max_sessions) {
  sessions_.reserve(max_sessions_);
}

std::size_t AdminSessionStore::DigestHash::operator()(const Digest& digest) const {
  std::size_t value = 0;
  std::memcpy(&value, digest.data(), sizeof(value));
  return value;
}

void AdminSessionStore::sweep_admin_sessions(std::chrono::steady_clock::time_point now) {
  std::erase_if(sessions_, [now](const auto& entry) {
    const AdminSessionState& state = *entry.second.state;
    return !state.active.load() || state.expiry <= now;
  });
}

std::optional<CreatedSession> AdminSessionStore::create_admin_session(std::string user_name,
                                                                      const Digest& fingerprint,
                                                                      CreateSessionError* error) {
  const auto fail = [error](CreateSessionError why) -> std::optional<CreatedSession> {
    if (error) *error = why;
    return std::nullopt;
  };
  const auto token = draw_token();
  if (!token) return fail(CreateSessionError::RandomSource);
  const auto csrf = draw_token();
  if (!csrf) return fail(CreateSessionError::RandomSource);
  const Digest key = sha256(*token);
  const auto now = clock_();
  if (now > std::chrono::steady_clock::time_point::max() - lifetime_) return fail(CreateSessionError::TimeOverflow);

  auto state = std::make_shared<AdminSessionState>();
  state->expiry = now + lifetime_;
  state->generation = generation_;
  AdminSession session{std::move(user_name), key, fingerprint, *csrf, std::move(state)};
  {
    std::lock_guard lock{mutex_};
    sweep_admin_sessions(now);
    if (sessions_.size() >= max_sessions_) return fail(CreateSessionError::Full);
    sessions_.emplace(key, std::move(session));
  }
  return CreatedSession{encode_token_hex(*token), encode_token_hex(*csrf)};
}

std::optional<AdminSession> AdminSessionStore::find_admin_session(std::string_view cookie_value) {
  const auto token = decode_token_hex(cookie_value);
  if (!token) return std::nullopt;
  const Digest key = sha256(*token);
  const auto now = clock_();
  std::lock_guard lock{mutex_};
  sweep_admin_sessions(now);
  const auto found = sessions_.find(key);
  if (found == sessions_.end()) return std::nullopt;
  return found->second;
}

void AdminSessionStore::remove_admin_session(const Digest& key) {
  std::lock_guard lock{mutex_};
  sessions_.erase(key);
}

std::size_t AdminSessionStore::live_count() {
  const auto now = clock_();
  std::lock_guard lock{mutex_};
  sweep_admin_sessions(now);
  return sessions_.size();
}

}  // namespace korvane::admin_session_auth
