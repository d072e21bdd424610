#pragma once
// The error of every session registry operation, with its display texts.

#include <cstdint>
#include <string_view>

namespace korvane::session_registry {

enum class SessionRegistryError : std::uint8_t {
  UsernameUnavailable = 0,
  SessionIdInUse = 1,
  ReservationNotFound = 2,
  AlreadyCommitted = 3,
  IdentityUsernameMismatch = 4,
  GenerationExhausted = 5,
  LockPoisoned = 6,
  MembershipCleanupFailed = 7,
  SnapshotLimitExceeded = 8,
  TransferCountersUnavailable = 9,
  CleanupInProgress = 10,
  TransferPersistenceFailed = 11,
  CleanupWorkerUnavailable = 12,
  LifecycleBackpressure = 13,
  ConnectionLimitReached = 14,
  NewLoginRateLimitReached = 15,
};

// The display text.
std::string_view to_string(SessionRegistryError error);
// The variant name.
std::string_view debug_name(SessionRegistryError error);

}  // namespace korvane::session_registry
