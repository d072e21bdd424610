#include "settings/control/full_settings_record.hpp"

#include <utility>

namespace korvane::open_nap_settings {

FullSettingsRecord::FullSettingsRecord(std::shared_ptr<const OpenNapSettings> start) : record_(std::move(start)) {}

void FullSettingsRecord::accept(OpenNapSettings settings) {
  auto next = std::make_shared<const OpenNapSettings>(std::move(settings));
  const std::shared_ptr<const OpenNapSettings> saved = next;
  // The replaced record is released after the lock, when this was its last holder.
  const bool taken =
      record_.with([&next](std::shared_ptr<const OpenNapSettings>& held) { std::swap(held, next); }).has_value();
  if (!taken) return;
  const Observer observer = observer_.with([](const Observer& held) { return held; }).value_or(Observer{});
  if (observer) observer(saved);
}

void FullSettingsRecord::observe(Observer observer) {
  (void)observer_.with([&observer](Observer& held) { held = std::move(observer); });
}

std::shared_ptr<const OpenNapSettings> FullSettingsRecord::current() const {
  return record_.with([](const std::shared_ptr<const OpenNapSettings>& held) { return held; }).value_or(nullptr);
}

SavedServerName::SavedServerName(std::string name, std::string shown)
    : name_(std::move(name)), shown_(std::move(shown)) {}

SavedServerName::SavedServerName(std::shared_ptr<const FullSettingsRecord> record, std::string name,
                                 std::string shown)
    : record_(std::move(record)), name_(std::move(name)), shown_(std::move(shown)) {}

std::string SavedServerName::name() const {
  if (const auto saved = record_ ? record_->current() : nullptr; saved && !saved->server_fqdn.empty()) {
    return saved->server_fqdn;
  }
  return name_;
}

std::string SavedServerName::shown() const {
  if (const auto saved = record_ ? record_->current() : nullptr) {
    return saved->display_name.empty() ? name() : saved->display_name;
  }
  return shown_.empty() ? name_ : shown_;
}

}  // namespace korvane::open_nap_settings
