#pragma once
// The user lifecycle sink: how the session registry hands logins, logouts and the changes that
// must stay in order with them to the lifecycle pusher. A bounded queue of two places per
// session the server admits; the registry reserves a place without waiting and decides itself
// what a full or closed queue means. With a recorder, a login or logout is recorded where the
// registry emits it (under its lifecycle locks, so in the registry's order) and its place is
// given back unused: the pusher's thread is not woken for each login and logout, unless the
// pusher publishes them to linked servers.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include "rt/sync/mpsc.hpp"
#include "state/session_registry/session_entry.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::runtime_bootstrap::startup_steps {

using UserLifecycleMessage = std::variant<session_registry::LifecycleEvent, session_registry::SpeedChangeRequest,
                                          session_registry::DataPortChangeRequest>;
using UserLifecycleSender = rt::mpsc::Sender<UserLifecycleMessage>;
using UserLifecycleReceiver = rt::mpsc::Receiver<UserLifecycleMessage>;

// Records one login or logout; called on the emitting thread, so it must not wait.
using LifecycleEventRecorder = std::function<void(const session_registry::LifecycleEvent&)>;
// Told of each login or logout just before it goes on the queue, in queue order, on the emitting
// thread (so before the login is answered); it must not wait.
using QueuedEventObserver = std::function<void(const session_registry::LifecycleEvent&)>;

class UserLifecycleSink final : public session_registry::LifecycleHook {
 public:
  explicit UserLifecycleSink(UserLifecycleSender sender, LifecycleEventRecorder record = {},
                             bool queue_recorded = false, QueuedEventObserver queued = {})
      : sender_(std::move(sender)),
        record_(record ? std::make_shared<const LifecycleEventRecorder>(std::move(record)) : nullptr),
        queued_(queued ? std::make_shared<const QueuedEventObserver>(std::move(queued)) : nullptr),
        queue_recorded_(queue_recorded) {}
  // A place on the queue, none when it is full or closed.
  std::unique_ptr<session_registry::LifecycleSlot> acquire() override;

 private:
  UserLifecycleSender sender_;
  std::shared_ptr<const LifecycleEventRecorder> record_;  // none: events go on the queue
  std::shared_ptr<const QueuedEventObserver> queued_;     // none: nobody is told
  bool queue_recorded_ = false;  // a recorded event still goes on the queue
};

// Makes the lifecycle queue (user_lifecycle_channel_capacity places) and installs its sending
// side into the registry as the registry's sink, replacing an earlier one; answers the receiving
// side for the pusher. With `record`, logins and logouts go to it instead of the queue, or
// before it with `queue_recorded` (the pusher publishes them); `queued` is told of each one that
// goes on the queue.
UserLifecycleReceiver install_user_lifecycle_sink(session_registry::SessionRegistry& registry,
                                                  std::uint64_t max_sessions, LifecycleEventRecorder record = {},
                                                  bool queue_recorded = false, QueuedEventObserver queued = {});

}  // namespace korvane::runtime_bootstrap::startup_steps
