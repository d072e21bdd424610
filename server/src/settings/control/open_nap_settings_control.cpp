#include "settings/control/open_nap_settings_control.hpp"

#include <algorithm>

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

bool operator==(const DecodedRecordSource& a, const DecodedRecordSource& b) {
  return a.toggles == b.toggles && std::ranges::equal(a.sections, b.sections, [](const auto& x, const auto& y) {
           return x.revision == y.revision && x.json == y.json;
         });
}

std::shared_ptr<const LoadedOpenNapSettings> DecodedRecordCache::find(const DecodedRecordSource& source) const {
  std::shared_ptr<const Entry> held;
  {
    std::lock_guard lock(mutex_);
    held = held_;
  }
  // Compared outside the lock: the entry never changes once held.
  if (held && held->source == source) return held->loaded;
  return nullptr;
}

void DecodedRecordCache::keep(DecodedRecordSource source, std::shared_ptr<const LoadedOpenNapSettings> loaded) {
  auto entry = std::make_shared<const Entry>(Entry{std::move(source), std::move(loaded)});
  std::lock_guard lock(mutex_);
  held_ = std::move(entry);
}

}  // namespace korvane::open_nap_settings
