#include "settings/documents/runtime_sub_records.hpp"

namespace korvane::open_nap_settings {

using json::field;
using json::field_unless_default;
using json::Presence;
using json::RecordSpec;
using json::skipped_field;
using json::UnknownKeys;
using json::WriteRule;

const RecordSpec& record_spec(const ClientBlockRule*) {
  static constexpr std::array kFields = {
      field<&ClientBlockRule::enabled>("enabled"),
      field<&ClientBlockRule::pattern>("pattern"),
      field<&ClientBlockRule::match_mode>("matchMode"),
      field<&ClientBlockRule::rejection_message>("rejectionMessage"),
      field<&ClientBlockRule::comment>("comment"),
  };
  static constexpr RecordSpec kSpec{"ClientBlockRule", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const ForceEnterRule*) {
  static constexpr std::array kFields = {
      field<&ForceEnterRule::channel_name>("channelName"),
      field<&ForceEnterRule::levels>("levels"),
  };
  static constexpr RecordSpec kSpec{"ForceEnterRule", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const ForceEnterSettings*) {
  static constexpr std::array kFields = {
      field<&ForceEnterSettings::enabled>("enabled"),
      field<&ForceEnterSettings::confinement_enabled>("confinementEnabled"),
      field<&ForceEnterSettings::membership_gate_enabled>("membershipGateEnabled",
                                                          Presence::defaulted),
      field<&ForceEnterSettings::exclude_from_membership_gate>("excludeFromMembershipGate"),
      field<&ForceEnterSettings::rules>("rules"),
      field_unless_default<&ForceEnterSettings::share_settle_secs>("shareSettleSecs"),
  };
  static constexpr RecordSpec kSpec{"ForceEnterSettings", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const ConsentDocument*) {
  static constexpr std::array kFields = {
      field<&ConsentDocument::enabled>("enabled", Presence::defaulted),
      field<&ConsentDocument::body>("body", Presence::defaulted, WriteRule::omit_when_absent),
      field<&ConsentDocument::accept_phrase>("acceptPhrase", Presence::defaulted,
                                             WriteRule::omit_when_absent),
      field<&ConsentDocument::accept_phrases>("acceptPhrases", Presence::defaulted,
                                              WriteRule::never),
      field<&ConsentDocument::chat_block>("chatBlock", Presence::defaulted),
      field<&ConsentDocument::transfer_block>("transferBlock", Presence::defaulted),
      field<&ConsentDocument::mistype_ban_enabled>("mistypeBanEnabled", Presence::defaulted),
      field<&ConsentDocument::mistype_ban_attempts>("mistypeBanAttempts", Presence::defaulted),
      field<&ConsentDocument::mistype_ban_hours>("mistypeBanHours", Presence::defaulted),
      field<&ConsentDocument::retention_days>("retentionDays", Presence::defaulted),
  };
  static constexpr RecordSpec kSpec{"ConsentDocument", UnknownKeys::skip, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const TcpKeepaliveSettings*) {
  static constexpr std::array kFields = {
      field<&TcpKeepaliveSettings::time_secs>("timeSecs", Presence::defaulted),
      field<&TcpKeepaliveSettings::interval_secs>("intervalSecs", Presence::defaulted),
  };
  static constexpr RecordSpec kSpec{"TcpKeepaliveSettings", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const ClientPayloadLimitSettings*) {
  static constexpr std::array kFields = {
      field<&ClientPayloadLimitSettings::default_max_payload>("defaultMaxPayload",
                                                              Presence::defaulted),
      field<&ClientPayloadLimitSettings::korvane_client_max_payload>("korvaneClientMaxPayload",
                                                                     Presence::defaulted),
      skipped_field("korvaneClientNamePrefix"),
  };
  static constexpr RecordSpec kSpec{"ClientPayloadLimitSettings", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const ServerLivenessProbeSettings*) {
  static constexpr std::array kFields = {
      field<&ServerLivenessProbeSettings::reply_timeout_ms>("replyTimeoutMs", Presence::defaulted),
      skipped_field("clientNamePrefix"),
  };
  static constexpr RecordSpec kSpec{"ServerLivenessProbeSettings", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const NcpHashProofSettings*) {
  static constexpr std::array kFields = {
      field<&NcpHashProofSettings::interval_secs>("intervalSecs", Presence::defaulted),
      field<&NcpHashProofSettings::reply_timeout_secs>("replyTimeoutSecs", Presence::defaulted),
  };
  static constexpr RecordSpec kSpec{"NcpHashProofSettings", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const NcpCompressionSettings*) {
  static constexpr std::array kFields = {
      field<&NcpCompressionSettings::min_bytes>("minBytes", Presence::defaulted),
  };
  static constexpr RecordSpec kSpec{"NcpCompressionSettings", UnknownKeys::refuse, kFields};
  return kSpec;
}

bool force_enter_rules_equal(const std::vector<ForceEnterRule>& a, const std::vector<ForceEnterRule>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].channel_name != b[i].channel_name || a[i].levels != b[i].levels) return false;
  }
  return true;
}

}  // namespace korvane::open_nap_settings
