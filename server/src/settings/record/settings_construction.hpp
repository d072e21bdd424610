#pragma once
// How a settings record comes into being: new_open_nap_settings checks the values that have no
// built-in default and fills every other field with its default; default_open_nap_settings is
// the record a fresh data root starts with. The settings decoder, the bootstrap of the settings
// store and the FaceNap import call them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/record/open_nap_settings.hpp"

namespace korvane::open_nap_settings {

// Checks, in order: max sessions and max payload in 1..65535 and a login timeout that is not
// zero; the login header frames can be built with the FQDN as both names within max payload
// bytes (raw UTF-8); an unregistered level of 0 or 1. The common password (a PHC hash, never a
// plain password) is stored in force and retained. Every refusal is InvalidSettings.
[[nodiscard]] std::expected<OpenNapSettings, OpenNapSettingsError> new_open_nap_settings(
    std::vector<ListenerEndpoint> endpoints, std::vector<ListenerEndpoint> secondary_endpoints,
    std::uint64_t max_sessions, std::uint64_t max_payload, LoginTimeout login_timeout,
    std::string server_fqdn, ProtocolLocale protocol_locale, bool allow_unregistered,
    std::optional<std::string> common_password, std::uint64_t unregistered_level);

// 0.0.0.0:8888, 1000 sessions, 65535-byte payloads, a 60-second login timeout, ja-JP, members
// only at level User, no common password, and the console user "Console-" with the first 8
// hex digits of a fresh random UUID. A failing random source is Persistence.
[[nodiscard]] std::expected<OpenNapSettings, OpenNapSettingsError> default_open_nap_settings(
    std::string server_fqdn);

}  // namespace korvane::open_nap_settings
