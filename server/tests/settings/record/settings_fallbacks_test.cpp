// The fallbacks as decoding takes them: the substituted values and the one line per step.

#include "settings/record/settings_fallbacks.hpp"

#include <sstream>

#include <boost/json/array.hpp>
#include <gtest/gtest.h>

#include "protocol/text/catalog.hpp"
#include "settings_sections_fixture.hpp"

namespace korvane::open_nap_settings {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

struct Decoded {
  OpenNapSettings settings;
  std::string lines;
};

Decoded decode_with(std::initializer_list<std::pair<std::string_view, value>> replacements) {
  testing::Sections sections = testing::sections_of(testing::base_record());
  for (const auto& [key, replacement] : replacements) {
    sections.runtime.json = testing::with_runtime_key(sections.runtime.json, key, replacement);
  }
  std::ostringstream diagnostics;
  auto loaded = sections.decode(diagnostics);
  EXPECT_TRUE(loaded.has_value());
  return {loaded ? loaded->settings : OpenNapSettings{}, diagnostics.str()};
}

const std::string kLocal2GlobalLine = std::string(kLocal2GlobalDegradedLine) + "\n";

TEST(SettingsFallbacks, ExternalAddress) {
  const Decoded private_address = decode_with(
      {{"local2globalExternalAddress", "192.168.1.10"}, {"local2globalModeratorOnly", true}});
  EXPECT_EQ(private_address.settings.local2global_external_address, std::nullopt);
  EXPECT_TRUE(private_address.settings.local2global_moderator_only);
  EXPECT_EQ(private_address.lines, kLocal2GlobalLine);

  for (const char* refused : {"10.1.2.3", "172.16.0.1", "172.31.255.255", "127.0.0.1",
                              "169.254.1.1", "0.0.0.0"}) {
    EXPECT_EQ(decode_with({{"local2globalExternalAddress", refused}}).lines, kLocal2GlobalLine)
        << refused;
  }
  for (const char* kept : {"172.32.0.1", "100.64.0.1", "172.15.0.1", "255.255.255.255"}) {
    const Decoded decoded = decode_with({{"local2globalExternalAddress", kept}});
    EXPECT_EQ(decoded.settings.local2global_external_address, json::parse_ipv4_address(kept)) << kept;
    EXPECT_EQ(decoded.lines, "") << kept;
  }
}

TEST(SettingsFallbacks, NumericStepsReplaceAndSayWhich) {
  const struct {
    std::string key;
    value stored;
    std::string line;  // empty: the value is kept
  } cases[] = {
      {"statsPushSecs", 14, "KORVANE_SETTINGS_DEGRADED error_id=stats-push-out-of-range\n"},
      {"statsPushSecs", 301, "KORVANE_SETTINGS_DEGRADED error_id=stats-push-out-of-range\n"},
      {"statsPushSecs", 15, ""},
      {"statsPushSecs", 300, ""},
      {"tcpKeepalive", object{{"timeSecs", 0}, {"intervalSecs", 30}},
       "KORVANE_SETTINGS_DEGRADED error_id=tcp-keepalive-out-of-range\n"},
      {"tcpKeepalive", object{{"timeSecs", 32768}, {"intervalSecs", 30}},
       "KORVANE_SETTINGS_DEGRADED error_id=tcp-keepalive-out-of-range\n"},
      {"clientPayloadLimits", object{{"defaultMaxPayload", 0}},
       "KORVANE_SETTINGS_DEGRADED error_id=client-payload-limits-invalid\n"},
      {"serverLivenessProbe", object{{"replyTimeoutMs", 10000}}, ""},
      {"serverLivenessProbe", object{{"replyTimeoutMs", 10001}},
       "KORVANE_SETTINGS_DEGRADED error_id=server-liveness-probe-invalid field=replyTimeoutMs\n"},
      {"ncpHashProof", object{{"intervalSecs", 0}, {"replyTimeoutSecs", 20}},
       "KORVANE_SETTINGS_DEGRADED error_id=ncp-hash-proof-invalid field=intervalSecs\n"},
      {"ncpHashProof", object{{"intervalSecs", 0}, {"replyTimeoutSecs", 0}},
       "KORVANE_SETTINGS_DEGRADED error_id=ncp-hash-proof-invalid field=intervalSecs\n"
       "KORVANE_SETTINGS_DEGRADED error_id=ncp-hash-proof-invalid field=replyTimeoutSecs\n"},
      {"ncpCompression", object{{"minBytes", 0}},
       "KORVANE_SETTINGS_DEGRADED error_id=ncp-compression-invalid field=minBytes\n"},
      {"defaultBanTimeoutSecs", 59,
       "KORVANE_SETTINGS_DEGRADED error_id=default-ban-timeout-out-of-range\n"},
      {"defaultBanTimeoutSecs", 60, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_with({{c.key, c.stored}}).lines, c.line) << c.key << " " << c.stored;
  }

  const OpenNapSettings replaced =
      decode_with({{"statsPushSecs", 14},
                   {"tcpKeepalive", object{{"timeSecs", 0}, {"intervalSecs", 30}}},
                   {"clientPayloadLimits", object{{"defaultMaxPayload", 0}, {"korvaneClientMaxPayload", 100}}},
                   {"serverLivenessProbe", object{{"replyTimeoutMs", 10001}}},
                   {"ncpHashProof", object{{"intervalSecs", 0}, {"replyTimeoutSecs", 20}}},
                   {"defaultBanTimeoutSecs", 59}})
          .settings;
  EXPECT_EQ(replaced.stats_push_secs, 60u);
  EXPECT_EQ(replaced.tcp_keepalive, (TcpKeepaliveSettings{60, 10}));
  EXPECT_EQ(replaced.client_payload_limits, (ClientPayloadLimitSettings{8192, 65535}));
  EXPECT_EQ(replaced.server_liveness_probe_reply_timeout_ms, 5000u);
  EXPECT_EQ(replaced.ncp_hash_proof, (NcpHashProofSettings{60, 20}));
  EXPECT_EQ(replaced.default_ban_timeout_secs, 2678400u);
}

TEST(SettingsFallbacks, SeveralStepsWriteTheirLinesInStepOrder) {
  const Decoded decoded = decode_with({{"defaultBanTimeoutSecs", 1},
                                       {"statsPushSecs", 1},
                                       {"local2globalExternalAddress", "10.0.0.1"}});
  EXPECT_EQ(decoded.lines, kLocal2GlobalLine +
                               "KORVANE_SETTINGS_DEGRADED error_id=stats-push-out-of-range\n"
                               "KORVANE_SETTINGS_DEGRADED error_id=default-ban-timeout-out-of-range\n");
}

TEST(SettingsFallbacks, AnnouncementWithARefusedSender) {
  const Decoded decoded = decode_with({{"announcementEnabled", true},
                                       {"announcementIntervalDays", 3},
                                       {"announcementMaxDeliveries", 9},
                                       {"announcementSender", "no good"},
                                       {"announcementBody", "news"}});
  EXPECT_FALSE(decoded.settings.announcement_enabled);
  EXPECT_EQ(decoded.settings.announcement_interval_days, 6u);
  EXPECT_EQ(decoded.settings.announcement_max_deliveries, 1u);
  EXPECT_EQ(decoded.settings.announcement_sender, "Announcement");
  EXPECT_EQ(decoded.settings.announcement_body, "news");
  EXPECT_EQ(decoded.lines, std::string(kAnnouncementDegradedLine) + "\n");
}

TEST(SettingsFallbacks, ConsentPhrasesAndARefusedConsent) {
  const std::string locale_phrase = std::string(protocol_text::lookup_protocol_text(
      protocol_text::Key::CONSENT_ACCEPT_PHRASE, protocol_text::ProtocolLocale::En));
  const Decoded listed = decode_with({{"consent", object{{"acceptPhrases", array{"one", "two"}}}}});
  EXPECT_EQ(listed.settings.consent.accept_phrase, "one");
  EXPECT_EQ(listed.lines, "");
  const Decoded empty_list = decode_with({{"consent", object{{"acceptPhrases", array{}}}}});
  EXPECT_EQ(empty_list.settings.consent.accept_phrase,
            default_consent_for_locale(ProtocolLocale::en).accept_phrase);
  EXPECT_NE(locale_phrase, "");

  const Decoded refused = decode_with({{"consent", object{{"retentionDays", 0}, {"enabled", true}}}});
  EXPECT_EQ(refused.settings.consent, default_consent_for_locale(ProtocolLocale::en));
  EXPECT_EQ(refused.lines, std::string(kConsentDegradedLine) + "\n");
}

TEST(SettingsFallbacks, RoleNamesThatFoldAlike) {
  const Decoded decoded = decode_with(
      {{"roleDisplayNames", array{"Leech", "Member", "MEMBER", "Admin", "Elite", "Console"}}});
  EXPECT_EQ(decoded.settings.role_display_names, kBuiltInLevelNames);
  EXPECT_EQ(decoded.lines, std::string(kRoleLabelsDegradedLine) + "\n");
}

}  // namespace
}  // namespace korvane::open_nap_settings
