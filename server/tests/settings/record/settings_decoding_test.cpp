#include "settings/record/settings_decoding.hpp"

#include <functional>
#include <sstream>

#include <boost/json/array.hpp>
#include <gtest/gtest.h>

#include "settings/record/password_hash_check.hpp"
#include "settings/record/settings_fallbacks.hpp"
#include "base/security/password_hash.hpp"
#include "settings_sections_fixture.hpp"

namespace korvane::open_nap_settings {
namespace {

using boost::json::value;
using testing::base_record;
using testing::kAcceptedHash;
using testing::Sections;
using testing::sections_of;
using testing::with_runtime_key;

using Kind = OpenNapSettingsErrorKind;

std::optional<Kind> outcome_of(const Sections& sections) {
  std::ostringstream diagnostics;
  const auto decoded = sections.decode(diagnostics);
  return decoded ? std::nullopt : std::optional(decoded.error().kind());
}

Sections with_key(std::string_view key, std::optional<value> replacement) {
  Sections sections = sections_of(base_record());
  sections.runtime.json = with_runtime_key(sections.runtime.json, key, std::move(replacement));
  return sections;
}

TEST(DecodeOpenNapSettings, AnEncodedRecordDecodesToItself) {
  OpenNapSettings record = base_record();
  record.motd = "hello";
  record.share_per_user_cap = 5;
  record.remote_admin_password_hash = kAcceptedHash;
  record.common_password = kAcceptedHash;
  record.retained_common_password_hash = kAcceptedHash;
  std::ostringstream diagnostics;
  const auto decoded = sections_of(record, 7).decode(diagnostics);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->settings, record);
  EXPECT_EQ(decoded->revision, 7);
  EXPECT_EQ(decoded->server_id,
            (ServerId{0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x49, 0x68, 0x87, 0x76, 0xa5, 0xb4, 0xc3,
                      0xd2, 0xe1, 0xf0}));
  EXPECT_EQ(diagnostics.str(), "");
}

TEST(DecodeOpenNapSettings, RevisionsIdentityAndEndpointsAreStoredFaults) {
  struct Case {
    std::string name;
    std::int64_t listeners_revision = 3;
    std::int64_t runtime_revision = 3;
    std::int64_t identity_revision = 1;
    std::string server_id = std::string(testing::kServerIdText);
    std::string listeners = R"({"endpoints":[{"address":"0.0.0.0","port":8888}]})";
    std::optional<Kind> outcome;
  };
  const std::string hyphen_moved = "0f1e2d3c4-b5a-4968-8776-a5b4c3d2e1f0";
  const std::vector<Case> cases = {
      {"listeners and runtime revisions differ", 5, 4, 1, {}, {}, Kind::InvalidStoredSettings},
      {"identity revision 2", 3, 3, 2, {}, {}, Kind::InvalidStoredSettings},
      {"nil server id", 3, 3, 1, "00000000000000000000000000000000", {}, Kind::InvalidStoredSettings},
      {"32 digits", 3, 3, 1, "0f1e2d3c4b5a49688776a5b4c3d2e1f0", {}, std::nullopt},
      {"upper case", 3, 3, 1, "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0", {}, std::nullopt},
      {"braces", 3, 3, 1, "{0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0}", {}, std::nullopt},
      {"urn", 3, 3, 1, "urn:uuid:0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0", {}, std::nullopt},
      {"hyphen moved", 3, 3, 1, hyphen_moved, {}, Kind::InvalidStoredSettings},
      {"host name", 3, 3, 1, {}, R"({"endpoints":[{"address":"localhost","port":8888}]})",
       Kind::InvalidStoredSettings},
      {"address with port", 3, 3, 1, {}, R"({"endpoints":[{"address":"127.0.0.1:8888","port":8888}]})",
       Kind::InvalidStoredSettings},
      {"zone", 3, 3, 1, {}, R"({"endpoints":[{"address":"fe80::1%lo","port":8888}]})",
       Kind::InvalidStoredSettings},
      {"port 0", 3, 3, 1, {}, R"({"endpoints":[{"address":"0.0.0.0","port":0}]})",
       Kind::InvalidStoredSettings},
      {"IPv6 wildcard", 3, 3, 1, {}, R"({"endpoints":[{"address":"::","port":8888}]})", std::nullopt},
      {"no endpoint", 3, 3, 1, {}, R"({"endpoints":[]})", Kind::InvalidStoredSettings},
      {"same endpoint twice", 3, 3, 1, {},
       R"({"endpoints":[{"address":"::","port":8888},{"address":"::","port":8888}]})",
       Kind::InvalidStoredSettings},
      {"same address, two ports", 3, 3, 1, {},
       R"({"endpoints":[{"address":"::","port":8888},{"address":"::","port":8889}]})", std::nullopt},
      {"duplicate port key", 3, 3, 1, {}, R"({"endpoints":[{"address":"::","port":1,"port":1}]})",
       Kind::InvalidStoredSettings},
      {"endpoint as array", 3, 3, 1, {}, R"({"endpoints":[["::",8888]]})", std::nullopt},
      {"endpoint array of one", 3, 3, 1, {}, R"({"endpoints":[["::"]]})", Kind::InvalidStoredSettings},
      {"fractional port", 3, 3, 1, {}, R"({"endpoints":[{"address":"::","port":8888.5}]})",
       Kind::InvalidStoredSettings},
      {"port 65536", 3, 3, 1, {}, R"({"endpoints":[{"address":"::","port":65536}]})",
       Kind::InvalidStoredSettings},
  };
  for (const Case& c : cases) {
    Sections sections = sections_of(base_record());
    sections.listeners = {c.listeners.empty() ? Case{}.listeners : c.listeners, c.listeners_revision};
    sections.runtime.revision = c.runtime_revision;
    const std::string id = c.server_id.empty() ? Case{}.server_id : c.server_id;
    sections.identity = {"{\"serverId\":\"" + id + "\"}", c.identity_revision};
    EXPECT_EQ(outcome_of(sections), c.outcome) << c.name;
  }
}

TEST(DecodeOpenNapSettings, EveryServerIdFormGivesTheSameId) {
  Sections hyphenated = sections_of(base_record());
  Sections braced = hyphenated;
  braced.identity.json = "{\"serverId\":\"{0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0}\"}";
  std::ostringstream diagnostics;
  EXPECT_EQ(hyphenated.decode(diagnostics)->server_id, braced.decode(diagnostics)->server_id);
}

TEST(DecodeOpenNapSettings, WithoutARetainedHashTheCommonPasswordIsRetained) {
  OpenNapSettings record = base_record();
  record.common_password = kAcceptedHash;
  std::ostringstream diagnostics;
  EXPECT_EQ(sections_of(record).decode(diagnostics)->settings.retained_common_password_hash,
            kAcceptedHash);
}

TEST(DecodeOpenNapSettings, TrailingTextAfterTheRuntimeDocument) {
  Sections sections = sections_of(base_record());
  sections.runtime.json += "\n";
  EXPECT_EQ(outcome_of(sections), std::nullopt);
  sections.runtime.json += "x";
  EXPECT_EQ(outcome_of(sections), Kind::InvalidStoredSettings);
}

TEST(DecodeOpenNapSettings, RangeAndStoredFaultsOfRuntimeValues) {
  const value not_a_hash = "plain";
  struct Case {
    std::string key;
    std::optional<value> replacement;
    std::optional<Kind> outcome;
  };
  const std::vector<Case> cases = {
      {"commonPassword", boost::json::object{{"mode", "required"}, {"password_hash", not_a_hash}},
       Kind::InvalidStoredSettings},
      {"retainedCommonPasswordHash", not_a_hash, Kind::InvalidSettings},
      {"remoteAdminPasswordHash", not_a_hash, Kind::InvalidSettings},
      {"remoteAdminPasswordHash", value(kAcceptedHash), std::nullopt},
      {"unregisteredLevel", 6, Kind::InvalidStoredSettings},
      {"unregisteredLevel", -1, Kind::InvalidStoredSettings},
      {"unregisteredLevel", 2, Kind::InvalidSettings},
      {"maxSessions", 0, Kind::InvalidSettings},
      {"maxPayload", 65536, Kind::InvalidSettings},
      {"loginTimeoutMillis", 0, Kind::InvalidSettings},
      {"serverFqdn", "a\rb", Kind::InvalidSettings},
      {"maxConnectionsPerIp", 256, std::nullopt},
      {"maxConnectionsPerIp", 257, Kind::InvalidSettings},
      {"maxIgnoreListEntries", 257, Kind::InvalidSettings},
      {"maxHotlistEntries", 256, std::nullopt},
      {"maxHotlistEntries", 257, Kind::InvalidSettings},
      {"consoleUsername", "bad name", Kind::InvalidSettings},
      {"consoleSpeed", 10, std::nullopt},
      {"consoleSpeed", 11, Kind::InvalidSettings},
      {"loginMessageSender", "", Kind::InvalidSettings},
      {"inviteAlias", "kick", Kind::InvalidSettings},
      {"searchDefaultResults", 0, Kind::InvalidSettings},
      {"searchOwnerResultCap", 0, Kind::InvalidSettings},
      {"combinedQueryRateLimit", 20, std::nullopt},
      {"combinedQueryRateLimit", 21, Kind::InvalidSettings},
      {"combinedQueryRateLimit", 0, Kind::InvalidSettings},
      {"combinedQueryRateLimit", nullptr, std::nullopt},
      {"clientBlockRules",
       boost::json::array{boost::json::object{{"enabled", true},
                                              {"pattern", ""},
                                              {"matchMode", "exact"},
                                              {"rejectionMessage", ""},
                                              {"comment", ""}}},
       Kind::InvalidSettings},
      {"retentionDays", 0, Kind::InvalidSettings},
      {"updateCheckEndpoint", "http://x", Kind::InvalidSettings},
      {"channelLogRetentionDays", 0, Kind::InvalidSettings},
      {"displayName", "a\"b", std::nullopt},
      {"passwordMinimumLength", 0, Kind::InvalidSettings},
      {"privateMessageByteLimit", 0, Kind::InvalidSettings},
      {"transferRequestCount", 0, Kind::InvalidSettings},
      {"sharePerUserCap", 0, Kind::InvalidSettings},
      {"chatFloodMuteMinutes", 0, Kind::InvalidSettings},
      {"protocolLocale", "de", Kind::InvalidStoredSettings},
      {"winmxBlock", true, Kind::InvalidStoredSettings},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_of(with_key(c.key, c.replacement)), c.outcome) << c.key;
  }
}

TEST(DecodeOpenNapSettings, TheFirstFaultWins) {
  Sections sections = sections_of(base_record());
  sections.identity.json = R"({"serverId":"not a uuid"})";
  sections.runtime.json = with_runtime_key(sections.runtime.json, "maxSessions", 0);
  EXPECT_EQ(outcome_of(sections), Kind::InvalidStoredSettings);

  // A stored-fatal common password comes before the range-fatal level.
  Sections both = with_key("unregisteredLevel", 2);
  both.runtime.json = with_runtime_key(
      both.runtime.json, "commonPassword",
      boost::json::object{{"mode", "required"}, {"password_hash", "x"}});
  EXPECT_EQ(outcome_of(both), Kind::InvalidStoredSettings);

  // An earlier range fault wins over a later one.
  Sections two_ranges = with_key("chatFloodMuteMinutes", 0);
  two_ranges.runtime.json = with_runtime_key(two_ranges.runtime.json, "consoleSpeed", 11);
  EXPECT_EQ(outcome_of(two_ranges), Kind::InvalidSettings);
}

OpenNapSettings decoded_with(std::string_view key, value replacement) {
  std::ostringstream diagnostics;
  return with_key(key, std::move(replacement)).decode(diagnostics).value().settings;
}

TEST(DecodeOpenNapSettings, StoredValuesThatAreReadDifferently) {
  EXPECT_EQ(decoded_with("maxNewLoginsPerSecond", 2).max_new_logins_per_minute, 120u);
  EXPECT_EQ(decoded_with("maxNewLoginsPerSecond", 1092).max_new_logins_per_minute, 65520u);
  EXPECT_EQ(decoded_with("maxNewLoginsPerSecond", 2000).max_new_logins_per_minute, 65535u);
  EXPECT_EQ(decoded_with("displayName", "a\"b").display_name, "");
  EXPECT_EQ(decoded_with("displayName", " my server ").display_name, "my_server");
  EXPECT_EQ(decoded_with("extendedReportPort", 0).extended_report_port, 1228u);
  EXPECT_TRUE(decoded_with("allowShare", false).share_search_paused);
  EXPECT_EQ(decoded_with("announcementRevision", 0).announcement_revision, 1u);
  EXPECT_EQ(decoded_with("transferRequestBlockMethod", "ban").transfer_request_block_method,
            TransferRequestBlockMethod::ban);
  EXPECT_EQ(decoded_with("protocolLanguageName", " ja-JP ").protocol_language_name, "ja-JP");
  EXPECT_EQ(decoded_with("protocolLanguageName", "a.b").protocol_language_name, "");
  EXPECT_EQ(decoded_with("roleReservedKeys", boost::json::array{"x"}), base_record());

  // The invite alias: the current key, else the older list's first entry, else the forced
  // command, else the locale's word.
  Sections sections = with_key("inviteAlias", std::nullopt);
  sections.runtime.json = with_runtime_key(sections.runtime.json, "forceInviteCommand", "join");
  std::ostringstream diagnostics;
  EXPECT_EQ(sections.decode(diagnostics)->settings.invite_alias, "join");
  sections.runtime.json =
      with_runtime_key(sections.runtime.json, "inviteAliases", boost::json::array{"first", "second"});
  EXPECT_EQ(sections.decode(diagnostics)->settings.invite_alias, "first");
  sections.runtime.json =
      with_runtime_key(sections.runtime.json, "inviteAliases", boost::json::array{});
  EXPECT_EQ(sections.decode(diagnostics)->settings.invite_alias, "");
}

TEST(DecodeOpenNapSettings, DocumentDefaultsOfTheTransferPortLists) {
  EXPECT_EQ(decoded_with("trapPorts", boost::json::array{}).trap_ports, std::vector<std::uint16_t>{});
  std::ostringstream diagnostics;
  const auto without = with_key("trapPorts", std::nullopt).decode(diagnostics);
  EXPECT_EQ(without->settings.trap_ports, (std::vector<std::uint16_t>{8888, 8875, 7743}));
  const auto blocked = with_key("blockedTransferPorts", std::nullopt).decode(diagnostics);
  EXPECT_EQ(blocked->settings.blocked_transfer_ports, (std::vector<std::uint16_t>{6699, 7743}));
}

// Each of the six keys with a document default, stored with another value and then left out:
// the stored value loads, and a document without the key loads the default, with no line.
TEST(DecodeOpenNapSettings, EachKeyWithADocumentDefaultReadsItWhenMissing) {
  const struct {
    std::string key;
    value stored;
    std::function<bool(const OpenNapSettings&, bool)> holds;  // (record, key missing)
  } cases[] = {
      {"consoleUsername", "Operator",
       [](const OpenNapSettings& s, bool missing) { return s.console_username == (missing ? "Admin" : "Operator"); }},
      {"loginMessageSender", "Greeter",
       [](const OpenNapSettings& s, bool missing) {
         return s.login_message_sender == (missing ? "LoginIMBot" : "Greeter");
       }},
      {"updateCheckEndpoint", "https://updates.example/check",
       [](const OpenNapSettings& s, bool missing) {
         if (!missing) return s.update_check_endpoint == "https://updates.example/check";
         return s.update_check_endpoint.starts_with("https://") &&
                s.update_check_endpoint.ends_with("/api/v1/check");
       }},
      {"announcementSender", "Herald",
       [](const OpenNapSettings& s, bool missing) {
         return s.announcement_sender == (missing ? "Announcement" : "Herald");
       }},
      {"blockedTransferPorts", boost::json::array{1234},
       [](const OpenNapSettings& s, bool missing) {
         return s.blocked_transfer_ports ==
                (missing ? std::vector<std::uint16_t>{6699, 7743} : std::vector<std::uint16_t>{1234});
       }},
      {"trapPorts", boost::json::array{4321},
       [](const OpenNapSettings& s, bool missing) {
         return s.trap_ports ==
                (missing ? std::vector<std::uint16_t>{8888, 8875, 7743} : std::vector<std::uint16_t>{4321});
       }},
  };
  for (const auto& c : cases) {
    for (const bool missing : {false, true}) {
      std::ostringstream diagnostics;
      const auto decoded =
          with_key(c.key, missing ? std::nullopt : std::optional<value>(c.stored)).decode(diagnostics);
      ASSERT_TRUE(decoded.has_value()) << c.key << ": " << decoded.error().message();
      EXPECT_TRUE(c.holds(decoded->settings, missing)) << c.key << " missing=" << missing;
      EXPECT_EQ(diagnostics.str(), "") << c.key;
    }
  }
}

// A load refused for a value checked before the fallbacks writes no fallback line; one refused
// for the chat flood limits or the remote-admin hash, checked after them, writes them first.
TEST(DecodeOpenNapSettings, RefusalsBeforeAndAfterTheFallbackLines) {
  const std::string consent_line = std::string(kConsentDegradedLine) + "\n";
  const struct {
    std::string key;
    value stored;
    std::string lines;
  } cases[] = {
      {"maxConnectionsPerIp", 257, ""},
      {"consoleUsername", "bad name", ""},
      {"transferRequestCount", 0, ""},
      {"combinedQueryRateLimit", 21, ""},
      {"retainedCommonPasswordHash", "plain", ""},
      {"chatFloodWindowSeconds", 0, consent_line},
      {"chatFloodMuteMinutes", 0, consent_line},
      {"remoteAdminPasswordHash", "plain", consent_line},
  };
  for (const auto& c : cases) {
    Sections sections = with_key("consent", boost::json::object{{"retentionDays", 0}});
    sections.runtime.json = with_runtime_key(sections.runtime.json, c.key, c.stored);
    std::ostringstream diagnostics;
    const auto decoded = sections.decode(diagnostics);
    ASSERT_FALSE(decoded.has_value()) << c.key;
    EXPECT_EQ(decoded.error().kind(), Kind::InvalidSettings) << c.key;
    EXPECT_EQ(diagnostics.str(), c.lines) << c.key;
  }
}

TEST(ParsePasswordHash, OnlyTheServersOwnArgon2idCosts) {
  const std::string prefix = "$argon2id$v=19$";
  const std::string salt_and_hash = "$c2FsdHNhbHRzYWx0c2FsdA$" + std::string(43, 'A');
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {kAcceptedHash, true},
      {prefix + "p=1,t=2,m=19456" + salt_and_hash, true},
      {prefix + "m=19456,t=3,p=1" + salt_and_hash, false},
      {prefix + "m=19456,t=2,p=1,x=1" + salt_and_hash, false},
      {prefix + "m=19456,t=2,t=2" + salt_and_hash, false},
      {prefix + "m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$" + std::string(22, 'A'), false},
      {prefix + "m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA", false},
      {"$argon2i$v=19$m=19456,t=2,p=1" + salt_and_hash, false},
      {"$argon2id$v=16$m=19456,t=2,p=1" + salt_and_hash, false},
      {"$argon2id$m=19456,t=2,p=1" + salt_and_hash, false},
      {"plain", false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_password_hash(c.text);
    using Result = std::expected<std::string, OpenNapSettingsError>;
    const Result expected = c.accepted ? Result(c.text) : Result(std::unexpect, invalid_settings());
    EXPECT_EQ(parsed, expected) << c.text;
  }
}

TEST(ParsePasswordHash, AHashWithItsParametersReorderedIsAcceptedAndVerifies) {
  std::string hash = security::hash_password("entrance").value();
  hash.replace(hash.find("m=19456,t=2,p=1"), 15, "p=1,t=2,m=19456");
  ASSERT_TRUE(parse_password_hash(hash).has_value());
  EXPECT_EQ(security::verify_password_hash(hash, "entrance"), true);
}

}  // namespace
}  // namespace korvane::open_nap_settings
