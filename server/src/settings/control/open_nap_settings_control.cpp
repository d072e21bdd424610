#include "settings/control/open_nap_settings_control.hpp"

#include "settings/record/settings_text_rules.hpp"

namespace korvane::open_nap_settings {

std::expected<bool, OpenNapSettingsError> publish_runtime_configuration(
    RuntimeConfigurationSender& sender, ClientProtocolSettings settings, std::string server_name) {
  if (has_control_character(server_name)) return std::unexpected(invalid_settings());
  return sender.offer(RuntimeConfiguration{std::move(settings), std::move(server_name)});
}

OpenNapSettingsControl::OpenNapSettingsControl(db::MainDatabase database,
                                               std::shared_ptr<RuntimeConfigurationSender> sender,
                                               LiveSettingsCells cells)
    : shared_(std::make_shared<Shared>(std::move(database), std::move(sender), std::move(cells))) {}

void OpenNapSettingsControl::raise_applied_revision(std::uint64_t revision) const {
  std::uint64_t held = shared_->applied_revision.load(std::memory_order_acquire);
  while (held < revision && !shared_->applied_revision.compare_exchange_weak(
                                held, revision, std::memory_order_acq_rel, std::memory_order_acquire)) {
  }
}

}  // namespace korvane::open_nap_settings
