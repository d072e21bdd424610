#pragma once
// The switch that makes the client listener also listen on IPv6, kept in its own app_settings
// section "network_ipv6" ({"listenIpv6": bool}, other keys kept). The settings loads and saves
// call these on their connection, inside their transaction.

#include <array>
#include <cstdint>
#include <expected>
#include <iostream>
#include <ostream>
#include <string_view>

#include "settings/sections/flag_sections.hpp"

namespace korvane::network_ipv6 {

// The stored document: {"listenIpv6": bool}, true when the key is missing, other keys skipped.
struct StoredNetworkIpv6 {
  bool listen_ipv6 = true;
};
inline const json::RecordSpec& record_spec(const StoredNetworkIpv6*) {
  static constexpr std::array kFields = {
      json::field<&StoredNetworkIpv6::listen_ipv6>("listenIpv6", json::Presence::defaulted)};
  static constexpr json::RecordSpec kSpec{"StoredNetworkIpv6", json::UnknownKeys::skip, kFields};
  return kSpec;
}

inline constexpr app_settings_sections::FlagSection kListenIpv6Section{
    "network_ipv6", "listenIpv6", true, "KORVANE_NETWORK_IPV6_SETTINGS_DEGRADED error_id=invalid-document",
    app_settings_sections::read_declared_flag<StoredNetworkIpv6, &StoredNetworkIpv6::listen_ipv6>};

// True without a row or a key, and after the degraded line for a text that does not read.
[[nodiscard]] inline std::expected<bool, db::StoreError> load_listen_ipv6(
    db::Connection& connection, std::ostream& diagnostics = std::cerr) {
  return app_settings_sections::read_flag_section(connection, kListenIpv6Section, diagnostics);
}

[[nodiscard]] inline std::expected<std::int64_t, db::StoreError> store_listen_ipv6(
    db::Connection& connection, bool listen_ipv6, std::string_view updater) {
  return app_settings_sections::store_flag_section(connection, kListenIpv6Section, listen_ipv6,
                                                   updater);
}

}  // namespace korvane::network_ipv6
