#pragma once
// The runtime-settings channel: the watch value through which saved client settings and the
// server name reach the client listeners. Start-up opens it with the settings it read; the
// settings control offers every later save through it.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "settings/control/open_nap_settings_control.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::runtime_bootstrap::startup_steps {

class RuntimeSettingsChannel final : public open_nap_settings::RuntimeConfigurationSender {
 public:
  explicit RuntimeSettingsChannel(open_nap_settings::RuntimeConfiguration initial);

  // Kept only when its revision is higher than the one the channel holds.
  bool offer(open_nap_settings::RuntimeConfiguration configuration) override;
  // A receiver that has seen the current value.
  rt::watch::Receiver<open_nap_settings::RuntimeConfiguration> subscribe() const { return sender_.subscribe(); }
  open_nap_settings::RuntimeConfiguration current() const { return sender_.borrow(); }
  std::optional<open_nap_settings::RuntimeConfiguration> current_configuration() const override { return current(); }

 private:
  rt::watch::Sender<open_nap_settings::RuntimeConfiguration> sender_;
  // Kept so that an offer made before any listener subscribed is not lost.
  rt::watch::Receiver<open_nap_settings::RuntimeConfiguration> keeper_;
};

struct RuntimeSettingsRefused {
  friend bool operator==(RuntimeSettingsRefused, RuntimeSettingsRefused) = default;
};

// Refused when the server name holds a character below 32 or from 127 to 159 (or is not UTF-8).
[[nodiscard]] std::expected<std::shared_ptr<RuntimeSettingsChannel>, RuntimeSettingsRefused>
open_runtime_settings_channel(open_nap_settings::ClientProtocolSettings settings, std::string server_name);

}  // namespace korvane::runtime_bootstrap::startup_steps
