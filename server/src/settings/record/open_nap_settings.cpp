#include "settings/record/open_nap_settings.hpp"

#include <algorithm>

#include "settings/record/settings_text_rules.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::open_nap_settings {

OpenNapSettingsError OpenNapSettingsError::persistence(db::StoreError error) {
  OpenNapSettingsError result(OpenNapSettingsErrorKind::Persistence);
  result.database_ = std::move(error);
  return result;
}

std::string_view OpenNapSettingsError::message() const {
  switch (kind_) {
    case OpenNapSettingsErrorKind::Persistence: return "persistent storage failed";
    case OpenNapSettingsErrorKind::InvalidSettings: return "invalid OpenNap settings";
    case OpenNapSettingsErrorKind::InvalidStoredSettings: return "invalid stored OpenNap settings";
    case OpenNapSettingsErrorKind::SettingsNotInitialized:
      return "OpenNap settings are not initialized";
    case OpenNapSettingsErrorKind::RevisionConflict: return "OpenNap settings revision conflict";
    case OpenNapSettingsErrorKind::RevisionOverflow: return "OpenNap settings revision overflow";
    case OpenNapSettingsErrorKind::InvalidUpdater: break;
  }
  return "invalid settings updater";
}

OpenNapSettings clone_open_nap_settings(const OpenNapSettings& settings) { return settings; }

ConsentSettings default_consent_for_locale(ProtocolLocale locale) {
  const auto catalog_locale = to_catalog_locale(locale);
  ConsentSettings consent;
  consent.body = std::string(
      protocol_text::lookup_protocol_text(protocol_text::Key::CONSENT_DEFAULT_BODY, catalog_locale));
  consent.accept_phrase = std::string(trim_white_space(
      protocol_text::lookup_protocol_text(protocol_text::Key::CONSENT_ACCEPT_PHRASE, catalog_locale)));
  return consent;
}

ConsentSettings default_consent_settings() {
  return default_consent_for_locale(ProtocolLocale::ja_jp);
}

bool force_enter_membership_gate_passes(const ForceEnterSettings& force_enter, std::uint8_t level,
                                        std::span<const std::string> channels) {
  if (level >= static_cast<std::uint8_t>(UserLevel::moderator)) return true;
  if (!force_enter.membership_gate_enabled) return true;
  if (!force_enter.exclude_from_membership_gate) return !channels.empty();
  if (channels.empty()) return false;
  if (force_enter.rules.empty()) return true;
  return std::any_of(channels.begin(), channels.end(), [&force_enter](const std::string& channel) {
    return std::none_of(force_enter.rules.begin(), force_enter.rules.end(),
                        [&channel](const ForceEnterRule& rule) { return rule.channel_name == channel; });
  });
}

}  // namespace korvane::open_nap_settings
