#pragma once
// The user lifecycle sink: how the session registry hands logins, logouts and the changes that
// must stay in order with them to the lifecycle pusher. A bounded queue of two places per
// session the server admits; the registry reserves a place without waiting and decides itself
// what a full or closed queue means.

#include <cstdint>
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

class UserLifecycleSink final : public session_registry::LifecycleHook {
 public:
  explicit UserLifecycleSink(UserLifecycleSender sender) : sender_(std::move(sender)) {}
  // A place on the queue, none when it is full or closed.
  std::unique_ptr<session_registry::LifecycleSlot> acquire() override;

 private:
  UserLifecycleSender sender_;
};

// Makes the lifecycle queue (user_lifecycle_channel_capacity places) and installs its sending
// side into the registry as the registry's sink, replacing an earlier one; answers the receiving
// side for the pusher.
UserLifecycleReceiver install_user_lifecycle_sink(session_registry::SessionRegistry& registry,
                                                  std::uint64_t max_sessions);

}  // namespace korvane::runtime_bootstrap::startup_steps
