#pragma once
// The channel step of a session's end: under the session registry's lifecycle lock the session
// leaves every channel it is in (the departure names are stored in its registry entry, so the
// logout event carries them) and its registry entry is removed; the part notices go out after
// the lock is released. A removal that cannot finish for lack of lifecycle capacity is handed
// to the registry's cleanup retry worker. Blocks its thread (the removal writes the account
// back): async callers run it on the blocking pool.
//
// Lock order: the lifecycle lock, then the channel registry, then the session registry state.

#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/session_registry/registry_error.hpp"
#include "state/session_registry/lifecycle/session_registration.hpp"

namespace korvane::channel_membership {

// What the session's task hands to its end.
struct SessionEndContext {
  // The session's hold on its registry entry (handle and registry). The end is finished once the
  // registration is no longer active.
  session_registry::SessionRegistration& registration;
  bool committed = false;  // the session was committed (logged in)
  // The channel registry the session may be in; none records that it has no channel membership.
  std::optional<ChannelRegistry> channels;
  // What the session still meant to do at its end; dropped unrun once the end is finished.
  std::vector<std::function<void()>> pending_cleanup;
};

// Ends the session's channel membership and its registry entry.
// - Not committed, or already finished: success at once.
// - A poisoned lifecycle lock: LockPoisoned, nothing done.
// - Leaving the channels fails: the entry is still removed, and the end answers
//   MembershipCleanupFailed.
// - The removal refused for lack of lifecycle capacity: handed to the retry worker (finished,
//   LifecycleBackpressure); when the worker cannot take it, the entry's cleanup flag is cleared
//   and the hand-over's error (or the clearing's) answered, the context left unfinished.
// - Any other removal error: answered, the context left unfinished.
[[nodiscard]] std::expected<void, session_registry::SessionRegistryError> finish_session_end(
    SessionEndContext& context);

}  // namespace korvane::channel_membership
