#pragma once
// Forced-entry confinement: while forced entry and its confinement are on, every second (a late
// pass moves the schedule) each user whose level a rule names and who is not in that rule's
// channel is put back in, rules in their order. A session whose forced join did not make it a
// member is left alone for 30 s. The back-off entries go when they expire or their session ends.
// The runtime starts it once the channels offer the forced join (ForcedEntryChannels).

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "settings/control/live_cells.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/sync.hpp"
#include "app/runtime/periodic_tasks/task_clock.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {

inline constexpr std::chrono::seconds kForcedEntryPeriod{1};
inline constexpr std::chrono::seconds kForcedEntryBackoff{30};

// What confinement asks of the channels and of the login-time forced entry.
class ForcedEntryChannels {
 public:
  virtual ~ForcedEntryChannels() = default;
  // The channel's members now; none when no channel has that name.
  virtual std::optional<std::set<session_registry::SessionHandle>> find_channel_members(const std::string& channel) = 0;
  // Whether the session's login-time forced entry still waits.
  virtual bool force_enter_pending(const session_registry::SessionHandle& session) = 0;
  // Joins the session as the login-time forced entry does, and waits for the join to end.
  virtual rt::Awaitable<void> force_join_channel(const session_registry::SessionSnapshot& session,
                                                 const std::string& channel) = 0;
  // Whether the session is a member now; none when that cannot be told.
  virtual std::optional<bool> channel_has_session(const std::string& channel,
                                                  const session_registry::SessionHandle& session) = 0;
};

// The sessions that failed to be forced in, with the instant they may be tried again.
using ForcedEntryBackoff = rt::Mutex<std::map<session_registry::SessionHandle, rt::Clock::time_point>>;

struct ForcedEntryConfinement {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  std::shared_ptr<rt::Mutex<open_nap_settings::ForceEnterSettings>> settings;
  std::shared_ptr<ForcedEntryChannels> channels;
  std::shared_ptr<ForcedEntryBackoff> backoff = std::make_shared<ForcedEntryBackoff>();
};

// One pass at `now` on the monotonic clock.
rt::Awaitable<void> confine_forced_entry_once(const ForcedEntryConfinement& confinement, rt::Clock::time_point now);
rt::Awaitable<void> run_forced_entry_confinement_on(ForcedEntryConfinement confinement,
                                                    std::shared_ptr<TaskClock> clock);

}  // namespace korvane::runtime_bootstrap::periodic_tasks
