#pragma once
// The fallbacks of settings decoding: stored values that have a safe built-in replacement are
// replaced, with one diagnostic line each, instead of failing the load. The stored document
// keeps the bad value until the next save writes the record. Called by the settings decoder
// only, in the order of the functions below; none fails.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include "base/json/ipv4_address.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "settings/documents/runtime_document.hpp"

namespace korvane::open_nap_settings {

inline constexpr std::string_view kLocal2GlobalDegradedLine =
    "OPENNAP_LOCAL2GLOBAL_DEGRADED error_id=invalid-stored-settings";
inline constexpr std::string_view kConsentDegradedLine =
    "OPENNAP_CONSENT_DEGRADED error_id=invalid-stored-settings";
inline constexpr std::string_view kAnnouncementDegradedLine =
    "OPENNAP_ANNOUNCEMENT_DEGRADED error_id=invalid-stored-settings";
inline constexpr std::string_view kRoleLabelsDegradedLine =
    "OPENNAP_ROLE_LABELS_DEGRADED error_id=invalid-stored-settings";

// Writes one diagnostic line (the text and a line feed) in one write.
void write_diagnostic_line(std::ostream& diagnostics, std::string_view line);

// A private, loopback, link-local or unspecified address cannot be the external address.
bool is_refused_external_address(const json::Ipv4Address& address);

// The moderator-only flag as stored; a refused address becomes absent.
OpenNapSettings decode_local2global(OpenNapSettings settings, bool moderator_only,
                                    const std::optional<json::Ipv4Address>& external_address,
                                    std::ostream& diagnostics);

// The stored consent (absent texts from the record's locale, an older phrase list giving its
// first phrase) through with_consent_settings; refused, the locale's default consent.
OpenNapSettings decode_consent(OpenNapSettings settings, const ConsentDocument& stored,
                               std::ostream& diagnostics);

// The five stored values through with_announcement_settings; refused, disabled, every 6 days,
// 1 delivery, the sender "Announcement" and the stored body.
OpenNapSettings decode_announcement(OpenNapSettings settings, const RuntimeDocument& stored,
                                    std::ostream& diagnostics);

// The six stored names through with_level_names; refused, the built-in names.
OpenNapSettings decode_role_labels(OpenNapSettings settings, const RoleDisplayNames& stored,
                                   std::ostream& diagnostics);

// In this order: statistics push 15 to 300 s (else 60); TCP keepalive both 1 to 32767 (else
// 60 and 10); client payload limits both non-zero (else 8192 and 65535); liveness probe reply
// 1 to 10000 ms (else 5000); hash proof interval and reply each non-zero (each zero one
// replaced, one line each); compression minimum non-zero (else 512); default ban timeout 60 to
// 2147483647 s (else 31 days).
OpenNapSettings decode_wire_timing(OpenNapSettings settings, const RuntimeDocument& stored,
                                   std::ostream& diagnostics);

}  // namespace korvane::open_nap_settings
