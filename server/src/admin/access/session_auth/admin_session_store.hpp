#pragma once
// The signed-in console sessions: a map from the SHA-256 of a session token to the session,
// behind one mutex held only for the map work. The token itself is never kept; the browser
// holds it. A session's state (active flag, expiry, the credential generation it was last
// checked under) is shared with every request using it, so ending it takes effect everywhere.
// Any thread; sessions live in memory only, so a restart signs everyone out.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "admin/access/session_auth/session_tokens.hpp"

namespace korvane::admin_session_auth {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
SteadyClock system_steady_clock();

inline constexpr std::chrono::seconds kSessionLifetime{1800};
inline constexpr std::size_t kMaxSessions = 256;

// Shared by the session store and every session: a credential read is trusted only while it is
// even and unchanged across the read. Nothing advances it today; a changed password is caught by
// the credential fingerprint.
using CredentialGeneration = std::shared_ptr<std::atomic<std::uint64_t>>;

struct AdminSessionState {
  std::chrono::steady_clock::time_point expiry;  // never moves
  std::atomic<bool> active{true};
  CredentialGeneration generation;
  std::atomic<std::uint64_t> checked_generation{0};
};

struct AdminSession {
  std::string user_name;  // as stored in the credential
  Digest key{};           // SHA-256 of the token
  Digest credential_fingerprint{};
  Token csrf_token{};
  std::shared_ptr<AdminSessionState> state;
};

struct CreatedSession {
  std::string session_token;  // hex
  std::string csrf_token;     // hex
};

enum class CreateSessionError : std::uint8_t { RandomSource, Full, TimeOverflow };

class AdminSessionStore {
 public:
  AdminSessionStore(CredentialGeneration generation, SteadyClock clock = system_steady_clock(),
                    std::chrono::seconds lifetime = kSessionLifetime, std::size_t max_sessions = kMaxSessions);

  // A new session; the store never evicts a live session to make room.
  [[nodiscard]] std::optional<CreatedSession> create_admin_session(std::string user_name, const Digest& fingerprint,
                                                                   CreateSessionError* error = nullptr);
  // The session of a cookie value (64 hex digits, either case); none otherwise.
  std::optional<AdminSession> find_admin_session(std::string_view cookie_value);
  void remove_admin_session(const Digest& key);

  const CredentialGeneration& generation() const { return generation_; }
  std::chrono::steady_clock::time_point now() const { return clock_(); }
  std::size_t live_count();

 private:
  struct DigestHash {
    std::size_t operator()(const Digest& digest) const;
  };
  // Under the lock: drops ended and expired sessions.
  void sweep_admin_sessions(std::chrono::steady_clock::time_point now);

  CredentialGeneration generation_;
  SteadyClock clock_;
  std::chrono::seconds lifetime_;
  std::size_t max_sessions_;
  std::mutex mutex_;
  std::unordered_map<Digest, AdminSession, DigestHash> sessions_;
};

}  // namespace korvane::admin_session_auth
