#include "settings/record/settings_encoding.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "storage/bans/ban_target_address.hpp"
#include "settings_sections_fixture.hpp"

namespace korvane::open_nap_settings {
namespace {

using testing::base_record;

bool holds_key(const std::string& text, std::string_view key) {
  return text.find("\"" + std::string(key) + "\":") != std::string::npos;
}

TEST(EncodeOpenNapSettings, TheSearchPauseIsWrittenTwiceAndReadBack) {
  OpenNapSettings record = base_record();
  record.share_search_paused = true;
  const RuntimeDocument document = runtime_document_of(record).value();
  EXPECT_TRUE(document.share_search_paused);
  EXPECT_FALSE(document.allow_share);
  std::ostringstream diagnostics;
  EXPECT_TRUE(testing::sections_of(record).decode(diagnostics)->settings.share_search_paused);
}

TEST(EncodeOpenNapSettings, LoginTimeoutInWholeMilliseconds) {
  const struct {
    LoginTimeout timeout;
    std::optional<std::uint64_t> millis;
  } cases[] = {
      {{1, 500000000}, 1500},
      {{2, 999999}, 2000},
      {{0, 1}, 0},
      {{18446744073709551ull, 615000000}, 18446744073709551615ull},
      {{18446744073709551ull, 616000000}, std::nullopt},
      {{18446744073709552ull, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    OpenNapSettings record = base_record();
    record.login_timeout = c.timeout;
    const auto document = runtime_document_of(record);
    EXPECT_EQ(document ? std::optional(document->login_timeout_millis) : std::nullopt, c.millis)
        << c.timeout.seconds << "." << c.timeout.nanoseconds;
    EXPECT_EQ(encode_open_nap_settings_sections(record).has_value(), c.millis.has_value());
  }
}

TEST(EncodeOpenNapSettings, KeysLeftOutAndKeysDerived) {
  OpenNapSettings record = base_record();
  const std::string runtime = encode_open_nap_settings_sections(record)->runtime;
  for (const char* absent : {"tcpKeepalive", "clientPayloadLimits", "serverLivenessProbe",
                             "ncpHashProof", "ncpCompression", "maxNewLoginsPerSecond",
                             "forceInviteCommand", "inviteAliases"}) {
    EXPECT_FALSE(holds_key(runtime, absent)) << absent;
  }
  EXPECT_TRUE(holds_key(runtime, "inviteAlias"));
  EXPECT_NE(runtime.find(R"("retainedCommonPasswordHash":null)"), std::string::npos);
  EXPECT_NE(runtime.find(R"("commonPassword":{"mode":"disabled"})"), std::string::npos);
  EXPECT_NE(runtime.find(R"("roleReservedKeys":["leech","user","moderator","admin","elite","console"])"),
            std::string::npos);

  record.tcp_keepalive = {61, 10};
  EXPECT_NE(encode_open_nap_settings_sections(record)->runtime.find(
                R"("tcpKeepalive":{"timeSecs":61,"intervalSecs":10})"),
            std::string::npos);
}

TEST(EncodeOpenNapSettings, EndpointsInRecordOrderAsAddressTexts) {
  OpenNapSettings record = base_record();
  record.endpoints = {{bans::parse_ip_address("0.0.0.0").value(), 8888},
                      {bans::parse_ip_address("::").value(), 8888},
                      {bans::parse_ip_address("2001:DB8:0:0:0:0:0:1").value(), 1}};
  EXPECT_EQ(encode_open_nap_settings_sections(record)->listeners,
            R"({"endpoints":[{"address":"0.0.0.0","port":8888},{"address":"::","port":8888},)"
            R"({"address":"2001:db8::1","port":1}]})");
}

TEST(EncodeOpenNapSettings, APerSecondLoginLimitIsDroppedButItsEffectStays) {
  testing::Sections sections = testing::sections_of(base_record());
  sections.runtime.json = testing::with_runtime_key(sections.runtime.json, "maxNewLoginsPerSecond", 2);
  std::ostringstream diagnostics;
  const OpenNapSettings loaded = sections.decode(diagnostics)->settings;
  const std::string rewritten = encode_open_nap_settings_sections(loaded)->runtime;
  EXPECT_FALSE(holds_key(rewritten, "maxNewLoginsPerSecond"));
  EXPECT_NE(rewritten.find(R"("maxNewLoginsPerMinute":120)"), std::string::npos);
}

}  // namespace
}  // namespace korvane::open_nap_settings
