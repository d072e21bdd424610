#include "app/runtime/startup_steps/user_lifecycle_sink.hpp"

#include <optional>

#include "app/runtime/startup_steps/link_pusher_channels.hpp"

namespace korvane::runtime_bootstrap::startup_steps {
namespace {

class UserLifecycleSlot final : public session_registry::LifecycleSlot {
 public:
  explicit UserLifecycleSlot(rt::mpsc::SendPermit<UserLifecycleMessage> permit) : permit_(std::move(permit)) {}

  void emit(session_registry::LifecycleEvent event) override { send(std::move(event)); }
  void request_speed_change(session_registry::SpeedChangeRequest request) override { send(std::move(request)); }
  void request_data_port_change(session_registry::DataPortChangeRequest request) override {
    send(std::move(request));
  }

 private:
  void send(UserLifecycleMessage message) {
    if (!permit_) return;  // the place is used up
    std::move(*permit_).send(std::move(message));
    permit_.reset();
  }

  std::optional<rt::mpsc::SendPermit<UserLifecycleMessage>> permit_;
};

}  // namespace

std::unique_ptr<session_registry::LifecycleSlot> UserLifecycleSink::acquire() {
  auto permit = sender_.try_reserve();
  if (!permit) return nullptr;
  return std::make_unique<UserLifecycleSlot>(std::move(*permit));
}

UserLifecycleReceiver install_user_lifecycle_sink(session_registry::SessionRegistry& registry,
                                                  std::uint64_t max_sessions) {
  auto [sender, receiver] = rt::mpsc::bounded<UserLifecycleMessage>(user_lifecycle_channel_capacity(max_sessions));
  registry.install_lifecycle_hook(std::make_shared<UserLifecycleSink>(std::move(sender)));
  return std::move(receiver);
}

}  // namespace korvane::runtime_bootstrap::startup_steps
