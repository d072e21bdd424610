#include "settings/store/feature_toggle_sections.hpp"

#include <array>

#include "network/ipv6/listen_ipv6_section.hpp"
#include "network/client_tls/open_nap_tls_switch.hpp"

namespace korvane::open_nap_settings {
namespace {

struct Toggle {
  const app_settings_sections::FlagSection* section;
  bool OpenNapSettings::*field;
};

// The three switches in the order every reader and writer takes them.
const std::array<Toggle, 3> kToggles = {{
    {&network_ipv6::kListenIpv6Section, &OpenNapSettings::listen_ipv6},
    {&kMultiLoginSection, &OpenNapSettings::multi_login_enabled},
    {&open_nap_tls::kOpenNapTlsSection, &OpenNapSettings::open_nap_tls_enabled},
}};

std::unexpected<OpenNapSettingsError> persistence_error(db::StoreError error) {
  return std::unexpected(OpenNapSettingsError::persistence(std::move(error)));
}

}  // namespace

std::expected<bool, OpenNapSettingsError> read_multi_login_enabled(
    db::Connection& connection, std::ostream& diagnostics) {
  auto enabled = app_settings_sections::read_flag_section(connection, kMultiLoginSection, diagnostics);
  if (!enabled) return persistence_error(std::move(enabled.error()));
  return *enabled;
}

std::expected<void, OpenNapSettingsError> store_multi_login_enabled(
    db::Connection& connection, bool enabled, std::string_view updater) {
  auto stored = app_settings_sections::store_flag_section(connection, kMultiLoginSection, enabled,
                                                          updater);
  if (!stored) return persistence_error(std::move(stored.error()));
  return {};
}

std::expected<FeatureToggles, OpenNapSettingsError> read_feature_toggles(db::Connection& connection) {
  FeatureToggles toggles{};
  for (std::size_t i = 0; i < kToggles.size(); ++i) {
    auto flag = app_settings_sections::read_flag_section(connection, *kToggles[i].section);
    if (!flag) return persistence_error(std::move(flag.error()));
    toggles[i] = *flag;
  }
  return toggles;
}

void apply_feature_toggles(OpenNapSettings& settings, const FeatureToggles& toggles) {
  for (std::size_t i = 0; i < kToggles.size(); ++i) settings.*kToggles[i].field = toggles[i];
}

std::expected<LoadedOpenNapSettings, OpenNapSettingsError> apply_toggle_sections(
    db::Connection& connection, LoadedOpenNapSettings loaded) {
  auto toggles = read_feature_toggles(connection);
  if (!toggles) return std::unexpected(std::move(toggles.error()));
  apply_feature_toggles(loaded.settings, *toggles);
  return loaded;
}

std::expected<void, OpenNapSettingsError> store_changed_feature_toggles(
    db::Connection& connection, const OpenNapSettings& stored,
    const OpenNapSettings& updated, std::string_view updater) {
  for (const Toggle& toggle : kToggles) {
    if (stored.*toggle.field == updated.*toggle.field) continue;
    auto written = app_settings_sections::store_flag_section(connection, *toggle.section,
                                                             updated.*toggle.field, updater);
    if (!written) return persistence_error(std::move(written.error()));
  }
  return {};
}

}  // namespace korvane::open_nap_settings
