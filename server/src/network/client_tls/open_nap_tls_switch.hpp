#pragma once
// The switch that offers TLS on the client port, kept in the app_settings section
// "open_nap_tls" beside the section's other TLS keys, which a rewrite keeps. The settings loads
// and saves call these on their connection, inside their transaction.

#include <cstdint>
#include <expected>
#include <iostream>
#include <ostream>
#include <string_view>

#include "settings/sections/flag_sections.hpp"

namespace korvane::open_nap_tls {

inline constexpr app_settings_sections::FlagSection kOpenNapTlsSection{
    "open_nap_tls", "enabled", true,
    "KORVANE_OPEN_NAP_TLS_SETTINGS_DEGRADED error_id=invalid-document"};

// On without a row or a key, and after the degraded line for a text that does not read.
[[nodiscard]] inline std::expected<bool, db::StoreError> read_open_nap_tls_enabled(
    db::Connection& connection, std::ostream& diagnostics = std::cerr) {
  return app_settings_sections::read_flag_section(connection, kOpenNapTlsSection, diagnostics);
}

[[nodiscard]] inline std::expected<std::int64_t, db::StoreError>
write_open_nap_tls_enabled(db::Connection& connection, bool enabled,
                           std::string_view updater) {
  return app_settings_sections::store_flag_section(connection, kOpenNapTlsSection, enabled, updater);
}

}  // namespace korvane::open_nap_tls
