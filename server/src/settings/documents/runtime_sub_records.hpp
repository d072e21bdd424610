#pragma once
// The records nested in the stored runtime settings document: client block rules, forced
// channel entry, the stored consent record, the role display names and the five client
// protocol tuning records, each declared for the JSON layer. Member initializers are the
// defaults a missing key takes. Any settings code may use them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"
#include "settings/documents/runtime_enumerations.hpp"

namespace korvane::open_nap_settings {

// One rule of the client block list; every key required.
struct ClientBlockRule {
  bool enabled = false;
  std::string pattern;
  ClientBlockMatchMode match_mode = ClientBlockMatchMode::exact;
  std::string rejection_message;
  std::string comment;
  friend bool operator==(const ClientBlockRule&, const ClientBlockRule&) = default;
};
const json::RecordSpec& record_spec(const ClientBlockRule*);

// One channel of forced entry; both keys required.
struct ForceEnterRule {
  std::string channel_name;
  std::vector<ForceEnterLevel> levels;
  friend bool operator==(const ForceEnterRule&, const ForceEnterRule&) = default;
};
const json::RecordSpec& record_spec(const ForceEnterRule*);

// The same rules in the same order: channel names equal byte for byte (letter case counts), the
// same levels in the same order.
bool force_enter_rules_equal(const std::vector<ForceEnterRule>& a, const std::vector<ForceEnterRule>& b);

// Forced entry after login. Inside an object `enabled`, `confinementEnabled`,
// `excludeFromMembershipGate` and `rules` are required; the initializers are the record a
// document without the key takes. `shareSettleSecs` is written only when it is not 10.
struct ForceEnterSettings {
  bool enabled = false;
  bool confinement_enabled = true;
  bool membership_gate_enabled = false;
  bool exclude_from_membership_gate = false;
  std::vector<ForceEnterRule> rules;
  std::uint64_t share_settle_secs = 10;
  friend bool operator==(const ForceEnterSettings&, const ForceEnterSettings&) = default;
};
const json::RecordSpec& record_spec(const ForceEnterSettings*);

// The consent record as stored: every key has a default, unknown keys are skipped, `body` and
// `acceptPhrase` are written only when present, `acceptPhrases` (older form) is never written.
struct ConsentDocument {
  bool enabled = false;
  std::optional<std::string> body;
  std::optional<std::string> accept_phrase;
  std::optional<std::vector<std::string>> accept_phrases;
  bool chat_block = true;
  bool transfer_block = false;
  bool mistype_ban_enabled = true;
  std::uint16_t mistype_ban_attempts = 9;
  std::uint16_t mistype_ban_hours = 24;
  std::uint16_t retention_days = 7;
  friend bool operator==(const ConsentDocument&, const ConsentDocument&) = default;
};
const json::RecordSpec& record_spec(const ConsentDocument*);

// The display names of user levels 0 to 5, exactly six.
using RoleDisplayNames = std::array<std::string, 6>;
inline const RoleDisplayNames kBuiltInLevelNames = {"Leech", "User",  "Moderator",
                                                    "Admin", "Elite", "Console"};

struct TcpKeepaliveSettings {
  std::uint64_t time_secs = 60;
  std::uint64_t interval_secs = 10;
  friend bool operator==(const TcpKeepaliveSettings&, const TcpKeepaliveSettings&) = default;
};
const json::RecordSpec& record_spec(const TcpKeepaliveSettings*);

// `korvaneClientNamePrefix` is an older key: read and dropped.
struct ClientPayloadLimitSettings {
  std::uint16_t default_max_payload = 8192;
  std::uint16_t korvane_client_max_payload = 65535;
  friend bool operator==(const ClientPayloadLimitSettings&,
                         const ClientPayloadLimitSettings&) = default;
};
const json::RecordSpec& record_spec(const ClientPayloadLimitSettings*);

// `clientNamePrefix` is an older key: read and dropped.
struct ServerLivenessProbeSettings {
  std::uint64_t reply_timeout_ms = 5000;
  friend bool operator==(const ServerLivenessProbeSettings&,
                         const ServerLivenessProbeSettings&) = default;
};
const json::RecordSpec& record_spec(const ServerLivenessProbeSettings*);

struct NcpHashProofSettings {
  std::uint64_t interval_secs = 60;
  std::uint64_t reply_timeout_secs = 10;
  friend bool operator==(const NcpHashProofSettings&, const NcpHashProofSettings&) = default;
};
const json::RecordSpec& record_spec(const NcpHashProofSettings*);

struct NcpCompressionSettings {
  std::uint32_t min_bytes = 512;
  friend bool operator==(const NcpCompressionSettings&, const NcpCompressionSettings&) = default;
};
const json::RecordSpec& record_spec(const NcpCompressionSettings*);

}  // namespace korvane::open_nap_settings
