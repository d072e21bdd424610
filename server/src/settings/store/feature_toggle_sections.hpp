#pragma once
// The three switches of the settings record kept in sections of their own: IPv6 listening
// ("network_ipv6"), multi-login ("multi_login", {"enabled": bool}) and the client-port TLS
// ("open_nap_tls"). Every load puts them into the record; a save writes the ones that changed.
// On the caller's connection, inside the caller's transaction.

#include <array>
#include <cstdint>
#include <expected>
#include <iostream>
#include <ostream>
#include <string_view>

#include "settings/sections/flag_sections.hpp"
#include "settings/record/open_nap_settings.hpp"

namespace korvane::open_nap_settings {

// The stored document: {"enabled": bool}, false when the key is missing, other keys skipped.
struct StoredMultiLogin {
  bool enabled = false;
};
inline const json::RecordSpec& record_spec(const StoredMultiLogin*) {
  static constexpr std::array kFields = {
      json::field<&StoredMultiLogin::enabled>("enabled", json::Presence::defaulted)};
  static constexpr json::RecordSpec kSpec{"StoredMultiLogin", json::UnknownKeys::skip, kFields};
  return kSpec;
}

inline constexpr app_settings_sections::FlagSection kMultiLoginSection{
    "multi_login", "enabled", false, "KORVANE_MULTI_LOGIN_SETTINGS_DEGRADED error_id=invalid-document",
    app_settings_sections::read_declared_flag<StoredMultiLogin, &StoredMultiLogin::enabled>};

// False without a row or a key, and after the degraded line for a text that does not read;
// Persistence for a database error.
[[nodiscard]] std::expected<bool, OpenNapSettingsError> read_multi_login_enabled(
    db::Connection& connection, std::ostream& diagnostics = std::cerr);
[[nodiscard]] std::expected<void, OpenNapSettingsError> store_multi_login_enabled(
    db::Connection& connection, bool enabled, std::string_view updater);

// The three switches as stored: listen_ipv6, multi_login_enabled and open_nap_tls_enabled, in
// that order; the first reader's database error otherwise.
using FeatureToggles = std::array<bool, 3>;
[[nodiscard]] std::expected<FeatureToggles, OpenNapSettingsError> read_feature_toggles(
    db::Connection& connection);
// The switches put into the record.
void apply_feature_toggles(OpenNapSettings& settings, const FeatureToggles& toggles);

// The loaded record with the switches read from their sections put into it.
[[nodiscard]] std::expected<LoadedOpenNapSettings, OpenNapSettingsError> apply_toggle_sections(
    db::Connection& connection, LoadedOpenNapSettings loaded);

// Writes, in the same order, each switch of `updated` that differs from `stored`; the first
// failure stops it.
[[nodiscard]] std::expected<void, OpenNapSettingsError> store_changed_feature_toggles(
    db::Connection& connection, const OpenNapSettings& stored,
    const OpenNapSettings& updated, std::string_view updater);

}  // namespace korvane::open_nap_settings
