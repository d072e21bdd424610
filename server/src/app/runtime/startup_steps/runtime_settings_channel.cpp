#include "app/runtime/startup_steps/runtime_settings_channel.hpp"

#include <utility>

#include "app/runtime/startup_steps/host_name_source.hpp"

namespace korvane::runtime_bootstrap::startup_steps {
namespace {

std::pair<rt::watch::Sender<open_nap_settings::RuntimeConfiguration>,
          rt::watch::Receiver<open_nap_settings::RuntimeConfiguration>>
make_watch(open_nap_settings::RuntimeConfiguration initial) {
  return rt::watch::channel<open_nap_settings::RuntimeConfiguration>(std::move(initial));
}

}  // namespace

RuntimeSettingsChannel::RuntimeSettingsChannel(open_nap_settings::RuntimeConfiguration initial)
    : sender_(make_watch(std::move(initial)).first), keeper_(sender_.subscribe()) {}

bool RuntimeSettingsChannel::offer(open_nap_settings::RuntimeConfiguration configuration) {
  if (configuration.settings.revision <= sender_.borrow().settings.revision) return false;
  return sender_.send(std::move(configuration));
}

std::expected<std::shared_ptr<RuntimeSettingsChannel>, RuntimeSettingsRefused> open_runtime_settings_channel(
    open_nap_settings::ClientProtocolSettings settings, std::string server_name) {
  if (!is_printable_name(server_name)) return std::unexpected(RuntimeSettingsRefused{});
  return std::make_shared<RuntimeSettingsChannel>(
      open_nap_settings::RuntimeConfiguration{std::move(settings), std::move(server_name)});
}

}  // namespace korvane::runtime_bootstrap::startup_steps
