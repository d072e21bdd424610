#include "app/runtime/startup_steps/user_lifecycle_sink.hpp"

#include <optional>

#include "app/runtime/startup_steps/link_pusher_channels.hpp"

namespace korvane::runtime_bootstrap::startup_steps {
namespace {

class UserLifecycleSlot final : public session_registry::LifecycleSlot {
 public:
  UserLifecycleSlot(rt::mpsc::SendPermit<UserLifecycleMessage> permit,
                    std::shared_ptr<const LifecycleEventRecorder> record,
                    std::shared_ptr<const QueuedEventObserver> queued, bool queue_recorded)
      : permit_(std::move(permit)),
        record_(std::move(record)),
        queued_(std::move(queued)),
        queue_recorded_(queue_recorded) {}

  void emit(session_registry::LifecycleEvent event) override {
    if (!record_) {
      send_event(std::move(event));
      return;
    }
    if (!permit_) return;  // the place is used up
    (*record_)(event);
    if (queue_recorded_) {
      send_event(std::move(event));
      return;
    }
    permit_.reset();  // given back unused
  }
  void request_speed_change(session_registry::SpeedChangeRequest request) override { send(std::move(request)); }
  void request_data_port_change(session_registry::DataPortChangeRequest request) override {
    send(std::move(request));
  }

 private:
  // Told before it is sent: the pusher may take it at once, and must not find it untold.
  void send_event(session_registry::LifecycleEvent event) {
    if (permit_ && queued_) (*queued_)(event);
    send(std::move(event));
  }
  void send(UserLifecycleMessage message) {
    if (!permit_) return;  // the place is used up
    std::move(*permit_).send(std::move(message));
    permit_.reset();
  }

  std::optional<rt::mpsc::SendPermit<UserLifecycleMessage>> permit_;
  std::shared_ptr<const LifecycleEventRecorder> record_;
  std::shared_ptr<const QueuedEventObserver> queued_;
  bool queue_recorded_ = false;
};

}  // namespace

std::unique_ptr<session_registry::LifecycleSlot> UserLifecycleSink::acquire() {
  auto permit = sender_.try_reserve();
  if (!permit) return nullptr;
  return std::make_unique<UserLifecycleSlot>(std::move(*permit), record_, queued_, queue_recorded_);
}

UserLifecycleReceiver install_user_lifecycle_sink(session_registry::SessionRegistry& registry,
                                                  std::uint64_t max_sessions, LifecycleEventRecorder record,
                                                  bool queue_recorded, QueuedEventObserver queued) {
  auto [sender, receiver] = rt::mpsc::bounded<UserLifecycleMessage>(user_lifecycle_channel_capacity(max_sessions));
  registry.install_lifecycle_hook(std::make_shared<UserLifecycleSink>(std::move(sender), std::move(record),
                                                                      queue_recorded, std::move(queued)));
  return std::move(receiver);
}

}  // namespace korvane::runtime_bootstrap::startup_steps
