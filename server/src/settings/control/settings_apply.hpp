#pragma once
// The apply step of a settings save: after the commit, the saved record's values are pushed into
// the running service through the settings control, one cell or slot at a time in a fixed
// order. Readers may see some cells new and others still old while it runs; the
// runtime-configuration channel and the applied-revision counter keep the highest revision.
// Called by the settings saves that apply.

#include <cstdint>
#include <expected>

#include "settings/control/client_protocol_settings.hpp"
#include "settings/control/open_nap_settings_control.hpp"
#include "settings/record/open_nap_settings.hpp"

namespace korvane::open_nap_settings {

// The local-to-global slot's value: the flag in bit 32, the address in the low 32 bits with its
// first octet most significant (0 when absent).
std::uint64_t pack_local2global(bool moderator_only,
                                const std::optional<json::Ipv4Address>& external_address);

// The login timeout in milliseconds, the largest 64-bit value when that does not fit.
std::uint64_t saturating_login_timeout_millis(const LoginTimeout& timeout);

// InvalidSettings, before anything is written, for an empty server name or one with a control
// character. Otherwise publishes the runtime configuration (its revision is the saved revision)
// with the server name, then writes every live cell and the installed slots (an empty slot is
// skipped; a poisoned cell keeps its value, except the invite alias, the transfer request limit
// and the share limits), and last raises the applied revision.
[[nodiscard]] std::expected<void, OpenNapSettingsError> apply_open_nap_settings(
    const OpenNapSettingsControl& control, const OpenNapSettings& settings,
    ClientProtocolSettings runtime_configuration);

}  // namespace korvane::open_nap_settings
