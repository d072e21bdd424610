#include "state/session_registry/registry_error.hpp"

#include <array>
#include <utility>

namespace korvane::session_registry {
namespace {

struct ErrorRow {
  std::string_view name;
  std::string_view text;
};

// In code order.
constexpr std::array<ErrorRow, 16> kErrors{{
    {"UsernameUnavailable", "username is already reserved or online"},
    {"SessionIdInUse", "session id is already registered"},
    {"ReservationNotFound", "session reservation was not found"},
    {"AlreadyCommitted", "session reservation was already committed"},
    {"IdentityUsernameMismatch", "committed identity does not match the reserved username key"},
    {"GenerationExhausted", "session generation space is exhausted"},
    {"LockPoisoned", "session registry lock is poisoned"},
    {"MembershipCleanupFailed", "channel membership cleanup failed"},
    {"SnapshotLimitExceeded", "session snapshot exceeds the configured limit"},
    {"TransferCountersUnavailable", "session transfer counters have not been observed"},
    {"CleanupInProgress", "session cleanup is already in progress"},
    {"TransferPersistenceFailed", "session transfer counters could not be persisted"},
    {"CleanupWorkerUnavailable", "session cleanup retry worker is unavailable"},
    {"LifecycleBackpressure", "session lifecycle event capacity is unavailable"},
    {"ConnectionLimitReached", "source IP connection limit reached"},
    {"NewLoginRateLimitReached", "new login rate limit reached"},
}};

}  // namespace

std::string_view to_string(SessionRegistryError error) { return kErrors.at(std::to_underlying(error)).text; }

std::string_view debug_name(SessionRegistryError error) { return kErrors.at(std::to_underlying(error)).name; }

}  // namespace korvane::session_registry
