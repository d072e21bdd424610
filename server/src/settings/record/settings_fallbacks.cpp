#include "settings/record/settings_fallbacks.hpp"

#include <string>

#include "settings/record/settings_text_rules.hpp"
#include "settings/record/validated_setters.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::open_nap_settings {
namespace {

constexpr std::uint64_t kMinStatsPushSecs = 15;
constexpr std::uint64_t kMaxStatsPushSecs = 300;
constexpr std::uint64_t kMaxKeepaliveSecs = 32767;
constexpr std::uint64_t kMaxProbeReplyMillis = 10000;
constexpr std::uint64_t kMinBanTimeoutSecs = 60;
constexpr std::uint64_t kMaxBanTimeoutSecs = 2147483647;

constexpr std::string_view kStatsPushLine =
    "KORVANE_SETTINGS_DEGRADED error_id=stats-push-out-of-range";
constexpr std::string_view kKeepaliveLine =
    "KORVANE_SETTINGS_DEGRADED error_id=tcp-keepalive-out-of-range";
constexpr std::string_view kPayloadLimitsLine =
    "KORVANE_SETTINGS_DEGRADED error_id=client-payload-limits-invalid";
constexpr std::string_view kProbeLine =
    "KORVANE_SETTINGS_DEGRADED error_id=server-liveness-probe-invalid field=replyTimeoutMs";
constexpr std::string_view kHashProofIntervalLine =
    "KORVANE_SETTINGS_DEGRADED error_id=ncp-hash-proof-invalid field=intervalSecs";
constexpr std::string_view kHashProofReplyLine =
    "KORVANE_SETTINGS_DEGRADED error_id=ncp-hash-proof-invalid field=replyTimeoutSecs";
constexpr std::string_view kCompressionLine =
    "KORVANE_SETTINGS_DEGRADED error_id=ncp-compression-invalid field=minBytes";
constexpr std::string_view kBanTimeoutLine =
    "KORVANE_SETTINGS_DEGRADED error_id=default-ban-timeout-out-of-range";

bool in_range(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
  return value >= low && value <= high;
}

// The stored value when `accepted`, else the line and the replacement.
template <class T>
T checked(T stored, bool accepted, T replacement, std::string_view line, std::ostream& diagnostics) {
  if (accepted) return stored;
  write_diagnostic_line(diagnostics, line);
  return replacement;
}

}  // namespace

void write_diagnostic_line(std::ostream& diagnostics, std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  diagnostics.write(text.data(), static_cast<std::streamsize>(text.size()));
  diagnostics.flush();
}

bool is_refused_external_address(const json::Ipv4Address& address) {
  const auto [a, b, c, d] = address.octets;
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || a == 127 ||
         (a == 169 && b == 254) || (a == 0 && b == 0 && c == 0 && d == 0);
}

OpenNapSettings decode_local2global(OpenNapSettings settings, bool moderator_only,
                                    const std::optional<json::Ipv4Address>& external_address,
                                    std::ostream& diagnostics) {
  settings.local2global_moderator_only = moderator_only;
  settings.local2global_external_address = external_address;
  if (external_address && is_refused_external_address(*external_address)) {
    write_diagnostic_line(diagnostics, kLocal2GlobalDegradedLine);
    settings.local2global_external_address.reset();
  }
  return settings;
}

OpenNapSettings decode_consent(OpenNapSettings settings, const ConsentDocument& stored,
                               std::ostream& diagnostics) {
  const auto locale = to_catalog_locale(settings.protocol_locale);
  ConsentSettings consent;
  consent.enabled = stored.enabled;
  consent.body = stored.body ? *stored.body
                             : std::string(protocol_text::lookup_protocol_text(
                                   protocol_text::Key::CONSENT_DEFAULT_BODY, locale));
  if (stored.accept_phrase) {
    consent.accept_phrase = *stored.accept_phrase;
  } else if (stored.accept_phrases && !stored.accept_phrases->empty()) {
    consent.accept_phrase = stored.accept_phrases->front();
  } else {
    consent.accept_phrase = std::string(trim_white_space(
        protocol_text::lookup_protocol_text(protocol_text::Key::CONSENT_ACCEPT_PHRASE, locale)));
  }
  consent.chat_block = stored.chat_block;
  consent.transfer_block = stored.transfer_block;
  consent.mistype_ban_enabled = stored.mistype_ban_enabled;
  consent.mistype_ban_attempts = stored.mistype_ban_attempts;
  consent.mistype_ban_hours = stored.mistype_ban_hours;
  consent.retention_days = stored.retention_days;
  if (auto applied = with_consent_settings(settings, std::move(consent))) return std::move(*applied);
  write_diagnostic_line(diagnostics, kConsentDegradedLine);
  settings.consent = default_consent_for_locale(settings.protocol_locale);
  return settings;
}

OpenNapSettings decode_announcement(OpenNapSettings settings, const RuntimeDocument& stored,
                                    std::ostream& diagnostics) {
  if (auto applied = with_announcement_settings(
          settings, stored.announcement_enabled, stored.announcement_interval_days,
          stored.announcement_max_deliveries, stored.announcement_sender,
          stored.announcement_body)) {
    return std::move(*applied);
  }
  write_diagnostic_line(diagnostics, kAnnouncementDegradedLine);
  const OpenNapSettings defaults;
  settings.announcement_enabled = false;
  settings.announcement_interval_days = defaults.announcement_interval_days;
  settings.announcement_max_deliveries = defaults.announcement_max_deliveries;
  settings.announcement_sender = defaults.announcement_sender;
  settings.announcement_body = stored.announcement_body;
  return settings;
}

OpenNapSettings decode_role_labels(OpenNapSettings settings, const RoleDisplayNames& stored,
                                   std::ostream& diagnostics) {
  if (auto applied = with_level_names(settings, stored)) return std::move(*applied);
  write_diagnostic_line(diagnostics, kRoleLabelsDegradedLine);
  settings.role_display_names = kBuiltInLevelNames;
  return settings;
}

OpenNapSettings decode_wire_timing(OpenNapSettings settings, const RuntimeDocument& stored,
                                   std::ostream& diagnostics) {
  const RuntimeDocument defaults;
  settings.stats_push_secs =
      checked(stored.stats_push_secs,
              in_range(stored.stats_push_secs, kMinStatsPushSecs, kMaxStatsPushSecs),
              defaults.stats_push_secs, kStatsPushLine, diagnostics);
  const TcpKeepaliveSettings& keepalive = stored.tcp_keepalive;
  settings.tcp_keepalive =
      checked(keepalive,
              in_range(keepalive.time_secs, 1, kMaxKeepaliveSecs) &&
                  in_range(keepalive.interval_secs, 1, kMaxKeepaliveSecs),
              defaults.tcp_keepalive, kKeepaliveLine, diagnostics);
  const ClientPayloadLimitSettings& payload = stored.client_payload_limits;
  settings.client_payload_limits =
      checked(payload, payload.default_max_payload != 0 && payload.korvane_client_max_payload != 0,
              defaults.client_payload_limits, kPayloadLimitsLine, diagnostics);
  const std::uint64_t reply_ms = stored.server_liveness_probe.reply_timeout_ms;
  settings.server_liveness_probe_reply_timeout_ms =
      checked(reply_ms, in_range(reply_ms, 1, kMaxProbeReplyMillis),
              defaults.server_liveness_probe.reply_timeout_ms, kProbeLine, diagnostics);
  const NcpHashProofSettings& proof = stored.ncp_hash_proof;
  settings.ncp_hash_proof.interval_secs =
      checked(proof.interval_secs, proof.interval_secs != 0, defaults.ncp_hash_proof.interval_secs,
              kHashProofIntervalLine, diagnostics);
  settings.ncp_hash_proof.reply_timeout_secs =
      checked(proof.reply_timeout_secs, proof.reply_timeout_secs != 0,
              defaults.ncp_hash_proof.reply_timeout_secs, kHashProofReplyLine, diagnostics);
  const std::uint32_t min_bytes = stored.ncp_compression.min_bytes;
  settings.ncp_compression_min_bytes = checked(min_bytes, min_bytes != 0,
                                               defaults.ncp_compression.min_bytes,
                                               kCompressionLine, diagnostics);
  settings.default_ban_timeout_secs =
      checked(stored.default_ban_timeout_secs,
              in_range(stored.default_ban_timeout_secs, kMinBanTimeoutSecs, kMaxBanTimeoutSecs),
              defaults.default_ban_timeout_secs, kBanTimeoutLine, diagnostics);
  return settings;
}

}  // namespace korvane::open_nap_settings
