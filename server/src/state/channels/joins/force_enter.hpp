#pragma once
// The forced entry after login: waits until the session's shares have settled, ends its settle
// period, joins it to the registered channels the forced-entry rules name for its level (in
// display order, the settings read at that moment and the level judged afresh at each rule), and
// then makes the keyword autojoins that were deferred while it settled. A session that ends while
// settling is joined nowhere. The console user gets no forced entry. The settling sessions of one
// settle table wait in one task, nearest deadline first; a session gets a task of its own only to
// make its joins once its period ended (or for the whole wait, when it was given its own sleep or
// line writer).
//
// The settle period ends at the deadline the settle table holds (share activity moves it on).
// Nothing signals an earlier end: the task sleeps until the deadline and looks again. When the
// deadline passes while the session's share spool still holds work, "KORVANE_FORCE_ENTER_DEGRADED
// share-settle-timeout" is written and the joins go ahead.

#include <chrono>
#include <functional>
#include <memory>

#include "state/channels/joins/join_on_behalf.hpp"
#include "rt/awaitable.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "state/context/session_runtime_context.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::shares {
class ShareSession;
}

namespace korvane::channel_joins {

// Waits until the instant of the settle table's clock; empty: a timer on the steady clock.
using SettleSleep = std::function<rt::Awaitable<void>(std::chrono::steady_clock::time_point)>;

// The runtime context a forced entry runs with, shared rather than copied: the task outlives the
// login by the settle period, and a copy of its own for each settling session would be the
// largest part of what a freshly logged-in session holds. Made from a context value, it holds a
// copy of that value.
struct ForceEnterContext {
  ForceEnterContext(runtime_bootstrap::SessionRuntimeContext context)  // NOLINT: a value converts
      : shared(std::make_shared<const runtime_bootstrap::SessionRuntimeContext>(std::move(context))) {}
  ForceEnterContext(std::shared_ptr<const runtime_bootstrap::SessionRuntimeContext> context)  // NOLINT
      : shared(std::move(context)) {}
  const runtime_bootstrap::SessionRuntimeContext& operator*() const { return *shared; }
  const runtime_bootstrap::SessionRuntimeContext* operator->() const { return shared.get(); }

  std::shared_ptr<const runtime_bootstrap::SessionRuntimeContext> shared;
};

struct ForceEnterTask {
  ForceEnterContext context;  // with its share_settle tables
  session_registry::SessionHandle session;
  std::shared_ptr<shares::ShareSession> share;  // the session's share session; may be empty
  JoinLineWriter write_line;                    // empty: standard error
  SettleSleep sleep_until;
};

rt::Awaitable<void> force_enter_task(ForceEnterTask task);

// Starts the forced entry detached on `where` (the joins run there); nothing without the
// context's settle tables.
void spawn_force_enter_task(rt::IoContextRef where, ForceEnterTask task);

}  // namespace korvane::channel_joins
